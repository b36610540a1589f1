// Page helpers the end-to-end files share: finding elements, reading texts,
// running code in the page and saving screenshots to build/e2e-shots/.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, waitFor } from './harness.js';

export const shotsDir = path.join(buildDir, 'e2e-shots');

/**
 * Helpers bound to a driver. `getDriver` is asked on every use because the
 * files assign their driver in `before`. `settleMs` is how long `shoot` lets
 * transitions and images settle before the screenshot.
 */
export function pageTools(getDriver, { settleMs = 0 } = {}) {
  const css = (selector) => getDriver().findElement(By.css(selector));
  // Read in one script: toasts come and go between a find and a read.
  const texts = (selector) =>
    getDriver().executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());', selector);
  // The first match's text, undefined while there is none (safe inside waitFor).
  const text = async (selector) => (await texts(selector))[0];
  // `scope` is an xpath prefix that narrows the search, e.g. "//div[@class='pc-tabs']".
  const buttonNamed = (label, scope = '') =>
    getDriver().findElement(By.xpath(`${scope}//button[normalize-space(.)='${label}']`));
  /** Runs `body` (an async function body with `a` = the automation object and `args`) in the page. */
  const page = async (body, ...args) => {
    const r = await getDriver().executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const a = window.__orvaAutomation;
       const args = Array.from(arguments).slice(0, -1);
       (async () => { ${body} })().then((v) => done({ v }), (e) => done({ failed: String((e && e.stack) || e) }));`,
      ...args,
    );
    assert.equal(r.failed, undefined, r.failed);
    return r.v;
  };
  // One host command from the page; resolves to { ok } or { err }, never rejects.
  const call = (command, args = {}) =>
    getDriver().executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__orvaAutomation.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
      command,
      args,
    );
  const shoot = async (name) => {
    const driver = getDriver();
    if (settleMs > 0) await driver.sleep(settleMs);
    // The picture is the web view's last painted frame: wait for two frames so
    // that it shows the state the test has just waited for (at most 1 s).
    await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      setTimeout(done, 1000);
      requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
    fs.mkdirSync(shotsDir, { recursive: true });
    fs.writeFileSync(path.join(shotsDir, name), Buffer.from(await driver.takeScreenshot(), 'base64'));
  };
  // Waits for a toast that `test` accepts; one toast shows at a time, so every
  // toast seen on the way is kept and named when the wait gives up.
  const seenToasts = new Set();
  const waitToast = (test, ms, what) =>
    waitFor(
      async () => {
        const now = await texts('.toast-msg');
        now.forEach((t) => seenToasts.add(t));
        return now.some(test);
      },
      ms,
      `the toast ${what}`,
    ).catch((e) => {
      throw new Error(`${e.message}; toasts seen: ${[...seenToasts].join(' | ')}`);
    });
  return { css, texts, text, buttonNamed, page, call, shoot, waitToast };
}

/**
 * Returns `inPage(body, ...args)`, which runs `body` (an async function body
 * with `args`) in the page and resolves to { value } or { error }. The body
 * sees `projects` and `invoke` from the automation object, `frames(n)` (waits
 * n animation frames) and `withLongestPause(work)` (runs `work()` and answers
 * { ms, longest, value }: its time and the page's longest pause between
 * frames meanwhile, counted until the frames after it). `prelude` is page
 * code run first (more names for the body).
 */
export function pageRunner(driver, prelude = '') {
  return (body, ...args) =>
    driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      const { projects, invoke } = window.__orvaAutomation;
      const frames = (n = 2) => new Promise((r) => { const step = () => (--n <= 0 ? r() : requestAnimationFrame(step)); requestAnimationFrame(step); });
      const withLongestPause = async (work) => {
        let last = performance.now();
        let longest = 0;
        let running = true;
        const tick = () => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
          if (running) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        const t = performance.now();
        const value = await work();
        const ms = performance.now() - t;
        running = false;
        await frames();
        return { ms, longest, value };
      };
      ${prelude}
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
        (value) => done({ value }),
        (e) => done({ error: String(e && e.message ? e.message : e) }),
      );
      `,
      ...args,
    );
}

/** From the cover (Enter leaves it) to one tab of the settings centre, e.g. "api". */
export async function openSettingsTab(driver, tab) {
  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 8000);
  await driver.findElement(By.css('.lv-settings')).click();
  await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
  await driver.findElement(By.css(`#st-tab-${tab}`)).click();
}

/**
 * In the settings centre's API tab: imports the next file the dialog answers
 * as the site `name` (id `id`), switches it on and saves `address` as its
 * "baseUrl" input with Enter.
 */
export async function importSiteWithAddress(driver, { id, name, address }) {
  const { css, texts, buttonNamed } = pageTools(() => driver);
  const toast = (prefix) => waitFor(async () => (await texts('.toast-msg')).find((t) => t.startsWith(prefix)), 15000, `a toast starting ${prefix}`);
  await buttonNamed('导入自定义站点').click();
  await toast(`站点「${name}」已导入`);
  await driver.wait(until.elementLocated(By.css(`[data-site-id="${id}"].sel`)), 5000);
  await css('.dt-actions .switch input').click();
  await driver.wait(async () => (await texts('.dt-actions .switch span'))[0] === '已启用', 5000);
  const input = await driver.wait(until.elementIsEnabled(css(`#in-${id}-baseUrl`)), 5000);
  await input.sendKeys(address, Key.ENTER);
  await toast(`已保存「${name}」站点配置`);
}
