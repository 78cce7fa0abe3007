// Talks to the label print server on the workstation from any web page.
//
// Every call is a fetch() without credentials: the service's answers carry
// `Access-Control-Allow-Origin: *`, so the page reads the envelope's text,
// `callback_<endpoint>({...})`, and takes the object between its parentheses.
// Nothing is run as a script, so the page's own `callback_*` functions (a
// page that calls the service with script elements beside this library) are
// left alone, and a page's Content-Security-Policy is a `connect-src` matter
// the library can name.
//
// Browsers let a public page reach 127.0.0.1 only once the user allows it
// (Chrome 142 and later, Edge 143). In Chromium a request made while the
// permission reads "prompt" shows the browser's prompt, so the library sends
// none there unless the page is handling a user's click: a page opened by
// itself never pops up a prompt. Elsewhere the reading does not say what the
// browser does (Firefox reads "prompt" while an administrator's policy lets
// every request through), so calls go and the browser decides.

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
// The service holds at most 16 calls waiting from one connection and turns
// the rest away, and a page's calls to one service share one connection, so a
// page never has more than that under way to one service, whatever each
// LabelServer object's concurrency says.
const CONNECTION_SHARE = 16;
// The service takes request heads of up to 1 MiB and 4 KiB; the browser's own
// fields fit in those 4 KiB, and Firefox refuses URLs longer than 1 MiB.
const MAX_URL_LENGTH = 1 << 20;
// A print that timed out, or met a network error, is sent again with its
// print key, which the service answers from the first run: a passing
// hiccup costs neither a duplicate nor a lost label.
const DEFAULT_RETRIES = 2;
const RETRY_DELAYS_MS = [500, 2000];
// The most characters a request's tag takes.
const TAG_ROOM = 32;
// What the service lets a print key be.
const PRINT_KEY = /^[A-Za-z0-9._~:/-]{1,128}$/;
// The print utility's own default for "wait_seconds".
const DEFAULT_WAIT_SECONDS = 10;
const FINAL_JOB_STATES = new Set(["canceled", "aborted", "completed"]);
const DEFAULT_FOLLOW_INTERVAL_MS = 1000;
const DEFAULT_FOLLOW_TIMEOUT_MS = 120000;
// Content-Security-Policy refusals kept to tell a refused fetch by.
const VIOLATIONS_KEPT = 32;

// Shared by every copy of this module on the page (a page may load it twice,
// under two URLs, or once as a module and once as the classic script): the
// first copy makes it, later copies use it.
const SHARED = Symbol.for("labelserver.shared.v2");

function shared() {
  const existing = globalThis[SHARED];
  if (existing) return existing;
  const created = {
    // Calls under way to each service origin, page-wide.
    slots: new Map(),
    // Service origins that answered while the permission read "prompt": the
    // reading does not gate this browser.
    answeredWhilePrompt: new Set(),
    violations: [],
    nextTag: 1,
    // Tags differ between pages and between loads of one page too.
    session: Math.random().toString(36).slice(2, 10),
  };
  globalThis.document?.addEventListener("securitypolicyviolation", (event) => {
    created.violations.push({ uri: String(event.blockedURI), at: performance.now() });
    if (created.violations.length > VIOLATIONS_KEPT) created.violations.shift();
  });
  Object.defineProperty(globalThis, SHARED, { value: created });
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

// Only Chromium-based browsers have navigator.userAgentData; they read their
// policies into the permission and raise the prompt from a page load.
function permissionReadingDecides() {
  return Boolean(globalThis.navigator?.userAgentData);
}

// A counting semaphore whose waiters may give up (their signal aborted).
class Slots {
  #size;
  #used = 0;
  #waiting = [];

  constructor(size) {
    this.#size = size;
  }

  acquire(signal) {
    if (signal?.aborted) return Promise.reject(signal.reason);
    if (this.#used < this.#size) {
      this.#used++;
      return Promise.resolve(() => this.#release());
    }
    return new Promise((resolve, reject) => {
      const waiter = {
        grant: () => {
          signal?.removeEventListener("abort", waiter.abort);
          resolve(() => this.#release());
        },
        abort: () => {
          this.#waiting.splice(this.#waiting.indexOf(waiter), 1);
          reject(signal.reason);
        },
      };
      signal?.addEventListener("abort", waiter.abort, { once: true });
      this.#waiting.push(waiter);
    });
  }

  #release() {
    // The slot passes straight to the next waiting call, if any.
    const next = this.#waiting.shift();
    if (next) next.grant();
    else this.#used--;
  }
}

function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason);
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", stop);
      resolve();
    }, ms);
    const stop = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    signal?.addEventListener("abort", stop, { once: true });
  });
}

function isBinary(data) {
  return (typeof Blob !== "undefined" && data instanceof Blob) || data instanceof ArrayBuffer ||
    ArrayBuffer.isView(data);
}

async function base64Of(data) {
  let bytes;
  if (typeof Blob !== "undefined" && data instanceof Blob) bytes = new Uint8Array(await data.arrayBuffer());
  else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
  else bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof bytes.toBase64 === "function") return bytes.toBase64();
  let binary = "";
  const CHUNK = 0x8000;
  for (let start = 0; start < bytes.length; start += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(start, start + CHUNK));
  }
  return btoa(binary);
}

// `data` given as bytes goes as `data_base64`, which the utility decodes.
async function settingsToSend(settings) {
  if (settings === undefined || settings === null || !isBinary(settings.data)) return settings;
  const { data, ...rest } = settings;
  return { ...rest, data_base64: await base64Of(data) };
}

// The object between the envelope's first "(" and its last ")", or undefined
// when the text is not the service's envelope for `endpoint`.
function envelopeAnswer(text, endpoint) {
  const body = text.trim();
  if (!body.startsWith(`callback_${endpoint}(`) || !body.endsWith(")")) return undefined;
  try {
    const answer = JSON.parse(body.slice(body.indexOf("(") + 1, body.lastIndexOf(")")));
    return answer && typeof answer === "object" ? answer : undefined;
  } catch {
    return undefined;
  }
}

const ABORTED = Symbol("aborted");

export class LabelServer {
  #url;
  #origin;
  #version;
  #timeoutMs;
  #retries;
  #slots;

  constructor({ url = DEFAULT_URL, version = DEFAULT_VERSION, timeoutMs = DEFAULT_TIMEOUT_MS,
    concurrency = DEFAULT_CONCURRENCY, retries = DEFAULT_RETRIES } = {}) {
    if (!(Number.isFinite(timeoutMs) && timeoutMs > 0)) throw new RangeError("timeoutMs must be a positive number");
    if (!(Number.isInteger(concurrency) && concurrency > 0)) throw new RangeError("concurrency must be a positive integer");
    if (!(Number.isInteger(retries) && retries >= 0 && retries <= RETRY_DELAYS_MS.length)) {
      throw new RangeError(`retries must be a whole number from 0 to ${RETRY_DELAYS_MS.length}`);
    }
    this.#url = String(url).replace(/\/+$/, "");
    this.#origin = new URL(this.#url).origin;
    this.#version = String(version);
    this.#timeoutMs = timeoutMs;
    this.#retries = retries;
    this.#slots = new Slots(Math.min(concurrency, CONNECTION_SHARE));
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
  async requestAccess({ timeoutMs, signal } = {}) {
    const state = await this.#gate();
    const timeout = timeoutMs ?? this.#timeoutMs;
    const reply = await this.#send(`${this.#url}/?_=${this.#nextTag()}`, timeout, signal);
    if (reply.error) throw await this.#sendError(reply, "", { timeout, attempts: 1 });
    await this.#noteAnswered(state);
    return "granted";
  }

  async printers({ timeoutMs, signal } = {}) {
    return this.#call("getprinters", undefined, { timeoutMs, signal });
  }

  async printerInfo(settings, { timeoutMs, signal } = {}) {
    return this.#call("printerinfo", settings, { timeoutMs, signal });
  }

  // Every printer with its information, in the order the print system lists
  // them; a printer whose information fails is listed with its error.
  async allPrinterInfo({ timeoutMs, signal } = {}) {
    const list = await this.printers({ timeoutMs, signal });
    const names = Array.isArray(list.printers) ? list.printers : [];
    const printers = await Promise.all(names.map((printer) =>
      this.printerInfo({ printer }, { timeoutMs, signal }).then(
        (info) => ({ printer, ok: true, info }),
        (error) => ({ printer, ok: false, error }))));
    return { default: list.default ?? null, printers };
  }

  async print(settings, { key, timeoutMs, signal, retries } = {}) {
    return this.#call("print", settings, { key, timeoutMs, signal, retries });
  }

  // Asks after a job until it has left the queue for good; resolves with its
  // last status and whether it printed.
  async followJob(printer, job, { intervalMs = DEFAULT_FOLLOW_INTERVAL_MS, timeoutMs = DEFAULT_FOLLOW_TIMEOUT_MS,
    signal, onUpdate } = {}) {
    if (!(Number.isInteger(job) && job > 0)) throw new RangeError("job must be a positive whole number");
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const info = await this.printerInfo({ printer: printer ?? null, job }, { signal });
      const status = info.job;
      onUpdate?.(status);
      if (status && FINAL_JOB_STATES.has(status.state)) {
        return { ...status, final: true, printed: status.state === "completed" };
      }
      if (Date.now() + intervalMs > deadline) {
        throw new LabelServerError("timeout",
          `Job ${job} had not left the queue after ${timeoutMs / 1000} s; it is ${status?.state}.`,
          { serviceUrl: this.#url, endpoint: "printerinfo", job: status, mayHavePrinted: true });
      }
      await sleep(intervalMs, signal).catch(() => {
        throw this.#abortedError("printerinfo", false);
      });
    }
  }

  // One outcome per label, in the order given; at most `concurrency` labels
  // are under way at once (and never more than the service holds for one
  // connection). Throws (printing nothing) only when the browser would not let
  // any of them through. Once `signal` aborts, labels not yet sent are not
  // sent (their outcome is "aborted"); those under way finish.
  async printBatch(listOfSettings, { signal, onProgress, key, timeoutMs, retries } = {}) {
    const list = Array.from(listOfSettings);
    await this.#gate();
    let done = 0;
    return Promise.all(list.map(async (settings, index) => {
      const labelKey = typeof key === "function" ? key(settings, index) : undefined;
      const outcome = await this.#call("print", settings,
        { key: labelKey, timeoutMs, retries, holdSignal: signal, gated: true }).then(
        (answer) => ({ ok: true, answer }),
        (error) => ({ ok: false, error }));
      done++;
      onProgress?.({ done, total: list.length, index, outcome });
      return outcome;
    }));
  }

  // Read before every call. The library holds a call back only where the
  // reading says what the browser does (Chromium): with "prompt" there, only a
  // call made while the page handles a user's gesture may go, since it shows
  // the browser's prompt. Everywhere else the call goes and the browser
  // decides ("denied" fails at once, with no prompt).
  async #gate() {
    const state = await this.permission();
    if (state === "prompt" && permissionReadingDecides() && !shared().answeredWhilePrompt.has(this.#origin) &&
        navigator.userActivation && !navigator.userActivation.isActive) {
      throw new LabelServerError("blocked",
        "The browser asks the user before this page may reach the label print server. Make the call " +
          "from a click (for example requestAccess() on a button) so the browser can ask.",
        { permission: "prompt", serviceUrl: this.#url, mayHavePrinted: false });
    }
    return state;
  }

  // An answer came while the gate read "prompt": if it still does, this
  // browser lets requests through whatever it reads.
  async #noteAnswered(gateState) {
    if (gateState === "prompt" && (await this.permission()) === "prompt") {
      shared().answeredWhilePrompt.add(this.#origin);
    }
  }

  #nextTag() {
    const state = shared();
    return `${state.session}.${state.nextTag++}`;
  }

  #pageSlots() {
    const all = shared().slots;
    if (!all.has(this.#origin)) all.set(this.#origin, new Slots(CONNECTION_SHARE));
    return all.get(this.#origin);
  }

  async #call(endpoint, settings, { key, timeoutMs, signal, retries, holdSignal, gated } = {}) {
    const printing = endpoint === "print";
    if (signal?.aborted || holdSignal?.aborted) throw this.#abortedError(endpoint, false);
    const state = gated ? await this.permission() : await this.#gate();
    if (printing) {
      key = key === undefined ? crypto.randomUUID() : String(key);
      if (!PRINT_KEY.test(key)) {
        throw new LabelServerError("failed",
          `The print key "${key}" is not one the label print server takes (1 to 128 of A-Z a-z 0-9 . _ ~ : / -): ` +
            "nothing was sent.", { serviceUrl: this.#url, endpoint, key, notRun: "bad_print_key", mayHavePrinted: false });
      }
    }
    const sent = await settingsToSend(settings);
    let query = `version=${encodeURIComponent(this.#version)}`;
    if (sent !== undefined) query += `&settings=${encodeURIComponent(JSON.stringify(sent))}`;
    if (printing) query += `&print_key=${encodeURIComponent(key)}`;
    const base = `${this.#url}/${endpoint}?${query}&_=`;
    // The tag each try adds is a few characters: room for any of them.
    const length = base.length + TAG_ROOM;
    if (length > MAX_URL_LENGTH) {
      throw new LabelServerError("too_large",
        `The request to /${endpoint} would be ${length} bytes long, over the ${MAX_URL_LENGTH} the label print ` +
          "server takes: nothing was sent. Send a smaller label (a 1-bit PNG, say).",
        { serviceUrl: this.#url, endpoint, key, length, limit: MAX_URL_LENGTH, mayHavePrinted: false });
    }
    let timeout = timeoutMs ?? this.#timeoutMs;
    // A waiting print answers once its job has left the queue or its
    // wait_seconds are up: the time-out is over and above that wait.
    if (printing && settings?.wait === true) timeout += (settings.wait_seconds ?? DEFAULT_WAIT_SECONDS) * 1000;
    const attemptsAllowed = printing ? 1 + Math.max(0, Math.min(retries ?? this.#retries, RETRY_DELAYS_MS.length)) : 1;

    const waitFor = signal && holdSignal ? AbortSignal.any([signal, holdSignal]) : signal ?? holdSignal;
    let releaseMine, releasePage;
    try {
      releaseMine = await this.#slots.acquire(waitFor);
      releasePage = await this.#pageSlots().acquire(waitFor);
    } catch {
      releaseMine?.();
      throw this.#abortedError(endpoint, false);
    }
    try {
      let mayHaveRun = false;
      for (let attempt = 1; ; attempt++) {
        const reply = await this.#send(`${base}${this.#nextTag()}`, timeout, signal);
        if (!reply.error) {
          await this.#noteAnswered(state);
          return this.#answer(endpoint, reply, { key, attempts: attempt });
        }
        const error = await this.#sendError(reply, endpoint, { timeout, attempts: attempt, key });
        mayHaveRun ||= reply.error === "timeout";
        const retryable = error.kind === "timeout" || (error.kind === "unreachable" && error.reason === "network");
        if (!retryable || attempt >= attemptsAllowed) {
          if (printing) error.mayHavePrinted = error.kind === "aborted" || error.kind === "timeout" ||
            (mayHaveRun && error.kind === "unreachable") || Boolean(error.mayHavePrinted);
          throw error;
        }
        try {
          await sleep(RETRY_DELAYS_MS[attempt - 1], signal);
        } catch {
          throw this.#abortedError(endpoint, printing);
        }
      }
    } finally {
      releasePage();
      releaseMine();
    }
  }

  // One request, read whole within `timeout`: {status, text} or {error}.
  async #send(url, timeout, signal) {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeout);
    const stop = () => controller.abort();
    signal?.addEventListener("abort", stop, { once: true });
    const startedAt = performance.now();
    try {
      const reply = await fetch(url, {
        mode: "cors",
        credentials: "omit",
        cache: "no-store",
        redirect: "error",
        signal: controller.signal,
      });
      return { status: reply.status, text: await reply.text() };
    } catch {
      if (timedOut) return { error: "timeout" };
      if (signal?.aborted) return { error: ABORTED };
      return { error: "network", startedAt };
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", stop);
    }
  }

  // A failure answer is its own run's (or the first run's, replayed), so
  // nothing about it is left in doubt, whatever tries came before.
  #answer(endpoint, { status, text }, { key, attempts }) {
    const common = { serviceUrl: this.#url, endpoint, key, attempts };
    if (status === 503) {
      // The service's byte budget was used up: it read no more of the request.
      throw new LabelServerError("busy",
        `The label print server is too busy to take /${endpoint} now: nothing was run. The same call may be ` +
          "made again in a moment.", { ...common, mayHavePrinted: false });
    }
    const answer = status === 200 ? envelopeAnswer(text, endpoint) : undefined;
    if (!answer) {
      throw new LabelServerError("unreachable",
        `The answer of ${this.#url}/${endpoint} is not the label print server's: is another program ` +
          "listening at that address?", { ...common, reason: "not-the-service", permission: "granted",
          mayHavePrinted: false });
    }
    if (answer.status === "1") {
      if (endpoint !== "print") return answer;
      const jobState = answer.job_status?.state;
      return Object.assign(answer, {
        accepted: true,
        printed: answer.final === true && jobState === "completed",
        replayed: answer.replay === "1",
        key,
      });
    }
    const failure = { ...common, response: answer.response, answer, notRun: answer.not_run,
      mayHavePrinted: false };
    switch (answer.not_run) {
      case undefined:
        throw new LabelServerError("failed",
          `The label print server answered /${endpoint} with a failure: ${answer.response}.`,
          failure);
      case "busy":
      case "stopping":
        throw new LabelServerError("busy",
          `The label print server turned /${endpoint} away without running it (${answer.not_run === "busy"
            ? "its line of waiting calls is full" : "it is stopping"}): nothing was printed, and the same call ` +
            "may be made again.", failure);
      case "settings_too_long":
        throw new LabelServerError("too_large",
          `The label print server refused /${endpoint}: its settings are longer than it takes. Nothing was run.`,
          failure);
      case "print_key_conflict":
        throw new LabelServerError("failed",
          `The print key "${key}" was used before for another label (other settings or version): nothing was ` +
            "printed for this one. Give each label a key of its own.", failure);
      case "answer_not_kept":
        throw new LabelServerError("failed",
          `This label was printed before under the print key "${key}", but its answer was too large for the ` +
            "label print server to keep: it was not printed again, and its job is not known.",
          { ...failure, printedBefore: true });
      default:
        throw new LabelServerError("failed",
          `The label print server refused /${endpoint} without running it (${answer.not_run}).`, failure);
    }
  }

  // What a request that got no answer means, as well as the browser lets a
  // page tell.
  async #sendError(reply, endpoint, { timeout, attempts, key }) {
    const path = `/${endpoint}`;
    const common = { serviceUrl: this.#url, endpoint, key, attempts };
    if (reply.error === ABORTED) return this.#abortedError(endpoint, endpoint === "print");
    const now = await this.permission();
    const decides = permissionReadingDecides() && !shared().answeredWhilePrompt.has(this.#origin);
    if (reply.error === "timeout") {
      // A browser that asks the user holds the request until the user answers.
      if (now === "prompt" && !shared().answeredWhilePrompt.has(this.#origin)) {
        return new LabelServerError("blocked",
          "The browser is still waiting for the user's answer whether this page may reach the label print " +
            "server. Choose Allow when the browser asks, then try again.",
          { ...common, permission: now, waitingForUser: true, mayHavePrinted: !decides && endpoint === "print" });
      }
      return new LabelServerError("timeout",
        `The label print server did not answer ${path} within ${timeout / 1000} s` +
          (attempts > 1 ? ` (${attempts} tries with one print key)` : "") + "." +
          (endpoint === "print" ? " The label may still have printed: check the printer before printing it again." : ""),
        { ...common, permission: now, mayHavePrinted: endpoint === "print" });
    }
    // A Content-Security-Policy refusal fires its event around the time the
    // fetch fails: give it a moment to arrive.
    await sleep(20);
    if (shared().violations.some(({ uri, at }) => at >= reply.startedAt - 1 && uri.startsWith(this.#origin))) {
      return new LabelServerError("unreachable",
        `This page's Content-Security-Policy does not let it connect to the label print server: add ` +
          `${this.#origin} to its connect-src. Nothing was sent.`,
        { ...common, reason: "content-security-policy", permission: now, mayHavePrinted: false });
    }
    if (now === "denied" || (now === "prompt" && decides)) return this.#blockedError(now, common);
    return new LabelServerError("unreachable",
      `The label print server at ${this.#url} cannot be reached. Check that it is running and that this ` +
        `browser trusts its certificate: opening ${this.#url}/ in a new tab shows which.` +
        (now === "prompt" ? " The browser may also not have let this page reach it yet." : ""),
      { ...common, reason: "network", permission: now, mayHavePrinted: false });
  }

  #abortedError(endpoint, mayHavePrinted) {
    return new LabelServerError("aborted",
      `The call to /${endpoint} was stopped by the page` +
        (mayHavePrinted ? " after it was sent: the label may still have printed." : " before it was sent."),
      { serviceUrl: this.#url, endpoint, mayHavePrinted });
  }

  #blockedError(state, common) {
    return new LabelServerError("blocked", state === "denied"
      ? "The browser blocks this page from reaching the label print server. To allow it: click the icon " +
        "before the address, open Site settings, and allow access to apps and services on this device " +
        "(\"Local network access\" in older versions); then reload the page."
      : "The browser did not let this page reach the label print server: the user has not allowed it " +
        "yet. Ask again from a click, and choose Allow when the browser asks.",
    { ...common, permission: state, mayHavePrinted: false });
  }
}
