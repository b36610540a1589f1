// Setting an API site up the way a user does: 设置 › API 接口, the preset
// site chosen in the list, switched on, its address, key and model id typed
// and saved with Enter. The settings dialog stays open for the caller.
import { By, Key, until } from 'selenium-webdriver';
import { waitFor } from './harness.js';

const readTexts = (driver, selector) =>
  driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());', selector);

/** Replaces a field's text as typing would (select all, then type). */
async function retype(field, value) {
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await field.sendKeys(value);
}

/**
 * Opens the settings from the launcher and sets the site `siteId` up with
 * `baseUrl`, `apiKey` and, when the site asks for one, the text model id.
 */
export async function setUpTextSiteInSettings(driver, { siteId, baseUrl, apiKey, modelId = '' }) {
  await driver.findElement(By.css('.launcher .lv-settings')).click();
  await driver.wait(until.elementLocated(By.css('.st-modal')), 8000);
  await driver.findElement(By.css('#st-tab-api')).click();
  await driver.wait(until.elementLocated(By.css(`[data-site-id="${siteId}"]`)), 10000).click();
  await driver.wait(until.elementLocated(By.css(`[data-site-id="${siteId}"].sel`)), 5000);
  // Switched on unless it already is (the switch waits while the detail is busy).
  await waitFor(async () => {
    if ((await readTexts(driver, '.dt-actions .switch span'))[0] === '已启用') return true;
    const input = await driver.findElement(By.css('.dt-actions .switch input'));
    if (await input.isEnabled()) await input.click();
    return false;
  }, 8000, 'the site to be on');
  const address = await driver.wait(until.elementIsEnabled(driver.findElement(By.css(`#in-${siteId}-baseUrl`))), 5000);
  await retype(address, baseUrl);
  await retype(driver.findElement(By.css(`#in-${siteId}-apiKey`)), apiKey);
  const model = await driver.findElements(By.css(`#in-${siteId}-textModelId`));
  if (modelId && model.length) await retype(model[0], modelId);
  await driver.findElement(By.css(`#in-${siteId}-baseUrl`)).sendKeys(Key.ENTER);
  await waitFor(async () => (await readTexts(driver, '.toast-msg')).some((t) => t.startsWith('已保存「') && t.endsWith('站点配置')), 8000, 'the saved site');
}
