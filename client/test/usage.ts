// Code a web developer writes from the README, checked with `tsc --strict`:
// every documented member must type, and the wrong uses below must not.
import { LabelServer, LabelServerError } from "labelserver-client";
import type { BatchOutcome, JobStatus, PrintAnswer, PrinterInfoAnswer, Settings } from "labelserver-client";

const labels = new LabelServer({ url: "https://127.0.0.1:8443", version: "1", timeoutMs: 10000, concurrency: 4, retries: 1 });

export async function printersAtLoad(): Promise<string[]> {
  const { printers, default: chosen } = await labels.printers();
  const fallback: string | null = chosen;
  return fallback === null ? printers : [fallback, ...printers.filter((name) => name !== fallback)];
}

export async function describe(printer: string): Promise<string> {
  const info: PrinterInfoAnswer = await labels.printerInfo({ printer });
  const model: string | null = info.make_and_model;
  const where: string | null = info.location;
  const note: string | null = info.info;
  const queued: number = info.jobs;
  const ready: boolean = info.state === "idle" && info.accepting && (info.reasons ?? []).length === 0;
  const sizes = (info.papers ?? []).map((paper) => `${paper.name} ${paper.width_mm}x${paper.height_mm}`);
  return `${info.printer} ${model ?? "?"} ${where ?? ""} ${note ?? ""} ${queued} ${ready} ${sizes.join()} ${info.default_paper}`;
}

export async function everyPrinter(): Promise<void> {
  const all = await labels.allPrinterInfo({ timeoutMs: 5000 });
  const chosen: string | null = all.default;
  for (const entry of all.printers) {
    if (entry.ok) console.log(chosen, entry.printer, entry.info.state);
    else console.log(entry.printer, entry.error.kind);
  }
}

export async function printOne(png: Blob, bytes: Uint8Array, buffer: ArrayBuffer): Promise<void> {
  const controller = new AbortController();
  // The default printer: printer null, or left out.
  await labels.print({ printer: null, data: "^XA^XZ" });
  await labels.print({ data: png, format: "png", paper: { width_mm: 100, height_mm: 150 }, fit: "contain" });
  await labels.print({ data: bytes, format: "png" }, { key: "order-1234/1", timeoutMs: 60000, signal: controller.signal });
  const answer: PrintAnswer = await labels.print({ data: buffer, format: "raw", wait: true, wait_seconds: 20 });
  const accepted: true = answer.accepted;
  const printed: boolean = answer.printed;
  const replayed: boolean = answer.replayed;
  const key: string = answer.key;
  const status: JobStatus | undefined = answer.job_status;
  console.log(accepted, printed, replayed, key, status?.state, answer.final, answer.replay === "1");
  if (answer.job !== undefined && !answer.printed) {
    const followed = await labels.followJob(null, answer.job, { intervalMs: 500, timeoutMs: 60000, onUpdate: (job) => console.log(job?.pages) });
    const done: boolean = followed.printed && followed.final;
    console.log(done, followed.state);
  }
}

export async function printMany(parcels: string[], stop: AbortSignal): Promise<BatchOutcome[]> {
  const list: Settings[] = parcels.map((data) => ({ printer: "Label_1", data }));
  const outcomes = await labels.printBatch(list, {
    signal: stop,
    key: (_settings, index) => `order-1234/${index}`,
    onProgress: ({ done, total, index, outcome }) => console.log(`${done}/${total}`, index, outcome.ok),
  });
  for (const outcome of outcomes) {
    if (outcome.ok) console.log(outcome.answer.job);
    else report(outcome.error);
  }
  return outcomes;
}

export function report(error: unknown): string {
  if (!(error instanceof LabelServerError)) return String(error);
  switch (error.kind) {
    case "blocked":
      return error.waitingForUser ? "answer the browser" : `permission ${error.permission}`;
    case "unreachable":
      return error.reason === "content-security-policy" ? "fix connect-src" : error.message;
    case "busy":
      return "try again";
    case "failed":
      return error.printedBefore ? "printed before" : `${error.response} ${error.notRun ?? ""}`;
    case "too_large":
      return `${error.length} > ${error.limit}`;
    case "timeout":
    case "aborted":
      return error.mayHavePrinted ? "check the printer" : "not printed";
  }
}

export async function access(): Promise<void> {
  const state: "granted" | "prompt" | "denied" | "unknown" = await labels.permission();
  if (state === "prompt") await labels.requestAccess();
}

// Uses that must not type.
// @ts-expect-error the default printer's name may be null
export const notNull: Promise<string> = labels.printers().then((answer) => answer.default);
// @ts-expect-error a label's data is text or bytes
labels.print({ data: 42 });
// @ts-expect-error print keys are strings
labels.print({ data: "x" }, { key: 7 });
// @ts-expect-error an unknown kind
export const wrongKind: LabelServerError["kind"] = "offline";
