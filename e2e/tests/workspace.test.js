// The production workspace in the real window, one window for the file: a
// work of one episode with two shots opened from the episode hub, a shot
// chosen on the time line, its image prompt given a mention, its grid image
// generated through the test image site against the provider fake and shown
// on its card and in the preview, a refused generation named in words, the
// arrow keys between shots and the run log. Screenshot:
// build/e2e-shots/workspace.png; the archive root is copied to
// build/e2e-out/workspace/archive/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, openMainWindow, privateHomeEnv, repoRoot, waitFor } from '../lib/harness.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

const shots = path.join(buildDir, 'e2e-shots');
const outDir = path.join(buildDir, 'e2e-out', 'workspace');
const fixtures = path.join(repoRoot, 'e2e', 'fixtures', 'sites');
const WORK = '工作台测试';

describe('workspace', () => {
  let fake;
  let main;
  let driver;
  let works;

  const css = (selector) => driver.findElement(By.css(selector));
  const texts = (selector) =>
    driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());', selector);
  const page = async (body, ...args) => {
    const r = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const a = window.__orvaAutomation;
       const args = Array.from(arguments).slice(0, -1);
       (async () => { ${body} })().then((v) => done({ v }), (e) => done({ failed: String((e && e.stack) || e) }));`,
      ...args,
    );
    assert.equal(r.failed, undefined, r.failed);
    return r.v;
  };
  const workDir = () => path.join(works, '.palvo', WORK);
  const readWork = () => JSON.parse(fs.readFileSync(path.join(workDir(), 'project.json'), 'utf8'));
  const imageShown = (selector) =>
    driver.executeScript('const i = document.querySelector(arguments[0]); return !!i && i.complete && i.naturalWidth > 0;', selector);

  before(async () => {
    fake = await startProviderSite();
    main = await openMainWindow('orva-ws-', {
      env: (copy) => {
        const sites = path.join(copy.dir, 'UserData', 'api-sites');
        fs.mkdirSync(sites, { recursive: true });
        for (const f of ['fakeimg.ts', 'fakevid.ts']) fs.copyFileSync(path.join(fixtures, f), path.join(sites, f));
        return privateHomeEnv(copy.dir);
      },
    });
    ({ driver } = main);
    await page(`
      await a.store('config').init();
      const sites = a.store('apiSites');
      if (!sites.ready) await sites.init();
      await sites.setInputValues('fakeimg', { baseUrl: args[0] });
      await sites.setEnabled('fakeimg', true);
      sites.setActiveModel('image', { siteId: 'fakeimg', modelName: 'img' });
      await a.projects.create(args[1]);
      const p = a.projects.current;
      const shot = (id, n, gridPrompt, content) => ({
        id, index: n, epIndex: n, createdAt: Date.now(), createdBy: 'user', duration: '', content, gridPrompt,
        tailFrameDescription: '', shotType: '', cameraMovement: '', coreLock: '', scriptContent: '', sceneNumber: '', location: '',
        characters: [], sceneProps: [], refIds: null, lowConfidence: false, gridKey: '', gridStatus: 'idle', gridErr: '',
        videoKey: '', videoUrl: '', status: 'idle', err: '', videoRefKeys: [],
      });
      p.shots.push(shot('s1', 1, '雨夜长街的全景，路灯下积水反光', '0-2秒：推近'), shot('s2', 2, '渡口薄雾，船影渐近', '0-3秒：横移'));
      p.assets.push({
        id: 'lin', type: 'character', name: '林夏', role: '背画板的少女', gender: '女', voiceProfile: '',
        imagePrompt: '短发少女，白衬衫', imageKey: '', refKey: '', status: 'idle', err: '', createdAt: Date.now(),
      });
      await a.projects.persist();
    `, fake.url, WORK);
    const folder = await page(`return a.invoke('ws_default_root', { name: args[0], customRoot: '', create: false, line: 'palvo' });`, WORK);
    works = path.dirname(path.dirname(folder));
  });

  after(async () => {
    if (works && fs.existsSync(works)) {
      fs.rmSync(path.join(outDir, 'archive'), { recursive: true, force: true });
      fs.mkdirSync(outDir, { recursive: true });
      fs.cpSync(path.dirname(works), path.join(outDir, 'archive'), { recursive: true });
    }
    await main?.close();
    await fake?.stop();
  });

  it('opens the work, edits a shot prompt with a mention and generates its grid image', async () => {
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫剧']/ancestor::button")).click();
    await driver.wait(until.elementLocated(By.css('.home-view')), 5000);
    await waitFor(async () => (await texts('.hv-name')).includes(WORK), 5000, 'the work in the list');
    await driver.findElement(By.xpath(`//article[contains(@class,'hv-card')][.//h3[.='${WORK}']]`)).click();
    // A work without a plan opens the plan dialog first; this walk closes it.
    await driver.wait(until.elementLocated(By.css('.pp-modal')), 5000);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 5000);
    await driver.wait(until.elementLocated(By.xpath("(//article[contains(@class,'hub-card')])[1]//button[.='进入创作']")), 5000).click();
    await driver.wait(until.elementLocated(By.css('.ws-view .wsc-card')), 5000);
    assert.deepEqual(await texts('.wsc-card .wsc-no'), ['镜 1', '镜 2']);

    // Choosing a card shows that shot; the first one is shown at first.
    await css('.wsc-card[data-shot-id="s2"]').click();
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s2"]')), 3000);
    await css('.wsc-card[data-shot-id="s1"]').click();
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s1"]')), 3000);
    assert.equal(await css('.wsc-card[data-shot-id="s1"]').getAttribute('aria-selected'), 'true');

    // A full unique name becomes a pill; the edit is saved shortly after.
    const box = await css('.ws-shot[data-shot="s1"] .wsp-image .ame-box');
    await box.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys('，@林夏').perform();
    await waitFor(async () => (await texts('.ws-shot .wsp-image .mention-pill')).join() === '@林夏', 3000, 'the pill');
    await waitFor(() => readWork().shots.find((s) => s.id === 's1').gridPrompt.endsWith('，@林夏 '), 5000, 'the saved prompt');

    await css('.wsp-gen-image').click();
    const key = await waitFor(() => {
      const s1 = readWork().shots.find((s) => s.id === 's1');
      return s1.gridStatus === 'done' && s1.gridKey ? s1.gridKey : null;
    }, 15000, 'the grid image in project.json');
    assert.equal(key, '第1集/分镜图/镜001_1.png');
    assert.ok(fs.statSync(path.join(workDir(), 'assets', key)).size > 0, 'the image on disk');
    const asked = fake.requests.filter((r) => r.method === 'POST' && r.path === '/v1/images/generations').at(-1);
    assert.match(JSON.parse(asked.body).prompt, /雨夜长街的全景/);
    await waitFor(() => imageShown('.wsc-card[data-shot-id="s1"] img'), 8000, 'the image on the shot card');
    await waitFor(() => imageShown('.ws-shot .wsv-image'), 8000, 'the image in the preview');
    assert.deepEqual(await texts('.wsv-history .mh-label'), ['P1']);
    await waitFor(async () => (await driver.findElements(By.css('.wsp-gen-image'))).length === 1, 5000, 'the button back after the run');
    await driver.sleep(800);
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'workspace.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
  });

  it('names a refused generation in words, moves between shots with the arrows and lists the runs', async () => {
    fake.setScenario({ fail: true });
    await css('.wsp-gen-image').click();
    await waitFor(async () => (await texts('.toast-msg')).some((t) => /^生成失败：.*provider refused/.test(t)), 15000, 'the failure toast');
    fake.setScenario({ fail: false });
    assert.equal(readWork().shots.find((s) => s.id === 's1').gridKey, '第1集/分镜图/镜001_1.png', 'the earlier image stays');

    // Arrows move only while no text field has the focus.
    await driver.executeScript('document.activeElement && document.activeElement.blur();');
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s2"]')), 3000);
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s1"]')), 3000);

    await css('.ws-runlog').click();
    const rows = await waitFor(async () => {
      const statuses = await texts('.rlm-item .rlm-status');
      return statuses.length === 2 ? statuses : null;
    }, 8000, 'two runs in the run log');
    assert.deepEqual([...rows].sort(), ['失败', '成功']);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('[data-testid="run-log"]'))).length === 0, 3000, 'the run log to close');
  });
});
