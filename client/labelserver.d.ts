// Types of labelserver.js, the web page's side of the label print server.

export type PermissionState = "granted" | "prompt" | "denied" | "unknown";

export type ErrorKind = "blocked" | "unreachable" | "failed" | "timeout";

/** The object the service's envelope passes to `callback_<endpoint>`. */
export interface Answer {
  srv_version: string;
  /** "1": the print utility succeeded. The library only resolves with "1". */
  status: "1";
  response?: string;
  /** Further members, as the print utility wrote them. */
  [member: string]: unknown;
}

export interface PrintersAnswer extends Answer {
  printers?: string[];
  default?: string;
}

/** Whatever the print utility expects; sent as JSON in `settings`. */
export type Settings = Record<string, unknown>;

export interface LabelServerOptions {
  /** Default "https://127.0.0.1:8443". */
  url?: string;
  /** Passed to the print utility as its version argument. Default "1". */
  version?: string;
  /** How long one request may wait for its answer once sent. Default 30000. */
  timeoutMs?: number;
  /** Requests of this object under way at once; the rest wait. Default 4. */
  concurrency?: number;
}

export class LabelServerError extends Error {
  name: "LabelServerError";
  /**
   * "blocked": the browser's permission is denied or not given yet;
   * "unreachable": the service is not running, or its certificate is not trusted;
   * "failed": the service answered `"status":"0"` (see `response`);
   * "timeout": no answer within `timeoutMs` (see `mayHavePrinted`).
   */
  kind: ErrorKind;
  serviceUrl: string;
  /** The permission state read when the request failed ("blocked", "unreachable"). */
  permission?: PermissionState;
  /** The endpoint called, e.g. "print". */
  endpoint?: string;
  /** "failed": the envelope's response text, e.g. "Print failed". */
  response?: string;
  /** "failed": the whole answer object. */
  answer?: Record<string, unknown>;
  /** "timeout" of a print: the service may still run it, so the label may have printed. */
  mayHavePrinted?: boolean;
}

export type BatchOutcome =
  | { ok: true; answer: Answer }
  | { ok: false; error: LabelServerError };

export class LabelServer {
  constructor(options?: LabelServerOptions);
  readonly url: string;
  permission(): Promise<PermissionState>;
  /** Call from a user's click: lets the browser ask; prints nothing. */
  requestAccess(): Promise<"granted">;
  printers(): Promise<PrintersAnswer>;
  printerInfo(settings: Settings): Promise<Answer>;
  print(settings: Settings): Promise<Answer>;
  /** One outcome per label, in input order. */
  printBatch(listOfSettings: Iterable<Settings>): Promise<BatchOutcome[]>;
}
