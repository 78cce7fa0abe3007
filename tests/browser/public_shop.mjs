// A shop's page where a real one stands: an HTTPS site on the public internet
// (shop.example, which the browser resolves to a loopback address of its own
// that it is told to treat as public), with the real server behind the
// browser's local-network gate and a relay that counts the requests reaching
// it. One fixture for the tests that need a page of a public site.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser } from "./browser.mjs";
import { homeTrusting, siteCertificate } from "./certificates.mjs";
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
  const counter = await startRequestCounter(server, fs.readFileSync(path.join(caDir, "ca.pem")));
  const certificate = siteCertificate(path.join(scratch, "site"), SITE);
  const site = await startPageServer({
    mounts: { "/client/": CLIENT_DIR, "/demo/": DEMO_DIR, "/": FIXTURE_DIR },
    host: SITE_ADDRESS,
    hostname: SITE,
    tls: { key: certificate.key, cert: certificate.cert },
  });
  const home = homeTrusting(path.join(scratch, "home"), caDir, certificate.authority);
  const browsers = [];

  return {
    server,
    counter,
    site,

    // A browser to which the page's address is public, as a shop's is, and
    // which the user has allowed to let the site reach the service.
    async allowedBrowser() {
      const browser = await launchBrowser(home, scratch, {
        args: [
          `--host-resolver-rules=MAP ${SITE} ${SITE_ADDRESS}`,
          `--ip-address-space-overrides=${SITE_ADDRESS}:${site.port}=public`,
        ],
      });
      browsers.push(browser);
      await browser.grantPermissions(["local-network-access"], { origin: site.origin });
      return browser;
    },

    async open(browser, file = "") {
      const page = await browser.newPage();
      page.setDefaultTimeout(WAIT_MS);
      const problems = [];
      page.on("pageerror", (error) => problems.push(`uncaught: ${error.message}`));
      await page.goto(`${site.origin}/${file}`);
      return { page, problems };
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
}

// The most spans that overlap at any one time.
export function mostAtOnce(spans) {
  const edges = spans.flatMap(({ started, ended }) => [[started, 1], [ended, -1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let now = 0;
  let most = 0;
  for (const [, step] of edges) most = Math.max(most, (now += step));
  return most;
}
