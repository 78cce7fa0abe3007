// Debian's Chromium, headless, in a fresh profile, with HOME pointing at a
// folder whose NSS database holds the authorities it is to trust. Extra
// command-line switches come through `args`; `executablePath` may name a
// wrapper that starts /usr/bin/chromium in surroundings of its own (a mount
// namespace with a managed policy folder, say).
//
// With LABELSERVER_BROWSER=firefox, tests that keep to the calls
// firefox_pages.mjs offers run in Debian's Firefox ESR instead, trusting the
// authorities that were given to homeTrusting.
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { authoritiesTrustedBy } from "./certificates.mjs";
import { launchFirefoxContext } from "./firefox_pages.mjs";

export const BROWSER = process.env.LABELSERVER_BROWSER || "chromium";

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export async function launchBrowser(home, scratch, { args = [], executablePath = "/usr/bin/chromium" } = {}) {
  if (BROWSER === "firefox") return launchFirefoxContext(scratch, { authorities: authoritiesTrustedBy(home) });
  const userDataDir = fs.mkdtempSync(path.join(scratch, "profile-"));
  return chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    args: [...FLAGS, ...args],
    env: { ...process.env, HOME: home },
    viewport: { width: 820, height: 900 },
    timeout: 60000,
  });
}
