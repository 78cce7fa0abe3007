// A classic page's use of the one global that labelserver.global.js sets.
/// <reference path="../labelserver.global.d.ts" />

export async function classicPage(): Promise<void> {
  const labels = new labelserver.LabelServer({ url: "https://127.0.0.1:8443" });
  try {
    const { default: chosen } = await labels.printers();
    await labels.print({ printer: chosen, data: "^XA^XZ" });
  } catch (error) {
    if (error instanceof labelserver.LabelServerError) console.log(error.kind);
  }
}
