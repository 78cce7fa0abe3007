// The demo page in a real browser, served from its own origin, against the
// real server: what the page shows, and what the print utility received.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./browser.mjs";
import { homeTrusting } from "./certificates.mjs";
import { freePort, LabelServer } from "./label_server.mjs";
import { startPageServer } from "./page_server.mjs";

const SERVER_BINARY = process.env.LABELSERVER_BIN;
const OUTPUT_DIR = process.env.BROWSER_TEST_OUTPUT || path.join(os.tmpdir(), "labelserver-browser-output");
const WAIT_MS = 20000;

const PRINTERS_ANSWER = '"printers":["Front_Desk_Zebra","Warehouse_Zebra"],"default":"Front_Desk_Zebra"';
const PRINTERINFO_ANSWER = '"printer":"Warehouse_Zebra","state":"idle","accepting":true,"jobs":0';
const PRINT_ANSWER = '"response":"Printed","job":42';
// Each character here means something in a URL or a query string, or is not ASCII.
const LABEL = '^XA\n^FO20,20^FDParcel 7; & 100% +1 "Zoë" #a/b?c=d^FS\n^XZ';
const LABEL_SETTINGS = String.raw`"{"printer":"Warehouse_Zebra","data":"^XA\n^FO20,20^FDParcel 7; & 100% +1 \"Zoë\" #a/b?c=d^FS\n^XZ"}"`;

const UNREACHABLE_PREFIX = "The label print server at ";
const UNREACHABLE_SUFFIX = " cannot be reached. Check that it is running and that this browser trusts its " +
  "certificate: opening ";

describe("demo page", () => {
  let scratch, server, pageServer, browser;

  before(async () => {
    assert.ok(SERVER_BINARY && fs.existsSync(SERVER_BINARY), "LABELSERVER_BIN must name the built server");
    fs.mkdirSync(OUTPUT_DIR, { recursive: true });
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), "labelserver-browser-"));
    const caDir = path.join(scratch, "authority");
    server = await LabelServer.start(SERVER_BINARY, path.join(scratch, "workdir"), caDir);
    pageServer = await startPageServer();
    browser = await launchBrowser(homeTrusting(path.join(scratch, "home"), caDir), scratch);
  });

  after(async () => {
    await browser?.close();
    await pageServer?.close();
    await server?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  // A page that records what went wrong inside it, for the checks below.
  async function openDemo(serviceUrl) {
    const page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const problems = [];
    page.on("pageerror", (error) => problems.push(`uncaught: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(`console: ${message.text()}`);
    });
    await page.goto(`${pageServer.origin}/index.html?service=${encodeURIComponent(serviceUrl)}`);
    return { page, problems };
  }

  async function shownError(page) {
    return (await page.locator("#error").isVisible()) ? page.locator("#error").textContent() : null;
  }

  test("lists the printers, shows the chosen one's information and prints its label", async () => {
    server.utilityPrints(PRINTERS_ANSWER);
    const { page, problems } = await openDemo(server.url);
    try {
      await page.waitForFunction(() => !document.getElementById("printers").disabled ||
        !document.getElementById("error").hidden);
      assert.equal(await shownError(page), null);
      assert.deepEqual(await page.locator("#printers option").allTextContents(),
        ["Front_Desk_Zebra", "Warehouse_Zebra"]);
      assert.equal(await page.locator("#printers").inputValue(), "Front_Desk_Zebra");

      // Read across origins with fetch(), which only the cross-origin headers allow.
      await page.waitForFunction(() => !document.getElementById("welcome").classList.contains("muted") ||
        !document.getElementById("error").hidden);
      assert.equal(await page.locator("#welcome").textContent(),
        "Welcome to the morvane label print server version 1.5");

      server.utilityPrints(PRINTERINFO_ANSWER);
      await page.selectOption("#printers", "Warehouse_Zebra");
      await page.waitForFunction(() => document.querySelector("#printer-info dt") ||
        !document.getElementById("error").hidden);
      assert.equal(await shownError(page), null);
      assert.deepEqual(await page.locator("#printer-info dt").allTextContents(),
        ["printer", "state", "accepting", "jobs"]);
      assert.deepEqual(await page.locator("#printer-info dd").allTextContents(),
        ["Warehouse_Zebra", "idle", "true", "0"]);

      server.utilityPrints(PRINT_ANSWER);
      await page.fill("#label", LABEL);
      await page.click("#print-button");
      await page.waitForFunction(() => document.getElementById("print-status").dataset.status ||
        !document.getElementById("error").hidden);
      assert.equal(await shownError(page), null);
      assert.equal(await page.locator("#print-status").textContent(), "status 1: Printed, job 42");
      assert.equal(await page.locator("#answer").textContent(),
        'callback_print({\n  "srv_version": "1.5",\n  "status": "1",\n  "response": "Printed",\n  "job": 42\n})');

      assert.deepEqual(server.utilityArguments(), [
        ["printers", "1"],
        ["printinfo", "1", '"{"printer":"Warehouse_Zebra"}"'],
        ["print", "1", LABEL_SETTINGS],
      ]);
      assert.deepEqual(problems, []);
      await page.screenshot({ path: path.join(OUTPUT_DIR, "demo-page.png"), fullPage: true });
    } finally {
      await page.close();
    }
  });

  test("says clearly that the service cannot be reached when nothing listens", async () => {
    const downUrl = `https://127.0.0.1:${await freePort()}`;
    const { page } = await openDemo(downUrl);
    try {
      await page.locator("#error").waitFor({ state: "visible" });
      assert.equal(await page.locator("#error").textContent(),
        `${UNREACHABLE_PREFIX}${downUrl}${UNREACHABLE_SUFFIX}${downUrl}/ in a new tab shows which.`);
      assert.equal(await page.locator("#welcome").textContent(), "Not reachable.");
      assert.ok(await page.locator("#print-button").isDisabled());
      await page.screenshot({ path: path.join(OUTPUT_DIR, "demo-page-service-down.png"), fullPage: true });
    } finally {
      await page.close();
    }
  });

  test("says the same when the service's certificate comes from an authority the browser does not trust", async () => {
    const stranger = await LabelServer.start(SERVER_BINARY, path.join(scratch, "untrusted-workdir"),
      path.join(scratch, "untrusted-authority"));
    try {
      stranger.utilityPrints(PRINTERS_ANSWER);
      const { page } = await openDemo(stranger.url);
      try {
        await page.locator("#error").waitFor({ state: "visible" });
        assert.equal(await page.locator("#error").textContent(),
          `${UNREACHABLE_PREFIX}${stranger.url}${UNREACHABLE_SUFFIX}${stranger.url}/ in a new tab shows which.`);
        assert.ok(await page.locator("#printers").isDisabled());
        assert.deepEqual(stranger.utilityArguments(), []);
      } finally {
        await page.close();
      }
    } finally {
      await stranger.stop();
    }
  });
});
