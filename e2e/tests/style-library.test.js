// The style library and the run-log dialog in the real window (harness
// routes): the comic-drama cards show their example images, a card applied
// from the picker is reported; the run log lists a seeded day file's
// records with their labels (a run cut off by closing the program shows as
// interrupted), filters them, and "清理失败" keeps the successes and the
// fetchable interrupted run on disk.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { privateHomeEnv, programCopy, reloadPage, startSession, startXvfb, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';

const two = (n) => String(n).padStart(2, '0');
const dayFile = (ts) => {
  const d = new Date(ts);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}.jsonl`;
};

describe('style library and run log dialogs', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let runsDir;

  // The cards paint their example images a moment after they decode.
  const { texts, buttonNamed, shoot } = pageTools(() => driver, { settleMs: 600 });
  // The dialog fades in, and rendered text reads empty until it shows: wait for the text.
  const shownText = (selector, want) =>
    waitFor(async () => (await driver.findElement(By.css(selector)).getText()) === want, 5000, `"${want}" in ${selector}`);

  before(async () => {
    xvfb = await startXvfb();
    copy = programCopy('orva-e2e-style-');
    const env = privateHomeEnv(copy.dir);
    runsDir = path.join(env.HOME, 'KSPV-data', 'Palvoria-存档', 'skill-data', '.logs', 'runs');
    session = await startSession({ display: xvfb.display, ...copy, env });
    driver = session.driver;
    await driver.manage().window().setRect({ width: 1280, height: 860 });
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  });

  after(async () => {
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
  });

  it('shows the comic-drama cards with their example images and applies a picked card', async () => {
    await reloadPage(driver, '#/harness/style-library?line=palvo');
    await driver.wait(until.elementLocated(By.css('[data-testid="style-library"]')), 15000);
    assert.deepEqual(await texts('.slm-tabs button'), ['全部', '真人', '3D', '2D']);
    await shownText('.slm-sub', '漫剧 · 104 个预设');
    assert.equal((await texts('.slm-card')).length, 105);
    // The first cards' example images arrive as decoded pictures.
    await waitFor(
      () =>
        driver.executeScript(
          'return [...document.querySelectorAll(".slm-card img.slm-thumb")].slice(0, 8).filter((i) => i.complete && i.naturalWidth > 0).length === 8;',
        ),
      15000,
      'eight example images decoded',
    );
    const first = await driver.findElement(By.css('.slm-card[data-style-id="palvo-真人短剧"]'));
    assert.match(await first.getText(), /真人短剧\s*内置/);
    await shoot('style-library.png');

    await driver.findElement(By.xpath("//div[contains(@class,'slm-tabs')]/button[normalize-space(.)='3D']")).click();
    await waitFor(async () => (await texts('.slm-card')).length === 34, 5000, 'the 3D cards');
    await driver.findElement(By.css('.slm-card[data-style-id="palvo-3d人物-简约卡通风"]')).click();
    await waitFor(async () => (await texts('[data-testid="slh-applied"] li')).includes('palvo-3d人物-简约卡通风'), 5000, 'the applied style');
    await shownText('.slm-foot .slm-muted', '当前：3D人物（简约卡通风）');
  });

  it('edits a work\'s global style: switches, summary, saving a preset and a new custom card', async () => {
    await reloadPage(driver, '#/harness/style-library?line=palvo&work=1');
    await driver.wait(until.elementLocated(By.css('[data-testid="style-library"]')), 15000);
    await shownText('#slm-title', '全局生图设定');
    await shownText('.slm-status', '内置预设');
    await shownText('.slm-current', '真人短剧');
    await shownText('.slm-foot .slm-muted', '立项视觉氛围：清冷古风');
    await driver.findElement(By.xpath("//div[@aria-label='分镜图']/button[normalize-space(.)='参考图+词']")).click();
    await shownText('.slm-summary', '分镜图发参考图；资产图仅画风词');
    await waitFor(
      () => driver.executeScript('const i = document.querySelector(".slm-card.on img"); return !!i && i.complete && i.naturalWidth > 0;'),
      10000,
      'the chosen card\'s image',
    );
    await shoot('style-library-work.png');
    await buttonNamed('保存并应用').click();
    await waitFor(async () => (await texts('[data-testid="slh-applied"] li')).includes('palvo-真人短剧'), 5000, 'the preset applied');

    await driver.findElement(By.xpath("//button[contains(@class,'slm-card')][.//span[normalize-space(.)='新增画风']]")).click();
    await shownText('.slm-status', '新增卡片');
    await shownText('.slm-current', '清冷古风');
    assert.equal(await buttonNamed('保存并应用').isEnabled(), false);
    await driver.findElement(By.css('.slm-field textarea')).sendKeys('青灰冷调，薄雾，低饱和');
    await buttonNamed('保存并应用').click();
    await waitFor(async () => (await texts('.toast-msg')).includes('已新增画风卡片：清冷古风'), 8000, 'the new card toast');
    await waitFor(async () => (await texts('[data-testid="slh-applied"] li')).some((t) => /^user-style-\d+$/.test(t)), 5000, 'the custom style applied');
    await waitFor(async () => (await texts('.slm-card .slm-label')).some((t) => t.startsWith('清冷古风')), 5000, 'the new card listed');
  });

  it('lists a seeded day file in the run log and clears its failures', async () => {
    const now = Date.now();
    const rec = (id, over) => ({
      v: 1, id, ts: now - 60_000, durMs: 4200, kind: 'grid', trigger: 'manual', projectId: 'p1', projectName: '生成测试',
      unit: '镜', siteId: 'fakeimg', modelName: 'img', status: 'ok', epIndex: 1, shotIndex: 1, shotId: 's1', ...over,
    });
    fs.mkdirSync(runsDir, { recursive: true });
    const lines = [
      rec('ok1', { outputKey: '第1集/分镜图/镜001_1.png', params: { size: '2K', aspectRatio: '16:9' } }),
      rec('vid1', { kind: 'video', ts: now - 40_000, durMs: 83_000, remoteTaskId: 'vid-task-0123456789abcdef', outputKey: '第1集/视频/镜001_1.mp4', params: { aspectRatio: '16:9', duration: 5, resolution: '720p', audio: false } }),
      // Left running by a closed program: one can still be fetched, one cannot.
      rec('cut1', { kind: 'video', ts: now - 50_000, status: 'running', durMs: 0, remoteTaskId: 'cut-task-1' }),
      rec('lost1', { kind: 'video', ts: now - 30_000, status: 'running', durMs: 0 }),
      rec('err1', { ts: now - 20_000, status: 'error', stage: 'request', error: 'HTTP 500 provider refused POST /v1/images/generations', promptFull: '林小和在雨夜书店门口' }),
      rec('ast1', { kind: 'asset', ts: now - 10_000, shotId: undefined, epIndex: undefined, shotIndex: undefined, assetName: '林小和', status: 'stopped', error: '已停止' }),
    ];
    fs.writeFileSync(path.join(runsDir, dayFile(now)), lines.map((l) => JSON.stringify(l)).join('\n') + '\n{broken\n');

    await reloadPage(driver, '#/harness/run-log');
    await driver.wait(until.elementLocated(By.css('[data-testid="run-log"]')), 15000);
    await waitFor(async () => (await texts('.rlm-item')).length === 6, 10000, 'six rows');
    assert.deepEqual(await texts('.rlm-status'), ['已停止', '失败', '失败', '成功', '已中断', '成功']);
    assert.deepEqual(await texts('.rlm-kind'), ['资产图', '生图', '视频', '视频', '视频', '生图']);
    // The summary is drawn after the rows; a loaded machine can read it before it is shown.
    const summary = /^今日：运行中 0 · 成功 2 · 失败 2 · 停止 1 · 成功率 50%/;
    await waitFor(async () => summary.test((await texts('[data-testid="run-log-summary"]'))[0] ?? ''), 5000, 'the day summary');

    // The failed row opens to its error and stage.
    await driver.findElement(By.css('.rlm-item[data-status="error"] .rlm-row')).click();
    await waitFor(async () => (await texts('.rlm-error')).length === 1, 5000, 'the error detail');
    assert.equal((await texts('.rlm-error'))[0], 'HTTP 500 provider refused POST /v1/images/generations（失败于：站点请求）');
    await shoot('run-log.png');

    // The status filter and the search narrow the list.
    await driver.findElement(By.xpath("//div[@aria-label='状态']/button[normalize-space(.)='成功']")).click();
    await waitFor(async () => (await texts('.rlm-item')).length === 2, 5000, 'two successes');
    await driver.findElement(By.css('.rlm-search input')).sendKeys('VID-TASK');
    await waitFor(async () => (await texts('.rlm-item')).length === 1, 5000, 'one match');
    await driver.findElement(By.css('.rlm-search input')).clear();
    await driver.executeScript('const i = document.querySelector(".rlm-search input"); i.value = ""; i.dispatchEvent(new Event("input"));');
    await driver.findElement(By.xpath("//div[@aria-label='状态']/button[normalize-space(.)='全部']")).click();

    // The confirmation, the toast and the list agree: the fetchable interrupted run stays.
    await buttonNamed('清理失败').click();
    await driver.wait(until.elementLocated(By.xpath("//*[contains(text(),'删除 2 条失败记录？')]")), 5000);
    const confirm = await driver.findElements(By.xpath("//button[normalize-space(.)='清理失败']"));
    await confirm[confirm.length - 1].click();
    await waitFor(async () => (await texts('.toast-msg')).includes('已清理 2 条失败记录'), 8000, 'the clearing toast');
    await waitFor(async () => (await texts('.rlm-item')).length === 4, 5000, 'four rows left');
    assert.deepEqual(await texts('.rlm-status'), ['已停止', '成功', '已中断', '成功']);
    const left = fs.readFileSync(path.join(runsDir, dayFile(now)), 'utf8').trim().split('\n');
    assert.deepEqual(
      left.map((l) => (l.startsWith('{"') ? JSON.parse(l).id : l)),
      ['ok1', 'vid1', 'cut1', 'ast1', '{broken'],
    );
  });
});
