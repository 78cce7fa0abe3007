// Debian's Chromium, headless, in a fresh profile, with HOME pointing at a
// folder whose NSS database holds the authorities it is to trust.
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export async function launchBrowser(home, scratch) {
  const userDataDir = fs.mkdtempSync(path.join(scratch, "profile-"));
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    env: { ...process.env, HOME: home },
    viewport: { width: 820, height: 900 },
    timeout: 60000,
  });
}
