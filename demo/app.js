"use strict";
// Calls the label print server the way pages of any origin do: each call is a
// <script> element whose answer, a callback envelope, calls the global
// function callback_<endpoint> with the answer object.

const pageParams = new URLSearchParams(location.search);
const SERVICE = (pageParams.get("service") || "https://127.0.0.1:8443").replace(/\/+$/, "");
const VERSION = pageParams.get("version") || "1";
// The service itself never gives up on a print utility that hangs; the page does.
const ANSWER_TIMEOUT_MS = 15000;

const $ = (id) => document.getElementById(id);

class ServiceError extends Error {}

function unreachableError() {
  return new ServiceError(
    `The label print server at ${SERVICE} cannot be reached. Check that it is running and that ` +
      `this browser trusts its certificate: opening ${SERVICE}/ in a new tab shows which.`);
}

// The envelope always calls the same global function for an endpoint, so two
// calls to one endpoint at a time would take each other's answers: they queue.
const queues = new Map();

function callService(endpoint, settings) {
  const previous = queues.get(endpoint) || Promise.resolve();
  const call = previous.catch(() => {}).then(() => loadEnvelope(endpoint, settings));
  queues.set(endpoint, call);
  return call;
}

function loadEnvelope(endpoint, settings) {
  const callbackName = `callback_${endpoint}`;
  let query = `version=${encodeURIComponent(VERSION)}`;
  if (settings !== undefined) {
    query += `&settings=${encodeURIComponent(JSON.stringify(settings))}`;
  }
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    let settled = false;
    const settle = (outcome, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      script.remove();
      // An answer that arrives after the time-out must find a function to call.
      window[callbackName] = () => {};
      outcome(value);
    };
    const timer = setTimeout(
      () => settle(reject, new ServiceError(
        `The label print server did not answer /${endpoint} within ${ANSWER_TIMEOUT_MS / 1000} seconds.`)),
      ANSWER_TIMEOUT_MS);
    window[callbackName] = (answer) => settle(resolve, answer);
    // A refused connection and a certificate the browser does not trust both
    // end here; a page cannot tell them apart.
    script.addEventListener("error", () => settle(reject, unreachableError()));
    // A script runs before its load event, so an envelope has settled by now.
    script.addEventListener("load", () => settle(reject, new ServiceError(
      `The answer of ${SERVICE}/${endpoint} did not call ${callbackName}.`)));
    script.src = `${SERVICE}/${endpoint}?${query}`;
    document.head.append(script);
  });
}

function showError(error) {
  const box = $("error");
  box.textContent = error instanceof ServiceError ? error.message : `Unexpected error: ${error}`;
  box.hidden = false;
}

function showAnswer(endpoint, answer) {
  $("answer").classList.remove("muted");
  $("answer").textContent = `callback_${endpoint}(${JSON.stringify(answer, null, 2)})`;
}

function selectedPrinter() {
  return $("printers").value;
}

async function loadWelcome() {
  try {
    const reply = await fetch(`${SERVICE}/`);
    $("welcome").textContent = await reply.text();
    $("welcome").classList.remove("muted");
  } catch (error) {
    $("welcome").textContent = "Not reachable.";
    showError(unreachableError());
  }
}

async function loadPrinters() {
  const select = $("printers");
  try {
    const answer = await callService("getprinters");
    showAnswer("getprinters", answer);
    if (answer.status !== "1") {
      select.replaceChildren(new Option("No printers"));
      showError(new ServiceError(`The print server could not list the printers: ${answer.response}.`));
      return;
    }
    const printers = Array.isArray(answer.printers) ? answer.printers : [];
    if (printers.length === 0) {
      select.replaceChildren(new Option("No printers found"));
      return;
    }
    select.replaceChildren(...printers.map((name) => new Option(name, name, false, name === answer.default)));
    select.disabled = false;
    $("info-button").disabled = false;
    $("print-button").disabled = false;
  } catch (error) {
    select.replaceChildren(new Option("No printers"));
    showError(error);
  }
}

async function loadPrinterInfo() {
  const list = $("printer-info");
  list.replaceChildren();
  try {
    const answer = await callService("printerinfo", { printer: selectedPrinter() });
    showAnswer("printerinfo", answer);
    const rows = answer.status === "1"
      ? Object.entries(answer).filter(([name]) => name !== "srv_version" && name !== "status")
      : [["status", `${answer.status}: ${answer.response}`]];
    for (const [name, value] of rows) {
      const term = document.createElement("dt");
      term.textContent = name;
      const detail = document.createElement("dd");
      detail.textContent = typeof value === "string" ? value : JSON.stringify(value);
      list.append(term, detail);
    }
  } catch (error) {
    showError(error);
  }
}

async function printLabel() {
  const status = $("print-status");
  const data = $("label").value;
  if (data.trim() === "") {
    status.dataset.status = "";
    status.textContent = "Write a label first.";
    return;
  }
  $("print-button").disabled = true;
  status.dataset.status = "";
  status.textContent = "Printing…";
  try {
    const answer = await callService("print", { printer: selectedPrinter(), data });
    showAnswer("print", answer);
    status.dataset.status = answer.status;
    const response = answer.response !== undefined ? `: ${answer.response}` : "";
    const job = answer.job !== undefined ? `, job ${answer.job}` : "";
    status.textContent = `status ${answer.status}${response}${job}`;
  } catch (error) {
    status.textContent = "Not printed.";
    showError(error);
  } finally {
    $("print-button").disabled = false;
  }
}

$("service-link").href = `${SERVICE}/`;
$("service-link").textContent = SERVICE;
$("printers").addEventListener("change", loadPrinterInfo);
$("info-button").addEventListener("click", loadPrinterInfo);
$("print-button").addEventListener("click", printLabel);
loadWelcome();
loadPrinters();
