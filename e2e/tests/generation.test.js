// The generation engine in the real window, one window for the file: the
// test sites against the provider fake, a work with one shot whose grid and
// video are generated through the page's automation hooks (the video in the
// key-in-query scenario), a grid the fake refuses, the run log on disk, and
// one asset image generated from the asset library, whose model bar keeps
// its batch concurrency in the asset scope. The run's archive root
// is copied to build/e2e-out/generation/archive/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, reloadPage, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { PAGE_SHOT_RECORD, keepArchive, openWindowWithTestSites, openWorkFromLauncher, useTestSites, worksRootOf } from '../lib/works.js';
import { startProviderSite, testClip } from '../../scripts/fakes/provider-site.mjs';

const outDir = path.join(buildDir, 'e2e-out', 'generation');
const SITE_KEY = 'sk-e2e-5b7c9d1f3a2e4c6b8d0f';

describe('generation', () => {
  let fake;
  let main;
  let driver;
  let works;

  const { shoot, css, texts, page } = pageTools(() => driver, { settleMs: 1200 });
  const workDir = () => path.join(works, '.palvo', '生成测试');
  const readWork = () => JSON.parse(fs.readFileSync(path.join(workDir(), 'project.json'), 'utf8'));
  const runRecords = () => {
    const dir = path.join(works, '.logs', 'runs');
    const files = fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => /^\d{4}-\d{2}-\d{2}\.jsonl$/.test(f)) : [];
    return files.flatMap((f) => fs.readFileSync(path.join(dir, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)));
  };

  before(async () => {
    fake = await startProviderSite();
    main = await openWindowWithTestSites('orva-gen-');
    ({ driver } = main);
    await useTestSites(page, fake.url, SITE_KEY);
    works = await worksRootOf(page, '生成测试');
  });

  after(async () => {
    keepArchive(works, outDir);
    await main?.close();
    await fake?.stop();
  });

  it('generates a grid and a video of one shot, records a refused grid, and keeps secrets out of the run log', async () => {
    await page(`
      await a.projects.create('生成测试');
      const p = a.projects.current;
      ${PAGE_SHOT_RECORD}
      p.shots.push(shotRecord({ id: 'shot1', index: 1, content: '0-2秒：推近。2-4秒：拉远', gridPrompt: '雨夜长街的全景，路灯下积水反光' }));
      p.assets.push({
        id: 'lin', type: 'character', name: '林夏', role: '背画板的少女', gender: '女', voiceProfile: '',
        imagePrompt: '短发少女，白衬衫，背着画板，全身立绘', imageKey: '', refKey: '', status: 'idle', err: '', createdAt: Date.now(),
      });
      await a.projects.persist();
    `);
    const grid = await page(`return a.generation.generateShotGrid('shot1');`);
    assert.deepEqual(grid, { ok: true, imageCount: 1 });

    fake.setScenario({ queryKey: true, videoAs: 'h264' });
    const video = await page(`return a.generation.generateShotVideo('shot1');`);
    assert.deepEqual(video, { ok: true });
    fake.setScenario({ queryKey: false, videoAs: '', fail: true });
    const failed = await page(`return a.generation.generateShotGrid('shot1');`);
    fake.setScenario({ fail: false });
    assert.equal(failed.ok, false);
    assert.match(failed.error, /provider refused/);

    const shot = readWork().shots[0];
    assert.equal(shot.gridKey, '第1集/分镜图/镜001_1.png');
    assert.equal(shot.gridStatus, 'error');
    assert.equal(shot.videoKey, '第1集/视频/镜001_1.mp4');
    assert.ok(fs.readFileSync(path.join(workDir(), 'assets', shot.videoKey)).equals(testClip('h264')), 'the H.264 clip on disk');
    const polls = fake.requests.filter((r) => r.method === 'GET' && r.path.includes('?key='));
    assert.ok(polls.length > 0, 'the video was polled through its key-carrying URL');

    const records = await waitFor(() => {
      const all = runRecords().filter((r) => r.status !== 'running');
      return all.length === 3 ? all : null;
    }, 8000, 'three finished run records');
    assert.deepEqual(records.map((r) => [r.kind, r.status]), [['grid', 'ok'], ['video', 'ok'], ['grid', 'error']]);
    const logs = fs.readdirSync(path.join(works, '.logs', 'runs')).map((f) => fs.readFileSync(path.join(works, '.logs', 'runs', f), 'utf8')).join('');
    assert.ok(!logs.includes(SITE_KEY), 'no site key in the run log');
    assert.match(records[1].remoteQueryUrl, /\?key=/);
  });

  it('generates one asset image from the asset library', async () => {
    await openWorkFromLauncher(driver, '生成测试');
    await css('.ws-assets').click();
    await driver.wait(until.elementLocated(By.css('.alm')), 5000);
    await driver.wait(until.elementLocated(By.css('.asset-card[data-id="lin"]')), 5000);
    // The library's own model bar: the active image model, and a concurrency kept in the asset scope.
    const modelShown = () => driver.executeScript('return document.querySelector(\'.alm .mb select[aria-label="图片模型"]\')?.selectedOptions[0]?.textContent ?? "";');
    await waitFor(async () => (await modelShown()).includes('Fake Img'), 8000, 'the model in the library bar');
    const conc = await css('.alm .mb input[aria-label="批量并发数"]');
    await conc.clear();
    await conc.sendKeys('3', Key.TAB);
    await waitFor(async () => (await page(`return a.store('config').cfg.apiSites.generationScopes.asset?.concurrency ?? null;`)) === 3, 5000, 'the stored concurrency');
    await css('.asset-card[data-id="lin"] button[aria-label="资产操作"]').click();
    await driver.findElement(By.xpath("//div[@class='ac-menu']/button[normalize-space(.)='单独生成']")).click();
    const key = await waitFor(() => {
      const lin = readWork().assets.find((x) => x.id === 'lin');
      return lin?.status === 'done' && lin.imageKey ? lin.imageKey : null;
    }, 15000, 'the asset image in project.json');
    assert.equal(key, '资产/角色/林夏_1.png');
    assert.ok(fs.statSync(path.join(workDir(), 'assets', key)).size > 0, 'the image on disk');
    const asked = fake.requests.filter((r) => r.method === 'POST' && r.path === '/v1/images/generations').at(-1);
    assert.match(JSON.parse(asked.body).prompt, /短发少女，白衬衫，背着画板/);
    await waitFor(async () => {
      const imgs = await driver.findElements(By.css('.asset-card[data-id="lin"] img'));
      return imgs.length > 0 && (await imgs[0].getAttribute('naturalWidth')) > 0;
    }, 8000, 'the generated image shown on its card');
    await shoot('generation-asset.png');
  });

  it('lists the three runs in the run log and clears the failed one from the day file', async () => {
    // The workspace shows the shot's video: leave it for the episodes before the page reloads.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('.alm'))).length === 0, 3000, 'the library to close');
    await driver.executeScript("document.querySelector('.ws-view .pv-head button').click();");
    await driver.wait(until.elementLocated(By.css('.hub-view')), 5000);
    await reloadPage(driver, '#/harness/run-log');
    await driver.wait(until.elementLocated(By.css('[data-testid="run-log"]')), 10000);
    const rows = await waitFor(async () => {
      const statuses = await texts('.rlm-item .rlm-status');
      return statuses.length === 4 ? statuses : null;
    }, 8000, 'four rows (three shot runs and the asset image)');
    assert.deepEqual([...rows].sort(), ['失败', '成功', '成功', '成功']);
    await shoot('generation.png');

    await driver.findElement(By.xpath("//section[@data-testid='run-log']//footer//button[normalize-space(.)='清理失败']")).click();
    await driver.findElement(By.xpath("//footer[@class='modal-foot']/button[contains(@class,'primary') and normalize-space(.)='清理失败']")).click();
    await waitFor(async () => (await texts('.toast-msg')).includes('已清理 1 条失败记录'), 5000, 'the cleared toast');
    const left = runRecords().filter((r) => r.status !== 'running');
    assert.deepEqual(left.map((r) => [r.kind, r.status]), [['grid', 'ok'], ['video', 'ok'], ['asset', 'ok']]);
  });

  it('shows the style library with the example images of its cards', async () => {
    await reloadPage(driver, '#/harness/style-library');
    await driver.wait(until.elementLocated(By.css('.slm-grid')), 10000);
    assert.match((await texts('.slm-sub'))[0], /^漫剧 · \d+ 个预设$/);
    await waitFor(async () => {
      const imgs = await driver.findElements(By.css('.slm-grid img'));
      if (imgs.length < 4) return false;
      for (const img of imgs.slice(0, 4)) if (!(Number(await img.getAttribute('naturalWidth')) > 0)) return false;
      return true;
    }, 10000, 'the example images of the first cards');
    await shoot('style-library.png');
  });
});
