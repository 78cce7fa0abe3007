// client/labelserver.js on a page where a real shop's page stands: an HTTPS
// site on the public internet (shop.example, which the browser resolves to a
// loopback address of its own that it is told to treat as public), calling
// the real server through the browser's local-network gate.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./browser.mjs";
import { homeTrusting, siteCertificate } from "./certificates.mjs";
import { freePort, LabelServer } from "./label_server.mjs";
import { startPageServer } from "./page_server.mjs";
import { startRequestCounter } from "./request_counter.mjs";
import { CLIENT_DIR, DEMO_DIR, FIXTURE_DIR } from "./paths.mjs";

const SERVER_BINARY = process.env.LABELSERVER_BIN;
const ALLOW_SITE = process.env.ALLOW_SITE_BIN;
const SITE = "shop.example";
const SITE_ADDRESS = "127.0.0.2";
const WAIT_MS = 60000;
const BATCH_SIZE = 50;
const BATCH_CONCURRENCY = 8;
const PRINTED = '"response":"Printed"';

// Labels 35 to 49 repeat the settings of labels 0 to 14; the utility takes
// as long as each label's delay_ms says, so runs end out of order.
function batchSettings() {
  return Array.from({ length: BATCH_SIZE }, (_, index) => {
    const parcel = index % 35;
    return { printer: "Warehouse_Zebra", data: `^XA^FDParcel ${parcel}^FS^XZ`, delay_ms: (parcel * 53) % 400 };
  });
}

function quoted(settings) {
  return `"${JSON.stringify(settings)}"`;
}

function mostAtOnce(spans) {
  const edges = spans.flatMap(({ started, ended }) => [[started, 1], [ended, -1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let now = 0;
  let most = 0;
  for (const [, step] of edges) most = Math.max(most, (now += step));
  return most;
}

describe("client library on a public HTTPS page", () => {
  let scratch, server, counter, site, home;
  const browsers = [];

  before(async () => {
    assert.ok(SERVER_BINARY && fs.existsSync(SERVER_BINARY), "LABELSERVER_BIN must name the built server");
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), "labelserver-client-"));
    const caDir = path.join(scratch, "authority");
    server = await LabelServer.start(SERVER_BINARY, path.join(scratch, "workdir"), caDir);
    counter = await startRequestCounter(server, fs.readFileSync(path.join(caDir, "ca.pem")));
    const certificate = siteCertificate(path.join(scratch, "site"), SITE);
    site = await startPageServer({
      mounts: { "/client/": CLIENT_DIR, "/demo/": DEMO_DIR, "/": FIXTURE_DIR },
      host: SITE_ADDRESS,
      hostname: SITE,
      tls: { key: certificate.key, cert: certificate.cert },
    });
    home = homeTrusting(path.join(scratch, "home"), caDir, certificate.authority);
  });

  after(async () => {
    for (const browser of browsers) await browser.close();
    await site?.close();
    await counter?.close();
    await server?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  // The page's address is public to this browser, as a shop's is.
  async function publicBrowser(launch = {}) {
    const browser = await launchBrowser(home, scratch, {
      ...launch,
      args: [
        `--host-resolver-rules=MAP ${SITE} ${SITE_ADDRESS}`,
        `--ip-address-space-overrides=${SITE_ADDRESS}:${site.port}=public`,
        ...(launch.args || []),
      ],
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

  const call = (page, options, method, ...args) =>
    page.evaluate(([o, m, a]) => window.shop.call(o, m, a), [options, method, args]);

  async function callOnClick(page, options, method, ...args) {
    // Not returned, so that evaluate() does not wait for the click.
    await page.evaluate(([o, m, a]) => {
      window.pending = window.shop.callOnClick(o, m, a);
    }, [options, method, args]);
    await page.click("#act");
    return page.evaluate(() => window.pending);
  }

  function forgetRuns() {
    for (const name of ["utility-runs.jsonl", "utility-ends.jsonl", "utility-control.json"]) {
      fs.rmSync(path.join(server.workdir, name), { force: true });
    }
  }

  describe("while the user has not allowed the site", () => {
    let browser;
    before(async () => {
      browser = await publicBrowser();
    });

    test("nothing is sent from page load, and a click meets the browser's refusal: blocked, nothing reached", async () => {
      forgetRuns();
      server.utilityPrints(PRINTED);
      const requestsBefore = counter.requests();
      const { page, problems } = await openShop(browser, `?atLoad=${encodeURIComponent(counter.url)}`);
      try {
        const options = { url: counter.url };
        assert.equal(await page.evaluate((o) => window.shop.permission(o), options), "prompt");
        for (const { error } of await page.evaluate(() => window.shop.atLoad)) {
          assert.equal(error?.kind, "blocked");
          assert.equal(error.permission, "prompt");
          assert.match(error.message, /from a click/);
        }
        // A headless browser answers its own prompt with a refusal, at once,
        // and reads "denied" from then on.
        for (const [method, ...args] of [["requestAccess"], ["print", { data: "x" }]]) {
          const { error, ms } = await callOnClick(page, options, method, ...args);
          assert.equal(error?.kind, "blocked", `${method} from a click`);
          assert.equal(error.permission, "denied");
          assert.match(error.message, /Site settings/);
          assert.ok(ms < 5000, `refused after ${ms} ms`);
        }
        assert.equal(counter.requests(), requestsBefore);
        assert.deepEqual(server.utilityArguments(), []);
        assert.deepEqual(problems, []);
      } finally {
        await page.close();
      }
    });

    test("the demo page waits for a click on Connect, then says what the browser did", async () => {
      forgetRuns();
      const requestsBefore = counter.requests();
      // A browser of its own: the refusal above is remembered for the site.
      const page = await (await publicBrowser()).newPage();
      page.setDefaultTimeout(WAIT_MS);
      try {
        await page.goto(`${site.origin}/demo/?service=${encodeURIComponent(counter.url)}`);
        await page.locator("#connect").waitFor({ state: "visible" });
        assert.equal(await page.locator("#welcome").textContent(), "Not asked yet: click Connect.");
        assert.ok(await page.locator("#error").isHidden());
        assert.equal(counter.requests(), requestsBefore);
        await page.click("#connect");
        await page.locator("#error").waitFor({ state: "visible" });
        assert.match(await page.locator("#error").textContent(), /^The browser blocks this page .*Site settings/);
        assert.equal(counter.requests(), requestsBefore);
        assert.deepEqual(server.utilityArguments(), []);
      } finally {
        await page.close();
      }
    });

    test("a site the user blocked: blocked, with how to allow it again", async () => {
      forgetRuns();
      const requestsBefore = counter.requests();
      const { page } = await openShop(browser);
      const cdp = await page.context().newCDPSession(page);
      try {
        await cdp.send("Browser.setPermission",
          { permission: { name: "loopback-network" }, setting: "denied", origin: site.origin });
        const options = { url: counter.url };
        assert.equal(await page.evaluate((o) => window.shop.permission(o), options), "denied");
        for (const outcome of [await call(page, options, "print", { data: "x" }),
          await callOnClick(page, options, "print", { data: "x" })]) {
          assert.equal(outcome.error?.kind, "blocked");
          assert.equal(outcome.error.permission, "denied");
          assert.match(outcome.error.message, /Site settings/);
        }
        assert.equal(counter.requests(), requestsBefore);
        assert.deepEqual(server.utilityArguments(), []);
      } finally {
        await cdp.send("Browser.resetPermissions");
        await page.close();
      }
    });
  });

  // Each way a site comes to be allowed; a row may bring its own browser
  // launch (a managed policy folder, say) and need no grant.
  // Chromium in a mount namespace of its own, whose /etc/chromium holds what
  // labelserver-allow-site wrote into a folder of the test's, beside the
  // machine's other files there: the machine's /etc is never touched.
  function managedPolicyLaunch() {
    assert.ok(ALLOW_SITE && fs.existsSync(ALLOW_SITE), "ALLOW_SITE_BIN must name labelserver-allow-site");
    const root = fs.mkdtempSync(path.join(scratch, "policy-root-"));
    execFileSync(ALLOW_SITE, ["add", site.origin], { env: { ...process.env, LABELSERVER_POLICY_ROOT: root } });
    const etc = path.join(root, "etc", "chromium");
    for (const name of fs.readdirSync("/etc/chromium")) {
      if (name !== "policies") fs.cpSync(path.join("/etc/chromium", name), path.join(etc, name), { recursive: true });
    }
    const wrapper = path.join(root, "chromium-with-policy");
    const asRoot = process.getuid?.() === 0;
    fs.writeFileSync(wrapper, [
      "#!/bin/sh",
      `exec unshare --mount ${asRoot ? "" : "--map-root-user "}sh -c ` +
        `'mount --bind "$0" /etc/chromium && exec /usr/bin/chromium "$@"' '${etc}' "$@"`,
      "",
    ].join("\n"), { mode: 0o755 });
    return { executablePath: wrapper };
  }

  const GRANTS = [
    {
      how: "the browser's permission",
      grant: (browser) => browser.grantPermissions(["local-network-access"], { origin: site.origin }),
    },
    {
      how: "the browser's loopback-network setting",
      // The browser drops the setting when the session that made it ends, so
      // its page stays open. (Setting "local-network-access" the same way
      // reads "granted" but lets no request through in this Chromium.)
      grant: async (browser) => {
        const cdp = await browser.newCDPSession(await browser.newPage());
        await cdp.send("Browser.setPermission",
          { permission: { name: "loopback-network" }, setting: "granted", origin: site.origin });
      },
    },
    {
      how: "a managed policy written by labelserver-allow-site",
      launch: managedPolicyLaunch,
    },
  ];

  for (const { how, launch, grant } of GRANTS) {
    describe(`once allowed through ${how}`, () => {
      let browser;
      before(async () => {
        browser = await publicBrowser(launch?.());
        await grant?.(browser);
      });

      test(`a batch of ${BATCH_SIZE} labels, some alike, ending out of order: one run and its own answer each`, async (t) => {
        forgetRuns();
        server.utilityPrints(PRINTED);
        server.utilityIsControlled({ echo_run: true, sleep_as_settings_say: true });
        const { page, problems } = await openShop(browser);
        const printUrls = [];
        page.on("request", (request) => {
          if (new URL(request.url()).pathname === "/print") printUrls.push(request.url());
        });
        try {
          const options = { url: server.url, concurrency: BATCH_CONCURRENCY };
          assert.equal(await page.evaluate((o) => window.shop.permission(o), options), "granted");
          const settings = batchSettings();
          const { value: outcomes, error, ms } = await call(page, options, "printBatch", settings);
          assert.equal(error, undefined);
          assert.equal(outcomes.length, BATCH_SIZE);
          outcomes.forEach((outcome, index) => {
            assert.equal(outcome.ok, true, `label ${index}: ${JSON.stringify(outcome.error)}`);
            assert.equal(outcome.answer.status, "1");
            assert.equal(outcome.answer.response, "Printed");
            assert.deepEqual(outcome.answer.args, ["print", "1", quoted(settings[index])], `label ${index}`);
          });

          const runs = server.utilityArguments();
          assert.equal(runs.length, BATCH_SIZE);
          assert.deepEqual(runs.map((args) => args[2]).sort(), settings.map(quoted).sort());
          const runIds = outcomes.map((outcome) => outcome.answer.run);
          assert.equal(new Set(runIds).size, BATCH_SIZE, "labels alike got answers of one run");
          assert.equal(new Set(printUrls).size, BATCH_SIZE);

          const ends = server.utilityEnds();
          const endRank = new Map(ends.sort((a, b) => a.ended - b.ended).map((end, rank) => [end.id, rank]));
          const ranks = runIds.map((id) => endRank.get(id));
          assert.ok(ranks.some((rank, index) => index > 0 && rank < ranks[index - 1]), "runs ended in label order");
          const atOnce = mostAtOnce(ends);
          assert.ok(atOnce <= BATCH_CONCURRENCY, `${atOnce} runs at once`);
          assert.ok(atOnce > 1, "the batch ran one label at a time");
          assert.deepEqual(problems, []);
          t.diagnostic(`${BATCH_SIZE} labels in ${Math.round(ms)} ms, ${runs.length} utility runs, ` +
            `${atOnce} at once at most (concurrency ${BATCH_CONCURRENCY})`);
        } finally {
          await page.close();
        }
      });

      test("two copies of the library on one page each get their own answers", async () => {
        forgetRuns();
        server.utilityPrints(PRINTED);
        server.utilityIsControlled({ echo_run: true, sleep_as_settings_say: true });
        const { page, problems } = await openShop(browser);
        try {
          // The first copy's answer comes last, so a copy that took the
          // other's answer, or lost its own callbacks, shows.
          const answers = await page.evaluate(async (url) => {
            const [first, second] = await Promise.all([
              window.shop.call({ url }, "print", [{ copy: 1, delay_ms: 300 }]),
              window.shop.secondCopy({ url }, { copy: 2, delay_ms: 0 }),
            ]);
            return [first.value, second];
          }, server.url);
          assert.deepEqual(answers.map((answer) => answer?.args?.[2]),
            [quoted({ copy: 1, delay_ms: 300 }), quoted({ copy: 2, delay_ms: 0 })]);
          assert.deepEqual(problems, []);
        } finally {
          await page.close();
        }
      });
    });
  }

  describe("what a page is told when a call goes wrong", () => {
    let browser, downUrl;
    before(async () => {
      browser = await publicBrowser();
      await GRANTS[0].grant(browser);
      downUrl = `https://127.0.0.1:${await freePort()}`;
    });

    const CASES = [
      {
        what: "the print utility fails",
        control: { status: 1 },
        call: ["print", { data: "x" }],
        expect: { kind: "failed", response: "Print failed" },
      },
      {
        what: "the print utility fails listing printers",
        control: { status: 1 },
        call: ["printers"],
        expect: { kind: "failed", response: "Printers failed" },
      },
      {
        what: "the service is not running",
        down: true,
        call: ["print", { data: "x" }],
        expect: { kind: "unreachable", permission: "granted" },
      },
      {
        what: "a print gets no answer in time, sent once (no retries)",
        control: { sleep: 2 },
        timeoutMs: 500,
        retries: 0,
        call: ["print", { data: "x" }],
        expect: { kind: "timeout", mayHavePrinted: true },
        ran: 1,
      },
      {
        what: "printer information gets no answer in time",
        control: { sleep: 2 },
        timeoutMs: 500,
        call: ["printerInfo", { printer: "x" }],
        expect: { kind: "timeout", mayHavePrinted: false },
        ran: 1,
      },
    ];

    for (const { what, control, down, timeoutMs, retries, call: [method, ...args], expect, ran } of CASES) {
      test(what, async () => {
        forgetRuns();
        server.utilityPrints(PRINTED);
        if (control) server.utilityIsControlled(control);
        const { page, problems } = await openShop(browser);
        try {
          const url = down ? downUrl : server.url;
          const { error } = await call(page, { url, ...(timeoutMs ? { timeoutMs } : {}), ...(retries === undefined ? {} : { retries }) },
            method, ...args);
          assert.ok(error, "the call succeeded");
          assert.equal(error.name, "LabelServerError");
          for (const [member, value] of Object.entries(expect)) assert.equal(error[member], value, member);
          assert.equal(error.serviceUrl, url);
          if (expect.kind === "unreachable") assert.ok(error.message.includes(`opening ${url}/ in a new tab`));
          if (expect.mayHavePrinted) assert.match(error.message, /may still have printed/);
          if (ran !== undefined) {
            // The late answer finds no one waiting and does no harm.
            await new Promise((resolve) => setTimeout(resolve, control.sleep * 1000 + 1500));
            assert.equal(server.utilityEnds().length, ran);
          }
          assert.deepEqual(problems, []);
        } finally {
          await page.close();
        }
      });
    }
  });

  describe("answers still run as scripts on a public page", () => {
    let browser;
    before(async () => {
      browser = await publicBrowser();
      await GRANTS[0].grant(browser);
    });

    const ENDPOINTS = [
      { path: "/getprinters", call: ["printers"], output: '"printers":["Warehouse_Zebra"],"default":"Warehouse_Zebra"' },
      { path: "/printerinfo", call: ["printerInfo", { printer: "Warehouse_Zebra" }], output: '"state":"idle"' },
      { path: "/print", call: ["print", { printer: "Warehouse_Zebra", data: "^XA^XZ" }], output: PRINTED },
    ];

    for (const { path: endpoint, call: [method, ...args], output } of ENDPOINTS) {
      test(endpoint, async () => {
        forgetRuns();
        server.utilityPrints(output);
        const { page, problems } = await openShop(browser);
        try {
          const answered = page.waitForResponse((response) => new URL(response.url()).pathname === endpoint);
          const requestsBefore = counter.requests();
          let { value, error } = await call(page, { url: counter.url }, method, ...args);
          assert.equal(counter.requests() - requestsBefore, 1);
          assert.equal(error, undefined, JSON.stringify(error));
          assert.equal(value.status, "1");
          if (endpoint === "/print") {
            // What the library adds to a print's answer.
            const { accepted, printed, replayed, key, ...envelope } = value;
            assert.deepEqual({ accepted, printed, replayed }, { accepted: true, printed: false, replayed: false });
            assert.match(key, /^[0-9a-f-]{36}$/);
            value = envelope;
          }
          assert.deepEqual(value, JSON.parse(`{"srv_version":"1.5","status":"1",${
            endpoint === "/getprinters" ? '"response":"Getting printers",' : ""}${output}}`));
          const headers = (await answered).headers();
          assert.equal(headers["x-content-type-options"], undefined);
          assert.equal(headers["content-type"], "text/plain; charset=utf-8");
          assert.equal(headers["access-control-allow-origin"], "*");
          assert.deepEqual(problems, []);
        } finally {
          await page.close();
        }
      });
    }
  });
});
