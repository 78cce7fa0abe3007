// A shop's page where a real one stands: an HTTPS site on the public internet
// (shop.example, which the browser resolves to a loopback address of its own
// that it is told to treat as public), with the real server behind the
// browser's local-network gate and a relay that counts the requests reaching
// it. One fixture for the tests that need a page of a public site, in
// Chromium (Playwright) or Firefox ESR (puppeteer over WebDriver BiDi): the
// page objects of both take the calls these tests make.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { BROWSER, launchBrowser } from "./browser.mjs";
import { homeTrusting, siteCertificate } from "./certificates.mjs";
import { launchFirefox } from "./firefox.mjs";
import { LabelServer } from "./label_server.mjs";
import { startPageServer } from "./page_server.mjs";
import { startRequestCounter } from "./request_counter.mjs";
import { CLIENT_DIR, DEMO_DIR, FIXTURE_DIR } from "./paths.mjs";

export const SITE = "shop.example";
const SITE_ADDRESS = "127.0.0.2";
const WAIT_MS = 60000;

export async function startPublicShop(serverBinary) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "labelserver-shop-"));
  const caDir = path.join(scratch, "authority");
  const server = await LabelServer.start(serverBinary, path.join(scratch, "workdir"), caDir);
  const serviceAuthority = path.join(caDir, "ca.pem");
  const counter = await startRequestCounter(server, fs.readFileSync(serviceAuthority));
  const certificate = siteCertificate(path.join(scratch, "site"), SITE);
  const site = await startPageServer({
    mounts: { "/client/": CLIENT_DIR, "/demo/": DEMO_DIR, "/": FIXTURE_DIR },
    host: SITE_ADDRESS,
    hostname: SITE,
    tls: { key: certificate.key, cert: certificate.cert },
  });
  const home = homeTrusting(path.join(scratch, "home"), caDir, certificate.authority);
  const browsers = [];
  const firefoxes = new WeakSet();

  const shop = {
    server,
    counter,
    site,
    scratch,

    // A browser to which the page's address is public, as a shop's is; the
    // user has not allowed the site yet. Chromium takes extra `args` and
    // another `executablePath` (a wrapper in surroundings of its own);
    // Firefox takes `policies`, the machine's policies.json for it alone, and
    // then trusts the service's authority through its Certificates entry, as
    // a package installs it, rather than through the profile.
    async publicBrowser({ browser = BROWSER, args = [], executablePath, policies } = {}) {
      let launched;
      if (browser === "firefox") {
        launched = await launchFirefox(scratch, {
          authorities: policies ? [certificate.authority] : [serviceAuthority, certificate.authority],
          policies: policies && { ...policies, Certificates: { Install: [serviceAuthority] } },
          prefs: {
            "network.dns.forceResolve": SITE_ADDRESS,
            "network.lna.address_space.public.override": `${SITE_ADDRESS}:${site.port}`,
          },
        });
        firefoxes.add(launched);
      } else {
        launched = await launchBrowser(home, scratch, {
          args: [
            `--host-resolver-rules=MAP ${SITE} ${SITE_ADDRESS}`,
            `--ip-address-space-overrides=${SITE_ADDRESS}:${site.port}=public`,
            ...args,
          ],
          ...(executablePath ? { executablePath } : {}),
        });
      }
      browsers.push(launched);
      return launched;
    },

    // The user allows the site to reach the service, as its permission.
    async allow(browser) {
      if (firefoxes.has(browser)) {
        await browser.defaultBrowserContext().setPermission(site.origin,
          { permission: { name: "loopback-network" }, state: "granted" });
      } else {
        await browser.grantPermissions(["local-network-access"], { origin: site.origin });
      }
      return browser;
    },

    async allowedBrowser(options) {
      return shop.allow(await shop.publicBrowser(options));
    },

    async open(browser, file = "") {
      const page = await browser.newPage();
      page.setDefaultTimeout(WAIT_MS);
      const problems = [];
      page.on("pageerror", (error) => problems.push(`uncaught: ${error.message}`));
      await page.goto(`${site.origin}/${file}`);
      return { page, problems };
    },

    // The shop's page, once its script has set window.shop.
    async openShop(browser, query = "") {
      const opened = await shop.open(browser, query);
      await opened.page.waitForFunction(() => window.shop);
      return opened;
    },

    forgetRuns() {
      for (const name of ["utility-runs.jsonl", "utility-ends.jsonl", "utility-control.json"]) {
        fs.rmSync(path.join(server.workdir, name), { force: true });
      }
    },

    async close() {
      for (const browser of browsers) await browser.close();
      await site.close();
      await counter.close();
      await server.stop();
      fs.rmSync(scratch, { recursive: true, force: true });
    },
  };
  return shop;
}

// The most spans that overlap at any one time.
export function mostAtOnce(spans) {
  const edges = spans.flatMap(({ started, ended }) => [[started, 1], [ended, -1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let now = 0;
  let most = 0;
  for (const [, step] of edges) most = Math.max(most, (now += step));
  return most;
}

// The batch a shop prints: sixty ZPL labels for one printer, twenty of them
// byte for byte like another, and forty PNG labels for three others; the
// utility takes as long as each label's delay_ms says, so runs end out of
// order.
export const BATCH_OF_100 = 100;
export function batchOf100() {
  return Array.from({ length: BATCH_OF_100 }, (_, index) => {
    if (index < 60) {
      const parcel = index % 40;
      return { printer: "Warehouse_Zebra", data: `^XA^FDParcel ${parcel}^FS^XZ`, delay_ms: (parcel * 37) % 120 };
    }
    return { printer: `Desk_${index % 3}`, format: "png", data: `PNG label ${index}`, delay_ms: (index * 53) % 120 };
  });
}

// The settings as the utility receives them.
export const quoted = (settings) => `"${JSON.stringify(settings)}"`;

// Prints batchOf100() from the shop's page with `concurrency` and checks it
// where the labels print: every label run once, each told its own run's
// answer. Tells the time and counts as a diagnostic, and returns the most
// runs there were at once.
export async function printBatchOf100(t, shop, page, concurrency) {
  shop.server.utilityIsControlled({ echo_run: true, sleep_as_settings_say: true });
  const settings = batchOf100();
  const { value: outcomes, error, ms } = await page.evaluate(([options, list]) =>
    window.shop.call(options, "printBatch", [list]), [{ url: shop.server.url, concurrency }, settings]);
  const runs = shop.server.utilityArguments();
  const failed = outcomes?.filter((outcome) => !outcome.ok) ?? [];
  const atOnce = mostAtOnce(shop.server.utilityEnds());
  t.diagnostic(`${BATCH_OF_100} labels in ${Math.round(ms)} ms: ${runs.length} utility runs, ` +
    `${BATCH_OF_100 - failed.length} reported ok, ${failed.length} not ` +
    `(${[...new Set(failed.map((outcome) => outcome.error?.kind))].join(", ")}), ${atOnce} at once at most`);
  assert.equal(error, undefined, JSON.stringify(error));
  assert.deepEqual(runs.map((args) => args[2]).sort(), settings.map(quoted).sort());
  assert.equal(outcomes.length, BATCH_OF_100);
  outcomes.forEach((outcome, index) => {
    assert.equal(outcome.ok, true, `label ${index}: ${JSON.stringify(outcome.error)}`);
    assert.equal(outcome.answer.replayed, false, `label ${index}`);
    assert.deepEqual(outcome.answer.args, ["print", "1", quoted(settings[index])], `label ${index}`);
  });
  assert.equal(new Set(outcomes.map((outcome) => outcome.answer.run)).size, BATCH_OF_100,
    "labels alike got answers of one run");
  assert.equal(new Set(runs.map((args) => JSON.parse(args[2].slice(1, -1)).printer)).size, 4);
  return { atOnce, ms };
}

// Waits until `check()` holds, looking every 25 ms, for at most `ms`.
export async function until(what, check, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
