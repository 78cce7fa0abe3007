// The demo page: lists the printers, shows one's information and prints a
// label through client/labelserver.js, as a web app would.
import { LabelServer, LabelServerError } from "./client/labelserver.js";

const pageParams = new URLSearchParams(location.search);
const service = new LabelServer({
  url: pageParams.get("service") || undefined,
  version: pageParams.get("version") || undefined,
  // A person waits at the page: say after 15 s that nothing came back.
  timeoutMs: 15000,
});

const $ = (id) => document.getElementById(id);

function showError(error) {
  const box = $("error");
  box.textContent = error instanceof LabelServerError ? error.message : `Unexpected error: ${error}`;
  box.hidden = false;
}

function clearError() {
  $("error").hidden = true;
}

// What the library adds to a print's answer: not the service's own words.
const LIBRARY_MEMBERS = new Set(["accepted", "printed", "replayed", "key"]);

function showAnswer(endpoint, answer) {
  const envelope = Object.fromEntries(Object.entries(answer).filter(([name]) =>
    endpoint !== "print" || !LIBRARY_MEMBERS.has(name)));
  $("answer").classList.remove("muted");
  $("answer").textContent = `callback_${endpoint}(${JSON.stringify(envelope, null, 2)})`;
}

// A failure's answer is worth showing as much as a success's.
function showFailure(endpoint, error) {
  if (error instanceof LabelServerError && error.kind === "failed") showAnswer(endpoint, error.answer);
  showError(error);
}

function selectedPrinter() {
  return $("printers").value;
}

async function loadWelcome() {
  try {
    // The root answers with the cross-origin headers, so fetch() may read it.
    const reply = await fetch(`${service.url}/`);
    $("welcome").textContent = await reply.text();
    $("welcome").classList.remove("muted");
  } catch {
    $("welcome").textContent = "Not reachable.";
  }
}

async function loadPrinters() {
  const select = $("printers");
  try {
    const answer = await service.printers();
    showAnswer("getprinters", answer);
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
    if (error.kind === "failed") error.message = `The print server could not list the printers: ${error.response}.`;
    showFailure("getprinters", error);
    if (error.kind === "blocked" && error.permission === "prompt") $("connect").hidden = false;
  }
}

async function loadPrinterInfo() {
  const list = $("printer-info");
  list.replaceChildren();
  let rows;
  try {
    const answer = await service.printerInfo({ printer: selectedPrinter() });
    showAnswer("printerinfo", answer);
    rows = Object.entries(answer).filter(([name]) => name !== "srv_version" && name !== "status");
  } catch (error) {
    if (!(error instanceof LabelServerError && error.kind === "failed")) return showError(error);
    showAnswer("printerinfo", error.answer);
    rows = [["status", `${error.answer.status}: ${error.response}`]];
  }
  for (const [name, value] of rows) {
    const term = document.createElement("dt");
    term.textContent = name;
    const detail = document.createElement("dd");
    detail.textContent = typeof value === "string" ? value : JSON.stringify(value);
    list.append(term, detail);
  }
}

function describePrint(answer) {
  const response = answer.response !== undefined ? `: ${answer.response}` : "";
  const job = answer.job !== undefined ? `, job ${answer.job}` : "";
  return `status ${answer.status}${response}${job}`;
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
    const answer = await service.print({ printer: selectedPrinter(), data });
    showAnswer("print", answer);
    status.dataset.status = answer.status;
    status.textContent = describePrint(answer);
  } catch (error) {
    if (error instanceof LabelServerError && error.kind === "failed") {
      showAnswer("print", error.answer);
      status.dataset.status = error.answer.status;
      status.textContent = describePrint(error.answer);
    } else {
      status.textContent = error.mayHavePrinted ? "Maybe printed." : "Not printed.";
      showError(error);
    }
  } finally {
    $("print-button").disabled = false;
  }
}

// Run from the Connect button's click, so the browser may ask the user.
async function connect() {
  clearError();
  try {
    await service.requestAccess();
    $("connect").hidden = true;
    await Promise.all([loadWelcome(), loadPrinters()]);
  } catch (error) {
    showError(error);
  }
}

async function start() {
  // Before the user allows this site, a request from page load would pop up
  // the browser's prompt unasked: wait for a click on Connect instead.
  if ((await service.permission()) === "prompt") {
    $("welcome").textContent = "Not asked yet: click Connect.";
    $("connect").hidden = false;
    return;
  }
  loadWelcome();
  loadPrinters();
}

$("service-link").href = `${service.url}/`;
$("service-link").textContent = service.url;
$("printers").addEventListener("change", loadPrinterInfo);
$("info-button").addEventListener("click", loadPrinterInfo);
$("print-button").addEventListener("click", printLabel);
$("connect").addEventListener("click", connect);
start();
