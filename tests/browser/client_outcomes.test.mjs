// What the client library tells a shop's page about each call, on a public
// HTTPS page that the user has allowed to reach the real server: the
// outcomes a program acts on (busy, too large, refused by the page's own
// policy), time-outs of waiting prints, print keys and their retries, bytes
// as labels, batches with progress, a stop and the service's share of one
// connection, the classic-script build, and a page that calls the service
// by hand beside the library. In Chromium, and with LABELSERVER_BROWSER=firefox
// in Firefox ESR, where the library has one request at a time under way.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { BROWSER } from "./browser.mjs";
import { BATCH_OF_100, mostAtOnce, printBatchOf100, startPublicShop, until } from "./public_shop.mjs";
import { REPO } from "./paths.mjs";

const SERVER_BINARY = process.env.LABELSERVER_BIN;
const PRINTED = '"response":"Printed"';
// What the service holds for one connection: its runs, and 16 waiting.
const SERVER_RUNS = 32;
const CONNECTION_WAITING = 16;
const FIREFOX = BROWSER === "firefox";
// The most of a page's calls the library has under way at once to one service.
const PAGE_AT_ONCE = FIREFOX ? 1 : CONNECTION_WAITING;
const BATCH_CONCURRENCY = 4;
const settled = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page's script of the README's minimal page, calling `serviceUrl`.
function readmeMinimalPageScript(serviceUrl) {
  const readme = fs.readFileSync(path.join(REPO, "README.md"), "utf8");
  const section = readme.slice(readme.indexOf("A minimal page without the library"));
  const block = section.slice(section.indexOf("```html"), section.indexOf("```", section.indexOf("```html") + 7));
  const script = block.slice(block.indexOf("<script>") + 8, block.lastIndexOf("</script>"));
  assert.ok(script.includes('const service = "https://127.0.0.1:8443";'), "the README's minimal page changed shape");
  return script.replace('"https://127.0.0.1:8443"', JSON.stringify(serviceUrl)).replace("alert(", "console.error(");
}

describe("what the client library tells a shop's page", () => {
  let shop, browser;

  before(async () => {
    assert.ok(SERVER_BINARY && fs.existsSync(SERVER_BINARY), "LABELSERVER_BIN must name the built server");
    shop = await startPublicShop(SERVER_BINARY);
    browser = await shop.allowedBrowser();
  });

  after(async () => {
    await shop?.close();
  });

  // `expected`: what the browser itself reports as the page's errors.
  async function withShop(file, body, expected = /^$/) {
    shop.forgetRuns();
    shop.server.utilityPrints(PRINTED);
    const { page, problems } = await shop.open(browser, file);
    try {
      if (file === "" || file === "csp.html") await page.waitForFunction(() => window.shop);
      await body(page);
      assert.deepEqual(problems.filter((problem) => !expected.test(problem)), []);
    } finally {
      await page.close();
    }
  }

  const call = (page, options, method, ...args) =>
    page.evaluate(([o, m, a]) => window.shop.call(o, m, a), [options, method, args]);

  // Firefox's parallel requests to the service break one another (its
  // local-network check), so a page cannot hold the connection's share there,
  // and the library, one call at a time, never uses it up: the line of a
  // service full of other clients' calls gives a newcomer's connection a
  // place (the line takes turns between connections).
  test("a call the service turns away is busy, ran nothing and may be made again; a utility's refusal is failed",
    { skip: FIREFOX && "Firefox: a page cannot hold the connection's share, and the library never fills it" }, async () => {
    await withShop("", async (page) => {
      shop.server.utilityIsControlled({ sleep: 3 });
      const url = shop.server.url;
      // The page's own calls, by hand, take every run and the connection's
      // whole line, so the library's calls on that connection are turned away.
      const held = SERVER_RUNS + CONNECTION_WAITING;
      await page.evaluate(([service, count]) => {
        window.held = Promise.all(Array.from({ length: count }, (_, index) =>
          fetch(`${service}/print?version=1&settings=${encodeURIComponent(JSON.stringify({ held: index }))}`,
            { credentials: "omit" }).then((reply) => reply.text())));
      }, [url, held]);
      try {
        await until("the held runs", () => shop.server.utilityArguments().length === SERVER_RUNS);
        await settled(300);
        for (const [method, ...args] of [["print", { data: "x" }], ["printers"], ["printerInfo", { printer: "x" }]]) {
          const { error } = await call(page, { url }, method, ...args);
          assert.equal(error?.kind, "busy", `${method}: ${JSON.stringify(error)}`);
          assert.equal(error.notRun, "busy");
          assert.equal(error.mayHavePrinted, false);
          assert.match(error.message, /without running it.*may be made again/);
        }
      } finally {
        // The next test finds the service idle.
        await page.evaluate(() => window.held);
      }
      assert.equal(shop.server.utilityArguments().length, held, "a turned-away call ran");

      shop.server.utilityIsControlled({ status: 1 });
      const { error } = await call(page, { url }, "print", { data: "x" });
      assert.equal(error?.kind, "failed");
      assert.equal(error.notRun, undefined);
      assert.equal(error.response, "Print failed");
    });
  });

  test("a label over the service's request limit is too_large, and nothing is sent", async () => {
    await withShop("", async (page) => {
      const requestsBefore = shop.counter.requests();
      const { error } = await call(page, { url: shop.counter.url }, "print", { data: "Z".repeat(1100 * 1000) });
      assert.equal(error?.kind, "too_large", JSON.stringify(error));
      assert.equal(error.limit, 1 << 20);
      assert.ok(error.length > error.limit);
      assert.equal(error.mayHavePrinted, false);
      assert.equal(shop.counter.requests(), requestsBefore);
      assert.deepEqual(shop.server.utilityArguments(), []);
    });
  });

  test("a page whose Content-Security-Policy leaves the service out is told so, and nothing is sent", async () => {
    await withShop("csp.html", async (page) => {
      const requestsBefore = shop.counter.requests();
      const { error, ms } = await call(page, { url: shop.counter.url }, "print", { data: "x" });
      assert.equal(error?.kind, "unreachable", JSON.stringify(error));
      assert.equal(error.reason, "content-security-policy");
      assert.match(error.message, new RegExp(`add ${shop.counter.url.replace(/[.:/]/g, "\\$&")} to its connect-src`));
      assert.equal(error.mayHavePrinted, false);
      assert.ok(ms < 2000, `told after ${ms} ms: a refusal by the page's policy is not retried`);
      assert.equal(shop.counter.requests(), requestsBefore);
      // Firefox reports the refusal among the page's errors.
    }, /^uncaught: Content-Security-Policy: .*connect-src/);
  });

  test("a waiting print's time-out is its wait_seconds and the object's time-out on top", async () => {
    await withShop("", async (page) => {
      // The utility answers after 2 s, within wait_seconds; the object's 1 s
      // alone would have given up.
      shop.server.utilityIsControlled({ sleep: 2 });
      const { value, error } = await call(page, { url: shop.server.url, timeoutMs: 1000, retries: 0 }, "print",
        { data: "x", wait: true, wait_seconds: 2 });
      assert.equal(error, undefined, JSON.stringify(error));
      assert.equal(value.accepted, true);
      assert.equal(shop.server.utilityArguments().length, 1);
    });
  });

  test("label bytes as a Blob, an ArrayBuffer or a Uint8Array go as data_base64", async () => {
    await withShop("", async (page) => {
      // Every byte value, and more than one 32 KiB chunk of base64 work.
      const bytes = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...Array.from({ length: 256 }, (_, i) => i),
        ...Array(40000).fill(0)];
      const outcomes = await page.evaluate(async ([url, list]) => {
        const labels = new window.shop.LabelServer({ url });
        const array = new Uint8Array(list);
        const given = {
          blob: new Blob([array], { type: "image/png" }),
          arrayBuffer: array.buffer,
          uint8Array: array,
          // A view onto part of a larger buffer: only its own bytes go.
          subarray: new Uint8Array([1, 2, ...list, 3]).subarray(2, 2 + list.length),
        };
        const answers = {};
        for (const [name, data] of Object.entries(given)) {
          answers[name] = await labels.print({ format: "png", data, title: name }).then(() => "ok", (e) => e.message);
        }
        return answers;
      }, [shop.server.url, bytes]);
      assert.deepEqual(outcomes, { blob: "ok", arrayBuffer: "ok", uint8Array: "ok", subarray: "ok" });
      const expected = Buffer.from(bytes).toString("base64");
      for (const [, , settings] of shop.server.utilityArguments()) {
        const sent = JSON.parse(settings.slice(1, -1));
        assert.equal(sent.data, undefined);
        assert.equal(sent.data_base64, expected, sent.title);
        assert.equal(sent.format, "png");
      }
      assert.equal(shop.server.utilityArguments().length, 4);
    });
  });

  test(`a batch of ${BATCH_OF_100} labels, twenty alike, for four printers: each printed once and told its own answer`, async (t) => {
    await withShop("", async (page) => {
      const { atOnce } = await printBatchOf100(t, shop, page, BATCH_CONCURRENCY);
      assert.ok(atOnce <= Math.min(BATCH_CONCURRENCY, PAGE_AT_ONCE), `${atOnce} runs at once`);
      if (!FIREFOX) assert.ok(atOnce > 1, "the batch ran one label at a time");
    });
  });

  test("a batch tells its progress, and never has more under way than the service holds for one connection", async () => {
    await withShop("", async (page) => {
      shop.server.utilityIsControlled({ sleep: 0.4 });
      const total = 40;
      const { outcomes, progress } = await page.evaluate(async ([url, count]) => {
        const labels = new window.shop.LabelServer({ url, concurrency: 64 });
        const progress = [];
        const outcomes = await labels.printBatch(Array.from({ length: count }, (_, i) => ({ data: `label ${i}` })),
          { onProgress: ({ done, total, index, outcome }) => progress.push({ done, total, index, ok: outcome.ok }) });
        return { outcomes: outcomes.map((o) => o.ok), progress };
      }, [shop.server.url, total]);
      assert.deepEqual(outcomes, Array(total).fill(true));
      assert.deepEqual(progress.map((p) => p.done), Array.from({ length: total }, (_, i) => i + 1));
      assert.ok(progress.every((p) => p.total === total && p.ok));
      assert.deepEqual(progress.map((p) => p.index).sort((a, b) => a - b), [...Array(total).keys()]);
      const atOnce = mostAtOnce(shop.server.utilityEnds());
      assert.ok(atOnce <= PAGE_AT_ONCE, `${atOnce} runs at once`);
      if (!FIREFOX) assert.ok(atOnce > 4, `${atOnce} runs at once: the batch did not use its concurrency`);
    });
  });

  test("a batch stopped part-way sends no more labels; those under way finish and say so", async () => {
    await withShop("", async (page) => {
      shop.server.utilityIsControlled({ sleep: 0.3 });
      const outcomes = await page.evaluate(async (url) => {
        const labels = new window.shop.LabelServer({ url, concurrency: 2 });
        const stop = new AbortController();
        const outcomes = await labels.printBatch(Array.from({ length: 30 }, (_, i) => ({ data: `label ${i}` })), {
          signal: stop.signal,
          onProgress: ({ done }) => done === 4 && stop.abort(),
        });
        return outcomes.map((o) => (o.ok ? "ok" : `${o.error.kind} ${o.error.mayHavePrinted}`));
      }, shop.server.url);
      await settled(1000);
      const printed = outcomes.filter((o) => o === "ok").length;
      assert.ok(printed >= 4 && printed <= 6, `${printed} printed`);
      assert.equal(outcomes.filter((o) => o === "aborted false").length, 30 - printed, outcomes.join());
      assert.equal(shop.server.utilityArguments().length, printed, "a label stopped before it was sent ran");
    });
  });

  // Print keys: the service answers a key it has seen from that key's run.
  test("a print whose answer comes after its time-out is sent again with its key: printed once, reported once", async () => {
    await withShop("", async (page) => {
      shop.server.utilityIsControlled({ sleep: 2 });
      const { value, error } = await call(page, { url: shop.server.url, timeoutMs: 1200, retries: 2 }, "print",
        { data: "x" });
      assert.equal(error, undefined, JSON.stringify(error));
      assert.equal(value.accepted, true);
      // The answer came to the retry, from the first try's run.
      assert.equal(value.replayed, true, "the answer was not the retry's");
      await settled(2500);
      assert.equal(shop.server.utilityArguments().length, 1, "the retry ran the utility again");
    });
  });

  test("a page's own key: the same label again is a replay, another label under it is refused", async () => {
    await withShop("", async (page) => {
      const url = shop.server.url;
      const outcomes = await page.evaluate(async (service) => {
        const labels = new window.shop.LabelServer({ url: service });
        const attempt = (settings) => labels.print(settings, { key: "order-1234/1" }).then(
          ({ replayed, key, printed }) => ({ replayed, key, printed }), (e) => window.shop.plain(e));
        return [await attempt({ data: "x" }), await attempt({ data: "x" }), await attempt({ data: "y" })];
      }, url);
      assert.deepEqual(outcomes[0], { replayed: false, key: "order-1234/1", printed: false });
      assert.deepEqual(outcomes[1], { replayed: true, key: "order-1234/1", printed: false });
      assert.equal(outcomes[2].kind, "failed");
      assert.equal(outcomes[2].notRun, "print_key_conflict");
      assert.equal(outcomes[2].mayHavePrinted, false);
      assert.equal(shop.server.utilityArguments().length, 1);
    });
  });

  test("a key the service would refuse is refused before sending", async () => {
    await withShop("", async (page) => {
      const requestsBefore = shop.counter.requests();
      for (const key of ["", "a b", "x".repeat(129), "ä"]) {
        const error = await page.evaluate(([url, k]) => new window.shop.LabelServer({ url }).print({ data: "x" }, { key: k })
          .then(() => null, (e) => window.shop.plain(e)), [shop.counter.url, key]);
        assert.equal(error?.kind, "failed", JSON.stringify(key));
        assert.equal(error.notRun, "bad_print_key");
      }
      assert.equal(shop.counter.requests(), requestsBefore);
    });
  });

  test("every printer's information in one call, and a job followed until it is final", async () => {
    await withShop("", async (page) => {
      shop.server.utilityPrints('"printers":["Front","Back"],"default":"Back","printer":"Front","state":"idle",' +
        '"accepting":true,"make_and_model":null,"location":null,"info":null,"jobs":0,' +
        '"job":{"id":5,"state":"completed","reasons":[],"pages":1}');
      const { all, followed } = await page.evaluate(async (url) => {
        const labels = new window.shop.LabelServer({ url });
        const all = await labels.allPrinterInfo();
        const followed = await labels.followJob("Back", 5, { intervalMs: 100 });
        return { all: { default: all.default, printers: all.printers.map((p) => [p.printer, p.ok, p.info?.state]) },
          followed };
      }, shop.server.url);
      assert.deepEqual(all, { default: "Back", printers: [["Front", true, "idle"], ["Back", true, "idle"]] });
      assert.deepEqual(followed, { id: 5, state: "completed", reasons: [], pages: 1, final: true, printed: true });
      // The two printers' information is asked for at once, in either order.
      assert.deepEqual(shop.server.utilityArguments().map((args) => args.join(" ")).sort(), [
        "printers 1",
        'printinfo 1 "{"printer":"Back","job":5}"',
        'printinfo 1 "{"printer":"Back"}"',
        'printinfo 1 "{"printer":"Front"}"',
      ]);
    });
  });

  test("the classic-script build sets one global that prints", async () => {
    await withShop("classic.html", async (page) => {
      await page.waitForFunction(() => window.classic);
      const outcome = await page.evaluate((url) => window.classic(url, { data: "classic" }), shop.server.url);
      assert.equal(outcome.answer?.accepted, true, JSON.stringify(outcome));
      assert.deepEqual(await page.evaluate(() => Object.keys(window.labelserver)), ["LabelServer", "LabelServerError"]);
      assert.equal(shop.server.utilityArguments().length, 1);
    });
  });

  test("the README's minimal page, calling by hand beside the library, gets its answers", async () => {
    await withShop("", async (page) => {
      shop.server.utilityPrints('"printers":["Front"],"default":"Front","response":"Printed","job":7');
      shop.server.utilityIsControlled({ echo_run: true, sleep_as_settings_say: true });
      const logged = [];
      page.on("console", (message) => logged.push(`${message.type()}: ${message.text()}`));
      // The library's call is under way all the while the page's own calls
      // set and answer their callback_* functions.
      await page.evaluate((url) => {
        window.libraryCall = window.shop.call({ url }, "print", [{ data: "library", delay_ms: 1500 }]);
      }, shop.server.url);
      await page.addScriptTag({ content: readmeMinimalPageScript(shop.server.url) });
      await until("the minimal page's print", () => logged.some((line) => line.startsWith("log: 1 Printed 7")));
      const { value, error } = await page.evaluate(() => window.libraryCall);
      assert.equal(error, undefined, JSON.stringify(error));
      assert.equal(value.args[2], `"${JSON.stringify({ data: "library", delay_ms: 1500 })}"`);
      assert.ok(logged.some((line) => line.startsWith("log: Welcome to the morvane label print server")), logged.join("\n"));
      assert.ok(!logged.some((line) => line.startsWith("error:")), logged.join("\n"));
      // The library's label ran once, whatever its tries.
      assert.equal(shop.server.utilityArguments().length, 3);
      // In Firefox the page's own requests, beside the library's on one
      // connection, may fail the library's first try (its local-network
      // check), which Firefox reports among the page's errors; the retry
      // with the print key gets the answer of the label's one run.
    }, FIREFOX ? /^uncaught: Cross-Origin Request Blocked: .*%22library%22.*CORS request did not succeed/ : undefined);
  });
});
