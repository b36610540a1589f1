// The API-site settings tab in the real window: importing a broken and a good
// site file through the file dialog, switching the site on and saving its
// address with Enter, the custom model editor's refusal, then one image
// generated through the site against the loopback provider fake; then a video
// site with key compatibility: its video requests use the video key while its
// text binding keeps the main key.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { programCopy, repoRoot, startSession, startXvfb, waitFor } from '../lib/harness.js';
import { importSiteWithAddress, openSettingsTab, pageTools } from '../lib/page.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

const fixtures = path.join(repoRoot, 'e2e', 'fixtures', 'sites');

describe('the API-site settings tab', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let fake;
  let home;

  const { css, texts, buttonNamed, shoot } = pageTools(() => driver);
  const toastStarting = (prefix) =>
    waitFor(async () => (await texts('.toast-msg')).find((t) => t.startsWith(prefix)), 8000, `a toast starting ${prefix}`);

  before(async () => {
    fake = await startProviderSite();
    xvfb = await startXvfb();
    copy = programCopy();
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-home-'));
    for (const f of ['bad.ts', 'fakeimg.ts', 'fakevid.ts']) fs.copyFileSync(path.join(fixtures, f), path.join(home, f));
    const answers = path.join(copy.dir, 'dialog-answers.json');
    fs.writeFileSync(answers, JSON.stringify(['bad.ts', 'fakeimg.ts', 'fakevid.ts'].map((f) => path.join(home, f))));
    process.env.ORVA_TEST_DIALOG_ANSWERS = answers;
    session = await startSession({ display: xvfb.display, ...copy });
    driver = session.driver;
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  });

  after(async () => {
    delete process.env.ORVA_TEST_DIALOG_ANSWERS;
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
    await fake?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  it('imports, switches on, saves, refuses an incomplete model and generates one image', async () => {
    await openSettingsTab(driver, 'api');
    await driver.wait(until.elementLocated(By.css('.as')), 8000);

    // The broken file: the first stage fails, the rest are skipped.
    await buttonNamed('导入自定义站点').click();
    await toastStarting('站点导入未通过：');
    assert.deepEqual(await texts('.cr-stages li .cr-mark'), ['✕', '—', '—', '—']);
    assert.match((await texts('.cr-stages li'))[0], /^✕TypeScript 转译/);

    await importSiteWithAddress(driver, { id: 'fakeimg', name: 'Fake Image', address: fake.url });

    await buttonNamed('+ 手动添加').click();
    await driver.wait(until.elementLocated(By.css('.me-dialog')), 3000);
    await driver.findElement(By.xpath("//div[@class='me-tabs']/button[.='视频']")).click();
    const fields = await driver.findElements(By.css('.me-field input'));
    await fields[0].sendKeys('我的视频');
    await fields[1].sendKeys('my-video');
    await driver.findElement(By.xpath("//label[contains(@class,'me-check') and normalize-space(.)='720']/input")).click();
    await buttonNamed('添加模型').click();
    await driver.wait(async () => (await texts('.me-error'))[0] === '请至少选择一个分辨率', 3000);
    assert.equal((await driver.findElements(By.css('.me-dialog'))).length, 1);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css('.me-dialog'))).length === 0, 3000);
    assert.equal((await driver.findElements(By.css('.st-modal'))).length, 1);

    await driver.sleep(1500);
    await shoot('api-site-settings.png');

    fake.requests.length = 0;
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__orvaAutomation.media
        .executeActiveImage({ imageConfig: { prompt: '一只猫', size: '2K', aspectRatio: '9:16' }, modelRef: { siteId: 'fakeimg', modelName: 'img' } })
        .then((list) => done({ list }), (e) => done({ failed: String(e && e.message || e) }));`);
    assert.equal(result.failed, undefined, result.failed);
    assert.equal(result.list.length, 1);
    assert.match(result.list[0], /^data:image\/png;base64,/);
    assert.deepEqual(fake.requests.map((r) => `${r.method} ${r.path}`), ['POST /v1/images/generations']);
  });

  it('a key-compatible video site sends the video key; its text binding keeps the main key', async () => {
    await buttonNamed('导入自定义站点').click();
    await toastStarting('站点「Fake Video」已导入');
    await driver.wait(until.elementLocated(By.css('[data-site-id="fakevid"].sel')), 5000);
    await css('.dt-actions .switch input').click();
    await driver.wait(async () => (await texts('.dt-actions .switch span'))[0] === '已启用', 5000);
    await driver.wait(until.elementIsEnabled(css('#in-fakevid-apiKey')), 5000);
    await css('#in-fakevid-apiKey').sendKeys('sk-main-1111');
    await css('#in-fakevid-baseUrl').sendKeys(fake.url);
    await css('.dt-compat .switch input').click();
    const videoKey = await driver.wait(until.elementLocated(By.css('#in-fakevid-videoKey')), 3000);
    await videoKey.sendKeys('sk-video-2222', Key.ENTER);
    await toastStarting('已保存「Fake Video」站点配置');
    await driver.wait(async () => (await texts('.dt-save button'))[0] === '保存站点配置', 5000);
    await driver.sleep(300);
    // Saved secrets never show in the page's text.
    const shown = await driver.executeScript('return document.body.innerText;');
    assert.doesNotMatch(shown, /sk-main-1111|sk-video-2222/);
    await shoot('api-site-settings-keys.png');

    fake.requests.length = 0;
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const a = window.__orvaAutomation;
      (async () => {
        const video = await a.media.executeActiveVideo({
          videoConfig: { prompt: '海浪', duration: 5, resolution: '720p', aspectRatio: '9:16' },
          modelRef: { siteId: 'fakevid', modelName: 'clip' },
        });
        const binding = await a.siteCall('fakevid', 'text', null);
        return { video: video.slice(0, 40), binding };
      })().then(done, (e) => done({ failed: String(e && e.message || e) }));`);
    assert.equal(result.failed, undefined, result.failed);
    assert.match(result.video, /^data:video\/mp4;base64,/);
    const calls = fake.requests.map((r) => [`${r.method} ${r.path.replace(/vid-\d+/, 'ID')}`, r.headers.authorization]);
    assert.deepEqual(calls, [
      ['POST /v1/videos', 'Bearer sk-video-2222'],
      ['GET /v1/videos/ID', 'Bearer sk-video-2222'],
      ['GET /v1/videos/ID', 'Bearer sk-video-2222'],
    ]);
    assert.deepEqual(result.binding, { factory: 'createOpenAI', provider: 'openai', baseUrl: `${fake.url}/v1`, apiKey: 'sk-main-1111', modelName: 'chat' });
  });
});
