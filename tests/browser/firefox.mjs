// Debian's Firefox ESR, headless, driven over WebDriver BiDi by puppeteer-core
// (no browser of puppeteer's own), in a fresh profile whose NSS database holds
// the authorities it is to trust: Firefox on Linux reads no system store.
// `policies` (an enterprise policies.json object) is installed where Debian's
// Firefox reads it, /etc/firefox/policies, inside a mount namespace of the
// browser's own: an overlay on /etc that the machine's /etc never sees.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";

export const FIREFOX = "/usr/lib/firefox-esr/firefox-esr";

// Quiet, reproducible surroundings: nothing fetched from Mozilla, no first-run
// pages, nothing that opens connections of its own beside the test's.
const QUIET_PREFS = {
  "app.update.enabled": false,
  "browser.shell.checkDefaultBrowser": false,
  "browser.startup.homepage_override.mstone": "ignore",
  "datareporting.policy.dataSubmissionEnabled": false,
  "extensions.update.enabled": false,
  "network.captive-portal-service.enabled": false,
  "network.connectivity-service.enabled": false,
  "toolkit.telemetry.enabled": false,
  "security.OCSP.enabled": 0,
};

function profileTrusting(profile, authorities) {
  fs.mkdirSync(profile, { recursive: true });
  const certutil = (...args) => execFileSync("certutil", ["-d", `sql:${profile}`, ...args], { stdio: "pipe" });
  certutil("-N", "--empty-password");
  authorities.forEach((authority, index) =>
    certutil("-A", "-t", "C,,", "-n", `test authority ${index + 1}`, "-i", authority));
}

// A wrapper that starts Firefox with `policies` as the machine's
// /etc/firefox/policies/policies.json, seen by that browser alone.
function policyWrapper(scratch, policies) {
  const root = fs.mkdtempSync(path.join(scratch, "policy-root-"));
  const upper = path.join(root, "upper");
  const work = path.join(root, "work");
  fs.mkdirSync(path.join(upper, "firefox", "policies"), { recursive: true });
  fs.mkdirSync(work);
  fs.writeFileSync(path.join(upper, "firefox", "policies", "policies.json"), JSON.stringify({ policies }, null, 2));
  const wrapper = path.join(root, "firefox-with-policy");
  const asRoot = process.getuid?.() === 0;
  fs.writeFileSync(wrapper, [
    "#!/bin/sh",
    `exec unshare --mount ${asRoot ? "" : "--map-root-user "}sh -c ` +
      `'mount -t overlay overlay -o "lowerdir=/etc,upperdir=$0,workdir=$1" /etc && exec ${FIREFOX} "$@"' ` +
      `'${upper}' '${work}' "$@"`,
    "",
  ].join("\n"), { mode: 0o755 });
  return wrapper;
}

export async function launchFirefox(scratch, { authorities = [], prefs = {}, policies, env = {} } = {}) {
  const profile = fs.mkdtempSync(path.join(scratch, "firefox-profile-"));
  profileTrusting(profile, authorities);
  return puppeteer.launch({
    browser: "firefox",
    protocol: "webDriverBiDi",
    executablePath: policies ? policyWrapper(scratch, policies) : FIREFOX,
    headless: true,
    userDataDir: profile,
    extraPrefsFirefox: { ...QUIET_PREFS, ...prefs },
    env: { ...process.env, ...env },
    timeout: 60000,
    defaultViewport: { width: 820, height: 900 },
  });
}
