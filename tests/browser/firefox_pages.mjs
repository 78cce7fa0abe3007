// Firefox, driven by puppeteer, behind the few Playwright calls the tests
// shared by both browsers make, so one test file runs in either.
import { launchFirefox } from "./firefox.mjs";

function isShown(selector) {
  const element = document.querySelector(selector);
  return !!element && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
}

function locator(page, selector) {
  const read = (reader) => page.$eval(selector, reader);
  return {
    textContent: () => read((element) => element.textContent),
    inputValue: () => read((element) => element.value),
    isDisabled: () => read((element) => element.disabled),
    isVisible: () => page.evaluate(isShown, selector),
    isHidden: async () => !(await page.evaluate(isShown, selector)),
    allTextContents: () => page.$$eval(selector, (elements) => elements.map((element) => element.textContent)),
    waitFor: async ({ state = "visible" } = {}) => {
      await page.waitForSelector(selector, state === "visible" ? { visible: true } : { hidden: true });
    },
  };
}

function wrapPage(page) {
  return {
    setDefaultTimeout: (ms) => page.setDefaultTimeout(ms),
    on: (event, listener) => page.on(event, listener),
    goto: (url) => page.goto(url),
    waitForFunction: (fn) => page.waitForFunction(fn),
    locator: (selector) => locator(page, selector),
    click: (selector) => page.click(selector),
    selectOption: (selector, value) => page.select(selector, value),
    // As a user's typing ends: the value set, then one input event.
    fill: (selector, text) => page.$eval(selector, (element, value) => {
      element.value = value;
      element.dispatchEvent(new Event("input", { bubbles: true }));
    }, text),
    screenshot: (options) => page.screenshot(options),
    close: () => page.close(),
  };
}

export async function launchFirefoxContext(scratch, { authorities }) {
  const browser = await launchFirefox(scratch, { authorities });
  return {
    newPage: async () => wrapPage(await browser.newPage()),
    close: () => browser.close(),
  };
}
