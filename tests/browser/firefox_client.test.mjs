// client/labelserver.js in Debian's Firefox ESR on a page where a real shop's
// page stands: an HTTPS site on the public internet (shop.example, which
// Firefox resolves to a loopback address of its own that it is told to treat
// as public), calling the real server through Firefox's local-network check.
//
// Firefox checks each request to the service on its own, the first time it
// meets the service's address, even once the site is allowed; a request whose
// check is still to come that Firefox places on an HTTP/2 connection already
// carrying others tears that connection down, and the others' requests with
// it, answered or not. So the batches below are counted at the print utility,
// and each label's answer is checked to be its own.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchFirefox } from "./firefox.mjs";
import { siteCertificate } from "./certificates.mjs";
import { LabelServer } from "./label_server.mjs";
import { startPageServer } from "./page_server.mjs";
import { startRequestCounter } from "./request_counter.mjs";
import { CLIENT_DIR, DEMO_DIR, FIXTURE_DIR } from "./paths.mjs";

const SERVER_BINARY = process.env.LABELSERVER_BIN;
const SITE = "shop.example";
const SITE_ADDRESS = "127.0.0.2";
const WAIT_MS = 60000;
const BATCH_SIZE = 100;
const BATCH_CONCURRENCY = 4;
const PRINTED = '"response":"Printed"';
// How long a request waiting on Firefox's unanswered prompt is watched: far
// longer than any answer of the service takes on loopback.
const PROMPT_WATCH_MS = 3000;

// Sixty ZPL labels, twenty of them byte for byte like another, and forty
// others; the utility takes as long as each label's delay_ms says, so runs
// end out of order.
function batchSettings() {
  return Array.from({ length: BATCH_SIZE }, (_, index) => {
    if (index < 60) {
      const parcel = index % 40;
      return { printer: "Warehouse_Zebra", data: `^XA^FDParcel ${parcel}^FS^XZ`, delay_ms: (parcel * 37) % 120 };
    }
    return { printer: `Desk_${index % 3}`, data: `PNG label ${index}`, delay_ms: (index * 53) % 120 };
  });
}

const quoted = (settings) => `"${JSON.stringify(settings)}"`;

describe("client library in Firefox ESR on a public HTTPS page", () => {
  let scratch, server, counter, site, serviceAuthority, siteAuthority;
  const browsers = [];

  before(async () => {
    assert.ok(SERVER_BINARY && fs.existsSync(SERVER_BINARY), "LABELSERVER_BIN must name the built server");
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), "labelserver-firefox-"));
    const caDir = path.join(scratch, "authority");
    server = await LabelServer.start(SERVER_BINARY, path.join(scratch, "workdir"), caDir);
    serviceAuthority = path.join(caDir, "ca.pem");
    counter = await startRequestCounter(server, fs.readFileSync(serviceAuthority));
    const certificate = siteCertificate(path.join(scratch, "site"), SITE);
    siteAuthority = certificate.authority;
    site = await startPageServer({
      mounts: { "/client/": CLIENT_DIR, "/demo/": DEMO_DIR, "/": FIXTURE_DIR },
      host: SITE_ADDRESS,
      hostname: SITE,
      tls: { key: certificate.key, cert: certificate.cert },
    });
  });

  after(async () => {
    for (const browser of browsers) await browser.close();
    await site?.close();
    await counter?.close();
    await server?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  // The page's address is public to this browser, as a shop's is. With
  // `policies`, the machine's administrator policy is that object, and the
  // service's authority comes from its Certificates entry, as a package
  // installs it, rather than from the profile.
  async function publicFirefox({ policies } = {}) {
    const browser = await launchFirefox(scratch, {
      authorities: policies ? [siteAuthority] : [serviceAuthority, siteAuthority],
      policies: policies && { ...policies, Certificates: { Install: [serviceAuthority] } },
      prefs: {
        "network.dns.forceResolve": SITE_ADDRESS,
        "network.lna.address_space.public.override": `${SITE_ADDRESS}:${site.port}`,
      },
    });
    browsers.push(browser);
    return browser;
  }

  async function openShop(browser, query = "") {
    const page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const problems = [];
    page.on("pageerror", (error) => problems.push(`uncaught: ${error.message}`));
    await page.goto(`${site.origin}/${query}`);
    await page.waitForFunction(() => window.shop);
    return { page, problems };
  }

  // Puppeteer runs evaluated code as if the user had just acted on the page.
  const call = (page, options, method, ...args) =>
    page.evaluate((o, m, a) => window.shop.call(o, m, a), options, method, args);

  const permissionReads = (page) => page.evaluate(async () => {
    const states = {};
    for (const name of ["loopback-network", "local-network"]) {
      states[name] = (await navigator.permissions.query({ name })).state;
    }
    return states;
  });

  function forgetRuns() {
    for (const name of ["utility-runs.jsonl", "utility-ends.jsonl", "utility-control.json"]) {
      fs.rmSync(path.join(server.workdir, name), { force: true });
    }
  }

  describe("what Firefox shows a page", () => {
    test("its prompt unanswered: the permission reads prompt, a fetch and a script wait, nothing is sent", async () => {
      forgetRuns();
      server.utilityPrints(PRINTED);
      const requestsBefore = counter.requests();
      const { page, problems } = await openShop(await publicFirefox());
      try {
        const seen = await page.evaluate(async (url, watchMs) => {
          const seen = { changes: [] };
          const status = await navigator.permissions.query({ name: "loopback-network" });
          status.onchange = () => seen.changes.push(status.state);
          // One request alone: a fetch followed at once by a second request
          // fails at once while the second waits, which is not watched here.
          const fetched = fetch(`${url}/print?version=1&settings=%7B%7D&_=fetch`).then(
            () => "answered", (error) => `failed: ${error.message}`);
          seen.fetch = await Promise.race([fetched, new Promise((r) => setTimeout(() => r("waiting"), watchMs))]);
          return seen;
        }, counter.url, PROMPT_WATCH_MS);
        assert.deepEqual(seen, { changes: [], fetch: "waiting" });
        assert.deepEqual(await permissionReads(page), { "loopback-network": "prompt", "local-network": "prompt" });
        assert.equal(counter.requests(), requestsBefore);
        assert.deepEqual(server.utilityArguments(), []);
        assert.deepEqual(problems, []);
      } finally {
        await page.close();
      }
      const { page: scriptPage } = await openShop(await publicFirefox());
      try {
        const outcome = await scriptPage.evaluate((url, watchMs) => new Promise((resolve) => {
          const script = document.createElement("script");
          script.onload = () => resolve("load");
          script.onerror = () => resolve("error");
          setTimeout(() => resolve("waiting"), watchMs);
          script.src = `${url}/print?version=1&settings=%7B%7D&_=script`;
          document.head.append(script);
        }), counter.url, PROMPT_WATCH_MS);
        assert.equal(outcome, "waiting");
        assert.equal(counter.requests(), requestsBefore);
      } finally {
        await scriptPage.close();
      }
    });

    test("under the administrator's SkipDomains: the permission still reads prompt, yet a page load's request is answered", async () => {
      forgetRuns();
      server.utilityPrints(PRINTED);
      const browser = await publicFirefox({ policies: { LocalNetworkAccess: { SkipDomains: [SITE] } } });
      const { page } = await openShop(browser);
      try {
        assert.deepEqual(await permissionReads(page), { "loopback-network": "prompt", "local-network": "prompt" });
        // Fetched by a script of the page as it loads, no user's gesture.
        await page.evaluate((url) => {
          const script = document.createElement("script");
          script.textContent = `window.loaded = fetch(${JSON.stringify(`${url}/getprinters?version=1&_=load`)})` +
            ".then((r) => r.text(), (e) => 'failed: ' + e.message);";
          document.head.append(script);
        }, server.url);
        assert.match(await page.evaluate(() => window.loaded), /^callback_getprinters\(\{"srv_version":"1.5","status":"1"/);
      } finally {
        await page.close();
      }
    });

    test("once the site's permission is granted it reads granted", async () => {
      const browser = await publicFirefox();
      await browser.defaultBrowserContext().setPermission(site.origin,
        { permission: { name: "loopback-network" }, state: "granted" });
      const { page } = await openShop(browser);
      try {
        assert.equal((await permissionReads(page))["loopback-network"], "granted");
      } finally {
        await page.close();
      }
    });
  });

  describe("the library while the prompt is unanswered", () => {
    test("a call from a click is blocked, waiting for the user's answer, not timed out", async () => {
      forgetRuns();
      const requestsBefore = counter.requests();
      const { page, problems } = await openShop(await publicFirefox());
      try {
        const { error, ms } = await call(page, { url: counter.url, timeoutMs: PROMPT_WATCH_MS }, "print", { data: "x" });
        assert.equal(error?.kind, "blocked", JSON.stringify(error));
        assert.equal(error.permission, "prompt");
        assert.match(error.message, /waiting for the user's answer/);
        assert.ok(ms < WAIT_MS, `blocked after ${ms} ms`);
        assert.equal(counter.requests(), requestsBefore);
        assert.deepEqual(server.utilityArguments(), []);
        assert.deepEqual(problems, []);
      } finally {
        await page.close();
      }
    });
  });

  // Each way a site comes to be allowed in Firefox.
  const ALLOWED = [
    {
      how: "the site's permission",
      launch: async () => {
        const browser = await publicFirefox();
        await browser.defaultBrowserContext().setPermission(site.origin,
          { permission: { name: "loopback-network" }, state: "granted" });
        return browser;
      },
    },
    {
      how: "the administrator's SkipDomains in policies.json",
      launch: () => publicFirefox({ policies: { LocalNetworkAccess: { SkipDomains: [SITE] } } }),
    },
  ];

  for (const { how, launch } of ALLOWED) {
    describe(`once allowed through ${how}`, () => {
      let browser;
      before(async () => {
        browser = await launch();
      });

      test(`a batch of ${BATCH_SIZE} labels, twenty alike: every label printed once and told its own answer`, async (t) => {
        forgetRuns();
        server.utilityPrints(PRINTED);
        server.utilityIsControlled({ echo_run: true, sleep_as_settings_say: true });
        const { page, problems } = await openShop(browser);
        try {
          const settings = batchSettings();
          const options = { url: server.url, concurrency: BATCH_CONCURRENCY };
          const { value: outcomes, error, ms } = await call(page, options, "printBatch", settings);
          // Counted where the labels print, whatever the page was told.
          const runs = server.utilityArguments();
          const failed = outcomes?.filter((outcome) => !outcome.ok) ?? [];
          t.diagnostic(`${BATCH_SIZE} labels in ${Math.round(ms)} ms: ${runs.length} utility runs, ` +
            `${BATCH_SIZE - failed.length} reported ok, ${failed.length} not ` +
            `(${[...new Set(failed.map((outcome) => outcome.error?.kind))].join(", ")})`);
          assert.equal(error, undefined, JSON.stringify(error));
          assert.deepEqual(runs.map((args) => args[2]).sort(), settings.map(quoted).sort());
          assert.equal(outcomes.length, BATCH_SIZE);
          outcomes.forEach((outcome, index) => {
            assert.equal(outcome.ok, true, `label ${index}: ${JSON.stringify(outcome.error)}`);
            assert.equal(outcome.answer.status, "1");
            assert.deepEqual(outcome.answer.args, ["print", "1", quoted(settings[index])], `label ${index}`);
          });
          assert.equal(new Set(outcomes.map((outcome) => outcome.answer.run)).size, BATCH_SIZE,
            "labels alike got answers of one run");
          assert.deepEqual(problems, []);
        } finally {
          await page.close();
        }
      });
    });
  }

  test("under SkipDomains, calls made as the page loads go out and are answered", async () => {
    forgetRuns();
    server.utilityPrints('"printers":["Warehouse_Zebra"],"default":"Warehouse_Zebra"');
    const browser = await publicFirefox({ policies: { LocalNetworkAccess: { SkipDomains: [SITE] } } });
    const { page, problems } = await openShop(browser, `?atLoad=${encodeURIComponent(server.url)}`);
    try {
      const [printers, print, batch] = await page.evaluate(() => window.shop.atLoad);
      assert.equal(printers.error, undefined, JSON.stringify(printers.error));
      assert.deepEqual(printers.value.printers, ["Warehouse_Zebra"]);
      assert.equal(print.error, undefined, JSON.stringify(print.error));
      assert.equal(batch.error, undefined, JSON.stringify(batch.error));
      assert.equal(batch.value.length, 1);
      assert.equal(server.utilityArguments().length, 3);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
