// Helpers for end-to-end files that generate media in a work: a window with
// the test image/video sites installed, those sites pointed at the provider
// fake, a work's shot records built in the page, the walk from the launcher
// into a work's workspace, and the copy of a run's archive root.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, repoRoot, waitFor } from './harness.js';

const siteFixtures = path.join(repoRoot, 'e2e', 'fixtures', 'sites');

/** Opens the main window with the test sites (fakeimg, fakevid) in its user data. */
export function openWindowWithTestSites(prefix) {
  return openMainWindow(prefix, {
    env: (copy) => {
      const sites = path.join(copy.dir, 'UserData', 'api-sites');
      fs.mkdirSync(sites, { recursive: true });
      for (const f of ['fakeimg.ts', 'fakevid.ts']) fs.copyFileSync(path.join(siteFixtures, f), path.join(sites, f));
      return privateHomeEnv(copy.dir);
    },
  });
}

/**
 * Points the test image site at `baseUrl` and makes it the active image
 * model; given `videoKey`, does the same for the video site with that key.
 * `page` is the file's pageTools().page.
 */
export async function useTestSites(page, baseUrl, videoKey = null) {
  await page(`
    await a.store('config').init();
    const sites = a.store('apiSites');
    if (!sites.ready) await sites.init();
    await sites.setInputValues('fakeimg', { baseUrl: args[0] });
    await sites.setEnabled('fakeimg', true);
    if (args[1] !== null) {
      await sites.setInputValues('fakevid', { apiKey: args[1], baseUrl: args[0] });
      await sites.setEnabled('fakevid', true);
    }
    sites.setActiveModel('image', { siteId: 'fakeimg', modelName: 'img' });
    if (args[1] !== null) sites.setActiveModel('video', { siteId: 'fakevid', modelName: 'clip' });
  `, baseUrl, videoKey);
}

/** The works root (the folder holding ".palvo") of a comic-drama work named `name`. */
export async function worksRootOf(page, name) {
  const folder = await page(`return a.invoke('ws_default_root', { name: args[0], customRoot: '', create: false, line: 'palvo' });`, name);
  return path.dirname(path.dirname(folder));
}

/**
 * Page code defining `shotRecord(fields)`: a complete, idle shot record with
 * `fields` laid over it (give at least `id` and `index`).
 */
export const PAGE_SHOT_RECORD = `
  const shotRecord = (fields) => ({
    createdAt: Date.now(), createdBy: 'user', duration: '', content: '', gridPrompt: '', tailFrameDescription: '', shotType: '',
    cameraMovement: '', coreLock: '', scriptContent: '', sceneNumber: '', location: '', characters: [], sceneProps: [], refIds: null,
    lowConfidence: false, gridKey: '', gridStatus: 'idle', gridErr: '', videoKey: '', videoUrl: '', status: 'idle', err: '',
    videoRefKeys: [], ...fields,
  });
`;

/**
 * From the cover: the comic-drama line, the work `name` in the list, the plan
 * dialog a work without a plan opens (closed), and the first episode's
 * workspace.
 */
/** From the cover: the line's card on the launcher, then the named work's card in its list. */
export async function openWorkCard(driver, line, name) {
  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
  await driver.findElement(By.xpath(`//span[@class='mc-title' and .='${line}']/ancestor::button`)).click();
  await driver.wait(until.elementLocated(By.css('.home-view')), 5000);
  const names = () => driver.executeScript('return [...document.querySelectorAll(".hv-name")].map((e) => e.textContent.trim());');
  await waitFor(async () => (await names()).includes(name), 5000, 'the work in the list');
  await driver.findElement(By.xpath(`//article[contains(@class,'hv-card')][.//h3[.='${name}']]`)).click();
}

/** In the open plan dialog: waits for the employee select named `label` and picks its first employee. */
export async function pickFirstPlanEmployee(driver, label) {
  const select = await driver.findElement(By.css(`.pp-modal button[aria-label="${label}"]`));
  await waitFor(async () => (await select.getAttribute('disabled')) === null, 15000, 'the employees');
  await select.click();
  await driver.wait(until.elementLocated(By.css('.pvsel-option')), 3000);
  const options = await driver.findElements(By.css('.pvsel-option'));
  if (options.length < 2) throw new Error('no employee is offered');
  await options[1].click();
}

export async function openWorkFromLauncher(driver, name) {
  await openWorkCard(driver, '漫剧', name);
  await driver.wait(until.elementLocated(By.css('.pp-modal')), 5000);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 5000);
  await driver.wait(until.elementLocated(By.xpath("(//article[contains(@class,'hub-card')])[1]//button[.='进入创作']")), 5000).click();
  await driver.wait(until.elementLocated(By.css('.ws-view')), 5000);
}

/** Copies the archive root above `works` to `<outDir>/archive`, replacing an older copy. */
/**
 * From a work's workspace back to the launcher: episodes, works, lines. The
 * back buttons are pressed by script, since a toast may sit over them.
 */
export async function backToLauncherFromWorkspace(driver) {
  await driver.executeScript("document.querySelector('.ws-view .pv-head button').click();");
  await driver.wait(until.elementLocated(By.css('.hub-view')), 5000);
  await driver.executeScript("document.querySelector('.hub-view .wk-back').click();");
  await driver.wait(until.elementLocated(By.css('.home-view')), 5000);
  await driver.executeScript("document.querySelector('.home-view .wk-back').click();");
  await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
}

export function keepArchive(works, outDir) {
  if (!works || !fs.existsSync(works)) return;
  fs.rmSync(path.join(outDir, 'archive'), { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  fs.cpSync(path.dirname(works), path.join(outDir, 'archive'), { recursive: true });
}
