// Re-importing a work's text outputs in the real window: a storyboard in the
// agent's layout becomes the work's shots, and a derived document beside it
// (which would add a shot of its own) is left out.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { buildDir, openMainWindow, privateHomeEnv, reloadPage } from '../lib/harness.js';
import { pageRunner } from '../lib/page.js';

const MARK =
  '<!-- AUTO-DERIVED-FROM-PROJECT 本文件由创作区分区数据自动生成，请勿手改；如需修改请在软件内编辑分镜/资产，保存后本文件会自动更新 -->';

const STORYBOARD = `【角色】林晚
一句话定位：女主
图片提示词：黑长直发，素色长裙

【镜1·6秒】
出场角色：林晚
林晚推门走进旧书店，风铃轻响
〔本镜尾帧〕：林晚停在书架前

【分镜-镜1】
旧书店门口，午后斜阳，九宫格
〔本组尾帧〕：林晚停在书架前

【镜2·8秒】
出场角色：林晚
林晚回头看向门口

【分镜-镜2】
书店内景，林晚回头，九宫格
`;

const inPage = (driver, body, ...args) => pageRunner(driver)(body, ...args);

describe('outputs re-import in the window', () => {
  let main;
  let driver;

  before(async () => {
    main = await openMainWindow('orva-outputs-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
  });

  after(async () => {
    await main?.close();
  });

  it('merges the storyboard and skips the derived document', async () => {
    const created = await inPage(driver, 'await projects.create("同步样例"); return invoke("ws_default_root", { name: "同步样例", customRoot: "", create: false, line: "palvo" });');
    assert.equal(created.error, undefined);
    const folder = created.value;
    const episode = path.join(folder, 'outputs', '第1集');
    fs.mkdirSync(episode, { recursive: true });
    fs.writeFileSync(path.join(episode, '分镜.md'), STORYBOARD);
    fs.writeFileSync(path.join(episode, '视频提示词.md'), `${MARK}\n# 第1集 · 视频提示词（共 3 镜）\n\n【镜3 · 5秒】\n派生文档里的第三镜\n`);

    const synced = await inPage(driver, 'const n = await projects.syncOutputs(false); return [n, await projects.countPendingFiles()];');
    assert.deepEqual(synced, { value: [1, 1] });

    const saved = JSON.parse(fs.readFileSync(path.join(folder, 'project.json'), 'utf8'));
    assert.deepEqual(
      saved.shots.map((s) => [s.index, s.duration, s.content, s.gridPrompt]),
      [
        [1, '6秒', '出场角色：林晚\n林晚推门走进旧书店，风铃轻响', '旧书店门口，午后斜阳，九宫格'],
        [2, '8秒', '出场角色：林晚\n林晚回头看向门口', '书店内景，林晚回头，九宫格'],
      ],
    );
    assert.deepEqual(saved.assets.map((a) => [a.type, a.name]), [['character', '林晚']]);

    // Reopened as a user finds it after a restart: the work's shots in the workspace.
    await driver.executeScript("localStorage.setItem('palvo_last_view', 'workspace'); sessionStorage.setItem('pv_cover_shown', '1');");
    await reloadPage(driver);
    const cards = await driver.wait(async () => {
      const items = await driver.findElements(By.css('.wsc-card'));
      return items.length === 2 ? items : null;
    }, 15000);
    await cards[1].click();
    await driver.wait(async () => {
      const box = await driver.findElements(By.css('.wsp-video [aria-label="视频提示词"]'));
      for (const b of box) if (/林晚回头看向门口/.test(await b.getAttribute('textContent'))) return true;
      return false;
    }, 5000, 'the second shot in the video prompt');
    await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    fs.mkdirSync(path.join(buildDir, 'e2e-shots'), { recursive: true });
    fs.writeFileSync(path.join(buildDir, 'e2e-shots', 'outputs-sync.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
  });
});
