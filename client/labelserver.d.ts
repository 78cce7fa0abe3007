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

export type JobState =
  | "pending" | "held" | "processing" | "stopped" | "canceled" | "aborted" | "completed";

/** A print job as the print system tells of it. */
export interface JobStatus {
  id: number;
  state: JobState;
  /** IPP job-state-reasons keywords. */
  reasons: string[];
  pages: number;
}

export interface Paper {
  name: string;
  width_mm: number;
  height_mm: number;
}

export interface PrinterInfoAnswer extends Answer {
  printer?: string;
  state?: "idle" | "printing" | "stopped";
  accepting?: boolean;
  /** Why the printer is not ready: IPP printer-state-reasons keywords ("media-empty", "offline", ...); [] when there is nothing to say. */
  reasons?: string[];
  /** The label sizes the printer takes (at most 256). */
  papers?: Paper[];
  default_paper?: string | null;
  /** At most 64. */
  resolutions?: { x_dpi: number; y_dpi: number }[];
  /** When the settings named a job. */
  job?: JobStatus;
}

export interface PrintAnswer extends Answer {
  job?: number;
  /** With "wait": true: the job's state when the answer was made. */
  job_status?: JobStatus;
  /** With "wait": true: whether the job had left the queue (false: still there at the bound, or no waiting place was free). */
  final?: boolean;
}

/** Whatever the print utility expects; sent as JSON in `settings`. */
export type Settings = {
  printer?: string;
  data?: string;
  data_base64?: string;
  format?: "raw" | "text" | "pdf" | "png" | "jpeg" | "gif" | "bmp" | "tiff";
  copies?: number;
  title?: string;
  /** The label size, or a paper name the print system knows. */
  paper?: { width_mm: number; height_mm: number } | string;
  fit?: "contain" | "fill" | "none";
  orientation?: "portrait" | "landscape";
  dpi?: number;
  /** printerInfo: the job to tell of. */
  job?: number;
  /** print: answer once the job has left the queue, for at most wait_seconds (1 to 30, default 10). */
  wait?: boolean;
  wait_seconds?: number;
} & Record<string, unknown>;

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
  | { ok: true; answer: PrintAnswer }
  | { ok: false; error: LabelServerError };

export class LabelServer {
  constructor(options?: LabelServerOptions);
  readonly url: string;
  permission(): Promise<PermissionState>;
  /** Call from a user's click: lets the browser ask; prints nothing. */
  requestAccess(): Promise<"granted">;
  printers(): Promise<PrintersAnswer>;
  printerInfo(settings: Settings): Promise<PrinterInfoAnswer>;
  print(settings: Settings): Promise<PrintAnswer>;
  /** One outcome per label, in input order. */
  printBatch(listOfSettings: Iterable<Settings>): Promise<BatchOutcome[]>;
}
