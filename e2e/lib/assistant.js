// Reaching the assistant in the window: past the cover, through the
// launcher's "Mirel助手" card, until its composer shows; and the page-side
// lines that point the API-site store's text model at the fake model server.
import { By, until } from 'selenium-webdriver';

export async function openAssistant(driver) {
  if (await driver.executeScript('return !!document.querySelector(".cover");')) {
    await driver.executeScript('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));');
  }
  const card = await driver.wait(until.elementLocated(By.xpath("//span[@class='mc-title' and .='Mirel助手']/ancestor::button")), 10000);
  await driver.wait(until.elementIsVisible(card), 10000);
  await card.click();
  await driver.wait(until.elementLocated(By.css('.chat-view textarea.cv-input')), 15000);
}

/** For `page(…)` of lib/page.js (or any body with `a` = the automation hook): args[0] is the fake's address, args[1] its key. */
export const USE_FAKE_TEXT_MODEL = `
  const sites = a.store('apiSites');
  if (!sites.ready) await sites.init();
  await sites.setEnabled('openai-compatible', true);
  await sites.setInputValues('openai-compatible', { baseUrl: args[0] + '/v1', textModelId: 'fake-model', apiKey: args[1] });
  sites.setActiveModel('text', { siteId: 'openai-compatible', modelName: 'chat' });
`;
