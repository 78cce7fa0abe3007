// Talks to the label print server on the workstation from any web page.
//
// The service answers each call with a script, `callback_<endpoint>({...})`, so
// a call is a <script> element and every answer of one endpoint calls the same
// global function. One dispatcher owns those functions and hands each answer to
// the request whose element is running (document.currentScript), so any number
// of calls may be under way at once. Every request URL carries a tag of its own
// (`_`, a parameter the service ignores): a browser fetches identical script
// URLs in flight only once and runs every waiting element with that one answer,
// which would print one label of a batch and report it several times.
//
// Browsers let a public page reach 127.0.0.1 only once the user allows it
// (Chrome 142 and later, Edge 143). While the answer is still "ask", a request
// shows the browser's prompt, so the library sends none unless the page is
// handling a user's click: a page opened by itself never pops up a prompt.

const DEFAULT_URL = "https://127.0.0.1:8443";
const DEFAULT_VERSION = "1";
// A print runs the print utility, which may wait on a busy spooler, and the
// service runs at most 32 utilities at once, queueing the rest: 30 s leaves
// room for that queue and still tells a user when a label is stuck.
const DEFAULT_TIMEOUT_MS = 30000;
// A label printer prints one label at a time, so more calls in flight only
// queue at the service, where they take turns with every other page's calls;
// 4 keeps a batch moving while leaving the service's other 28 turns free.
const DEFAULT_CONCURRENCY = 4;

const ENDPOINTS = ["getprinters", "print", "printerinfo"];

// Shared by every copy of this module on the page (a page may load it twice,
// under two URLs): the first copy installs it, later copies use it.
const DISPATCHER = Symbol.for("labelserver.dispatcher.v1");

function dispatcher() {
  const existing = globalThis[DISPATCHER];
  if (existing) return existing;
  const created = {
    // The <script> element of every request under way -> its answer handler.
    pending: new Map(),
    callbacks: {},
    nextTag: 1,
    // Tags differ between pages and between loads of one page too.
    session: Math.random().toString(36).slice(2, 10),
  };
  for (const endpoint of ENDPOINTS) {
    created.callbacks[endpoint] = (answer) => {
      // An answer whose request gave up (timed out) finds no handler.
      created.pending.get(document.currentScript)?.(answer);
    };
  }
  Object.defineProperty(globalThis, DISPATCHER, { value: created });
  return created;
}

export class LabelServerError extends Error {
  constructor(kind, message, details = {}) {
    super(message);
    this.name = "LabelServerError";
    this.kind = kind;
    Object.assign(this, details);
  }
}

function isLoopbackHost(host) {
  const name = host.replace(/^\[|\]$/g, "").toLowerCase();
  return name === "localhost" || name.endsWith(".localhost") || name === "::1" ||
    /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(name);
}

export class LabelServer {
  #url;
  #version;
  #timeoutMs;
  #concurrency;
  #inFlight = 0;
  #waiting = [];

  constructor({ url = DEFAULT_URL, version = DEFAULT_VERSION, timeoutMs = DEFAULT_TIMEOUT_MS,
    concurrency = DEFAULT_CONCURRENCY } = {}) {
    if (!(Number.isFinite(timeoutMs) && timeoutMs > 0)) throw new RangeError("timeoutMs must be a positive number");
    if (!(Number.isInteger(concurrency) && concurrency > 0)) throw new RangeError("concurrency must be a positive integer");
    this.#url = String(url).replace(/\/+$/, "");
    this.#version = String(version);
    this.#timeoutMs = timeoutMs;
    this.#concurrency = concurrency;
  }

  get url() {
    return this.#url;
  }

  // Whether the browser lets this page reach the service: "granted", "prompt"
  // (the user has not answered yet), "denied" or "unknown" (a browser without
  // the permission, which then does not gate these requests at all).
  async permission() {
    // The browser gates only requests into a more private address space: a
    // page served from the workstation itself reaches it freely, whatever the
    // permission reads.
    if (isLoopbackHost(location.hostname)) return "granted";
    if (!navigator.permissions?.query) return "unknown";
    // The permission is "loopback-network" since Chrome 145 for 127.0.0.1
    // ("local-network" for other addresses on the workstation's network), and
    // "local-network-access" for both before.
    const names = isLoopbackHost(new URL(this.#url).hostname)
      ? ["loopback-network", "local-network-access"]
      : ["local-network", "local-network-access"];
    for (const name of names) {
      try {
        return (await navigator.permissions.query({ name })).state;
      } catch {
        // Unknown to this browser: try the older name.
      }
    }
    return "unknown";
  }

  // From a user's click: makes the browser ask the user (when it has not
  // been answered yet) with a request that prints nothing, and resolves
  // "granted" once the service answered.
  async requestAccess() {
    await this.#mayRequest();
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), this.#timeoutMs);
    try {
      await fetch(`${this.#url}/?_=${this.#nextTag()}`, { cache: "no-store", signal: controller.signal });
      return "granted";
    } catch (error) {
      if (controller.signal.aborted) throw this.#timeoutError("/");
      throw await this.#unreachableError("/");
    } finally {
      clearTimeout(timer);
    }
  }

  async printers() {
    await this.#mayRequest();
    return this.#limited(() => this.#call("getprinters"));
  }

  async printerInfo(settings) {
    await this.#mayRequest();
    return this.#limited(() => this.#call("printerinfo", settings));
  }

  async print(settings) {
    await this.#mayRequest();
    return this.#limited(() => this.#call("print", settings));
  }

  // One outcome per label, in the order given; at most `concurrency` labels
  // are under way at once. Throws (printing nothing) only when the browser
  // would not let any of them through.
  async printBatch(listOfSettings) {
    await this.#mayRequest();
    return Promise.all(Array.from(listOfSettings, (settings) =>
      this.#limited(() => this.#call("print", settings)).then(
        (answer) => ({ ok: true, answer }),
        (error) => ({ ok: false, error }))));
  }

  // Read before every call: with "prompt", only a call made while the page
  // handles a user's gesture may go, since it shows the browser's prompt.
  async #mayRequest() {
    const state = await this.permission();
    if (state === "denied") throw this.#blockedError("denied");
    if (state === "prompt" && navigator.userActivation && !navigator.userActivation.isActive) {
      throw new LabelServerError("blocked",
        "The browser asks the user before this page may reach the label print server. Make the call " +
          "from a click (for example requestAccess() on a button) so the browser can ask.",
        { permission: "prompt", serviceUrl: this.#url });
    }
  }

  async #limited(run) {
    if (this.#inFlight >= this.#concurrency) {
      await new Promise((resolve) => this.#waiting.push(resolve));
    } else {
      this.#inFlight++;
    }
    try {
      return await run();
    } finally {
      // The slot passes straight to the next waiting call, if any.
      const next = this.#waiting.shift();
      if (next) next();
      else this.#inFlight--;
    }
  }

  #nextTag() {
    const shared = dispatcher();
    return `${shared.session}.${shared.nextTag++}`;
  }

  #call(endpoint, settings) {
    const shared = dispatcher();
    let query = `version=${encodeURIComponent(this.#version)}`;
    if (settings !== undefined) query += `&settings=${encodeURIComponent(JSON.stringify(settings))}`;
    query += `&_=${this.#nextTag()}`;
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      let settled = false;
      const settle = (outcome) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        shared.pending.delete(script);
        script.remove();
        outcome();
      };
      const timer = setTimeout(() => settle(() => reject(this.#timeoutError(`/${endpoint}`))), this.#timeoutMs);
      shared.pending.set(script, (answer) => settle(() => {
        if (answer && answer.status === "1") resolve(answer);
        else reject(new LabelServerError("failed",
          `The label print server answered /${endpoint} with a failure: ${answer?.response}.`,
          { response: answer?.response, answer, serviceUrl: this.#url, endpoint }));
      }));
      // The service down, its certificate not trusted and the browser's
      // refusal all end here alike; the permission tells them apart.
      script.addEventListener("error", () => {
        if (settled) return;
        this.#unreachableError(`/${endpoint}`).then((error) => settle(() => reject(error)));
      });
      // A script runs before its load event, so an answer has settled by now.
      script.addEventListener("load", () => settle(() => reject(new LabelServerError("unreachable",
        `The answer of ${this.#url}/${endpoint} is not the label print server's: is another program ` +
          "listening at that address?", { permission: "granted", serviceUrl: this.#url, endpoint }))));
      // Another script on the page may have set these names since.
      window[`callback_${endpoint}`] = shared.callbacks[endpoint];
      script.src = `${this.#url}/${endpoint}?${query}`;
      document.head.append(script);
    });
  }

  #timeoutError(path) {
    const printing = path === "/print";
    return new LabelServerError("timeout",
      `The label print server did not answer ${path} within ${this.#timeoutMs / 1000} s.` +
        (printing ? " The label may still have printed: check the printer before printing it again." : ""),
      { serviceUrl: this.#url, endpoint: path.slice(1), mayHavePrinted: printing });
  }

  #blockedError(state) {
    return new LabelServerError("blocked", state === "denied"
      ? "The browser blocks this page from reaching the label print server. To allow it: click the icon " +
        "before the address, open Site settings, and allow access to apps and services on this device " +
        "(\"Local network access\" in older versions); then reload the page."
      : "The browser did not let this page reach the label print server: the user has not allowed it " +
        "yet. Ask again from a click, and choose Allow when the browser asks.",
    { permission: state, serviceUrl: this.#url });
  }

  async #unreachableError(path) {
    const state = await this.permission();
    if (state === "denied" || state === "prompt") return this.#blockedError(state);
    return new LabelServerError("unreachable",
      `The label print server at ${this.#url} cannot be reached. Check that it is running and that this ` +
        `browser trusts its certificate: opening ${this.#url}/ in a new tab shows which.`,
      { permission: state, serviceUrl: this.#url, endpoint: path.slice(1) });
  }
}
