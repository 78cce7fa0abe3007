// Types of labelserver.js, the web page's side of the label print server.

export type PermissionState = "granted" | "prompt" | "denied" | "unknown";

export type ErrorKind = "blocked" | "unreachable" | "busy" | "failed" | "too_large" | "timeout" | "aborted";

/** Why a call was refused without running the print utility, as the service says. */
export type NotRunReason =
  | "busy" | "stopping" | "settings_too_long" | "bad_print_key" | "print_key_conflict" | "answer_not_kept";

/** The object the service's envelope holds, `callback_<endpoint>({...})`. */
export interface Answer {
  srv_version: string;
  /** "1": the print utility succeeded. The library only resolves with "1". */
  status: "1";
  response?: string;
  /** Further members, as the print utility wrote them. */
  [member: string]: unknown;
}

export interface PrintersAnswer extends Answer {
  /** The print system's queue names. */
  printers: string[];
  /** The default printer's name; null when there is none. */
  default: string | null;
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
  printer: string;
  state: "idle" | "printing" | "stopped";
  accepting: boolean;
  /** The printer's make and model (on Windows its driver's name), or null. */
  make_and_model: string | null;
  location: string | null;
  /** The printer's description (on Windows its comment), or null. */
  info: string | null;
  /** How many jobs are queued on it. */
  jobs: number;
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
  /** "1": the service answered from an earlier run with this print key, running nothing. */
  replay?: "1";
  /** Added by the library: the print system took the job (always true on an answer). */
  accepted: true;
  /** Added by the library: known to have printed (with "wait": `final` and `job_status.state` "completed"). */
  printed: boolean;
  /** Added by the library: the answer is a replay of an earlier run (`replay` "1"). */
  replayed: boolean;
  /** Added by the library: the print key the label went with. */
  key: string;
}

/** A label's bytes: sent as `data_base64`. */
export type LabelBytes = Blob | ArrayBuffer | ArrayBufferView;

/** Whatever the print utility expects; sent as JSON in `settings`. */
export type Settings = {
  /** The queue; absent or null: the default printer. */
  printer?: string | null;
  /** The label: text as it is, or bytes (base64 done by the library). */
  data?: string | LabelBytes;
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
  /** How long one request may wait for its answer once sent (a waiting print: beyond its wait_seconds). Default 30000. */
  timeoutMs?: number;
  /**
   * Requests of this object under way at once; the rest wait. Default 4, at most 16 (more are taken as 16).
   * In Firefox, on a page not on the workstation itself, a page has one request to a service under way at a
   * time whatever this says (Firefox's local-network check breaks parallel requests on one connection).
   */
  concurrency?: number;
  /** Times a print that timed out or met a network error is sent again with its print key. Default 2, at most 2. */
  retries?: number;
}

export interface CallOptions {
  /** This call's time-out, in place of the object's. */
  timeoutMs?: number;
  /** Aborts the call: "aborted" (a print under way may still print). */
  signal?: AbortSignal;
}

export interface PrintOptions extends CallOptions {
  /**
   * The print key: the same key never prints twice within the service's memory (10 minutes, until it restarts).
   * Default crypto.randomUUID(), which dies with the page: to print once across a reload, the page's own.
   */
  key?: string;
  /** In place of the object's `retries`. */
  retries?: number;
}

export interface BatchProgress {
  /** Labels with an outcome so far. */
  done: number;
  total: number;
  /** The label that just got its outcome. */
  index: number;
  outcome: BatchOutcome;
}

export interface BatchOptions {
  /** Labels not yet sent when it aborts are not sent ("aborted"); those under way finish. */
  signal?: AbortSignal;
  onProgress?: (progress: BatchProgress) => void;
  /**
   * Each label's print key; default a fresh random one each. A page that may send the batch again after a reload
   * gives keys it makes again from the labels' own data, so only what had not printed prints.
   */
  key?: (settings: Settings, index: number) => string;
  timeoutMs?: number;
  retries?: number;
}

export interface FollowOptions {
  /** Between two looks. Default 1000. */
  intervalMs?: number;
  /** Gives up ("timeout") after this long. Default 120000. */
  timeoutMs?: number;
  signal?: AbortSignal;
  /** Each status seen. */
  onUpdate?: (status: JobStatus | undefined) => void;
}

export interface FollowedJob extends JobStatus {
  final: true;
  /** The job completed. */
  printed: boolean;
}

export type PrinterInfoOutcome =
  | { printer: string; ok: true; info: PrinterInfoAnswer }
  | { printer: string; ok: false; error: LabelServerError };

export interface AllPrinterInfo {
  default: string | null;
  printers: PrinterInfoOutcome[];
}

export class LabelServerError extends Error {
  name: "LabelServerError";
  /**
   * "blocked": the browser's permission is denied or not given yet (see `permission`, `waitingForUser`);
   * "unreachable": not running or its certificate not trusted, the page's Content-Security-Policy, or
   *   another program at the address (see `reason`);
   * "busy": the service turned the call away, running nothing: the same call may be made again;
   * "failed": the print utility ran and refused (see `response`), or the service refused the call (see `notRun`);
   * "too_large": over the service's request limit (found before sending), or its settings limit;
   * "timeout": no answer within the time-out (see `mayHavePrinted`);
   * "aborted": the page's signal stopped the call.
   */
  kind: ErrorKind;
  serviceUrl: string;
  /** The permission state read when the request failed. */
  permission?: PermissionState;
  /**
   * "blocked": the browser still waits for the user's answer to its prompt. In Chromium, after the call's
   * time-out; in Firefox, after 3 s (or the time-out, if shorter) of a request that prints nothing, sent first
   * while the permission reads "prompt": nothing that could print was sent (`mayHavePrinted` false).
   */
  waitingForUser?: boolean;
  /** "unreachable": what the library could tell. */
  reason?: "network" | "content-security-policy" | "not-the-service";
  /** The endpoint called, e.g. "print". */
  endpoint?: string;
  /** The service's reason for running nothing. */
  notRun?: NotRunReason | string;
  /** The envelope's response text, e.g. "Print failed". */
  response?: string;
  /** The whole answer object, when there was one. */
  answer?: Record<string, unknown>;
  /** A print: the label may have printed (the service may have run it). False when it surely did not. */
  mayHavePrinted?: boolean;
  /** "failed" with notRun "answer_not_kept": this key printed before; its answer was lost, and nothing ran now. */
  printedBefore?: boolean;
  /** A print: its print key. */
  key?: string;
  /** Requests sent for the call (more than one when a print was retried). */
  attempts?: number;
  /** "too_large" found before sending: the request's length and the limit. */
  length?: number;
  limit?: number;
  /** followJob's "timeout": the job's last status. */
  job?: JobStatus;
}

export type BatchOutcome =
  | { ok: true; answer: PrintAnswer }
  | { ok: false; error: LabelServerError };

export class LabelServer {
  constructor(options?: LabelServerOptions);
  readonly url: string;
  permission(): Promise<PermissionState>;
  /** Call from a user's click: lets the browser ask; prints nothing. */
  requestAccess(options?: CallOptions): Promise<"granted">;
  printers(options?: CallOptions): Promise<PrintersAnswer>;
  printerInfo(settings?: Settings, options?: CallOptions): Promise<PrinterInfoAnswer>;
  /** Every printer's information, in one call. */
  allPrinterInfo(options?: CallOptions): Promise<AllPrinterInfo>;
  print(settings: Settings, options?: PrintOptions): Promise<PrintAnswer>;
  /** Asks after a job until it is final (canceled, aborted or completed). `printer` null: the default printer. */
  followJob(printer: string | null | undefined, job: number, options?: FollowOptions): Promise<FollowedJob>;
  /** One outcome per label, in input order. */
  printBatch(listOfSettings: Iterable<Settings>, options?: BatchOptions): Promise<BatchOutcome[]>;
}
