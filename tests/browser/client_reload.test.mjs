// A shop's page reloaded in the middle of a batch, on a public HTTPS page the
// user has allowed: labels under way at the reload print without the page
// hearing of them, and the reloaded page sends the whole batch again under
// the same page keys. Each label prints once, and the second batch is told
// every label's own answer. In Chromium, and with LABELSERVER_BROWSER=firefox
// in Firefox ESR, where the library has one request at a time under way.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { BROWSER } from "./browser.mjs";
import { quoted, startPublicShop, until as waitUntil } from "./public_shop.mjs";

const SERVER_BINARY = process.env.LABELSERVER_BIN;
const PRINTED = '"response":"Printed"';
const LABELS = 50;
// Each run takes this long at the utility, so the reload finds some under way.
const RUN_MS = 300;
// The reload comes once this many labels have started printing: the middle
// of the batch in either browser.
const RELOAD_AFTER_STARTED = 20;
const WAIT_MS = 60000;

const until = (what, check) => waitUntil(what, check, WAIT_MS);

// The shop's orders, one label each, numbered from here.
const FIRST_ORDER = 1001;
// One label per order, every label's settings its own.
const labels = Array.from({ length: LABELS }, (_, index) =>
  ({ printer: "Warehouse_Zebra", data: `^XA^FDOrder ${FIRST_ORDER + index}^FS^XZ`, delay_ms: RUN_MS }));

describe("a shop's page reloaded in the middle of a batch", () => {
  let shop, browser;

  before(async () => {
    assert.ok(SERVER_BINARY && fs.existsSync(SERVER_BINARY), "LABELSERVER_BIN must name the built server");
    shop = await startPublicShop(SERVER_BINARY);
    browser = await shop.allowedBrowser();
  });

  after(async () => {
    await shop?.close();
  });

  test(`a batch of ${LABELS} with page keys, sent again after a reload part-way: each label printed once`, async (t) => {
    shop.forgetRuns();
    shop.server.utilityPrints(PRINTED);
    shop.server.utilityIsControlled({ echo_run: true, sleep_as_settings_say: true });
    const { page, problems } = await shop.openShop(browser);
    try {
      const startedAt = Date.now();
      // The first batch is left running; the reload ends it.
      await page.evaluate(([options, list, first]) => {
        window.firstBatch = window.shop.printOrders(options, list, first);
      }, [{ url: shop.server.url }, labels, FIRST_ORDER]);
      // A run that started less than half its time ago is still under way
      // when the reload comes a moment later.
      await until("labels under way part-way through the batch", () => {
        const started = shop.server.utilityRuns();
        const ended = new Set(shop.server.utilityEnds().map(({ id }) => id));
        return started.length >= RELOAD_AFTER_STARTED && started.some((run) =>
          !ended.has(run.id) && Date.now() / 1000 - run.started < RUN_MS / 2000);
      });
      const reloadAt = Date.now() / 1000;
      await page.reload();
      await page.waitForFunction(() => window.shop);
      const resentAt = Date.now() / 1000;
      const { value: outcomes, error } = await page.evaluate(([options, list, first]) =>
        window.shop.printOrders(options, list, first), [{ url: shop.server.url }, labels, FIRST_ORDER]);
      const ms = Date.now() - startedAt;

      const runs = shop.server.utilityEnds();
      const ranBefore = runs.filter(({ started }) => started < reloadAt);
      const underWay = ranBefore.filter(({ ended }) => ended > reloadAt);
      const told = outcomes ?? [];
      const replays = told.filter((outcome) => outcome.ok && outcome.answer.replayed);
      t.diagnostic(`${BROWSER}: ${LABELS} labels in ${ms} ms; ${shop.server.utilityArguments().length} utility runs, ` +
        `${ranBefore.length} started before the reload (${underWay.length} under way at it); the batch sent again: ` +
        `${told.filter((outcome) => outcome.ok).length} ok, ${replays.length} of them replays`);

      assert.equal(error, undefined, JSON.stringify(error));
      // The utility ran each label once, and none is still running.
      assert.equal(shop.server.utilityArguments().length, LABELS, "the utility's runs");
      assert.deepEqual(runs.map(({ args }) => args[2]).sort(), labels.map(quoted).sort());
      // The reload came in the middle of the batch, with prints under way.
      assert.ok(underWay.length >= 1, "no print was under way at the reload");
      assert.ok(ranBefore.length < LABELS, "the whole batch had started before the reload");

      // The batch sent again is told every label's own run's answer: a replay
      // for a label whose run the first page started, a run of its own for
      // the others.
      const runOf = new Map(runs.map((run) => [run.args[2], run]));
      assert.equal(outcomes.length, LABELS);
      outcomes.forEach((outcome, index) => {
        assert.equal(outcome.ok, true, `label ${index}: ${JSON.stringify(outcome.error)}`);
        const run = runOf.get(quoted(labels[index]));
        assert.equal(outcome.answer.run, run.id, `label ${index} was told another run's answer`);
        assert.equal(outcome.answer.key, `order-${FIRST_ORDER + index}/1`);
        assert.equal(outcome.answer.replayed, run.started < resentAt, `label ${index}: replayed`);
      });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
