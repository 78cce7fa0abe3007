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
import { after, before, describe, test } from "node:test";
import { printBatchOf100, SITE, startPublicShop } from "./public_shop.mjs";

const SERVER_BINARY = process.env.LABELSERVER_BIN;
const WAIT_MS = 60000;
const BATCH_CONCURRENCY = 4;
const PRINTED = '"response":"Printed"';
// How long a request waiting on Firefox's unanswered prompt is watched: far
// longer than any answer of the service takes on loopback.
const PROMPT_WATCH_MS = 3000;
// The library tells a call the browser waits for the user after 3 s.
const PROMPT_PATIENCE_MS = 3000;
const SKIP_DOMAINS = { LocalNetworkAccess: { SkipDomains: [SITE] } };

describe("client library in Firefox ESR on a public HTTPS page", () => {
  let shop, server, counter, site;

  before(async () => {
    assert.ok(SERVER_BINARY && fs.existsSync(SERVER_BINARY), "LABELSERVER_BIN must name the built server");
    shop = await startPublicShop(SERVER_BINARY);
    ({ server, counter, site } = shop);
  });

  after(async () => {
    await shop?.close();
  });

  // The page's address is public to this browser, as a shop's is. With
  // `policies`, the machine's administrator policy is that object.
  const publicFirefox = ({ policies } = {}) => shop.publicBrowser({ browser: "firefox", policies });
  const openShop = (browser, query) => shop.openShop(browser, query);
  const forgetRuns = () => shop.forgetRuns();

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
      const browser = await publicFirefox({ policies: SKIP_DOMAINS });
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
    // With the object's default time-out of 30 s: the call is told within
    // moments, not after the time-out, and a batch's labels all at once.
    const CALLS = [
      { what: "a print", method: "print", args: [{ data: "x" }] },
      { what: "requestAccess()", method: "requestAccess", args: [] },
      { what: "a batch of five", method: "printBatch", args: [Array.from({ length: 5 }, (_, i) => ({ data: `${i}` }))] },
    ];
    for (const { what, method, args } of CALLS) {
      test(`${what} from a click is blocked, waiting for the user's answer, not timed out, and sends nothing that prints`, async () => {
        forgetRuns();
        const requestsBefore = counter.requests();
        const { page, problems } = await openShop(await publicFirefox());
        try {
          const { value, error, ms } = await call(page, { url: counter.url }, method, ...args);
          const errors = method === "printBatch" ? value.map((outcome) => outcome.error) : [error];
          for (const each of errors) {
            assert.equal(each?.kind, "blocked", JSON.stringify(each));
            assert.equal(each.permission, "prompt");
            assert.equal(each.waitingForUser, true);
            assert.match(each.message, /waiting for the user's answer/);
            if (method !== "requestAccess") assert.equal(each.mayHavePrinted, false);
          }
          assert.ok(ms >= PROMPT_PATIENCE_MS - 100 && ms < PROMPT_PATIENCE_MS + 3000, `blocked after ${ms} ms`);
          assert.equal(counter.requests(), requestsBefore);
          assert.deepEqual(server.utilityArguments(), []);
          assert.deepEqual(problems, []);
        } finally {
          await page.close();
        }
      });
    }
  });

  // Each way a site comes to be allowed in Firefox. (The batch once the
  // site's permission is granted is client_outcomes.test.mjs's, run in
  // Firefox as browser_client_outcomes_firefox.)
  const ALLOWED = [
    {
      how: "the administrator's SkipDomains in policies.json",
      launch: () => publicFirefox({ policies: SKIP_DOMAINS }),
    },
  ];

  for (const { how, launch } of ALLOWED) {
    describe(`once allowed through ${how}`, () => {
      let browser;
      before(async () => {
        browser = await launch();
      });

      test("a batch of 100 labels, twenty alike, four printers: every label printed once and told its own answer, one at a time", async (t) => {
        forgetRuns();
        server.utilityPrints(PRINTED);
        const { page, problems } = await openShop(browser);
        try {
          const { atOnce } = await printBatchOf100(t, shop, page, BATCH_CONCURRENCY);
          assert.equal(atOnce, 1);
          assert.deepEqual(problems, []);
        } finally {
          await page.close();
        }
      });

      test("a page's first call that runs longer than the library waits on a prompt ends with its answer", async () => {
        forgetRuns();
        server.utilityPrints(PRINTED);
        server.utilityIsControlled({ sleep: (PROMPT_PATIENCE_MS + 2000) / 1000 });
        const { page, problems } = await openShop(browser);
        try {
          assert.equal(await page.evaluate((o) => window.shop.permission(o), { url: server.url }), "prompt");
          const { value, error } = await call(page, { url: server.url }, "print", { data: "slow" });
          assert.equal(error, undefined, JSON.stringify(error));
          assert.equal(value.accepted, true);
          assert.equal(server.utilityArguments().length, 1);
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
    const browser = await publicFirefox({ policies: SKIP_DOMAINS });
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
