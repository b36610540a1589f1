// The episode player in the real window, one window for the file: a work of
// one episode with three shots, the first with a stored HEVC (hvc1) clip and
// the second with an H.264 one, opened in the workspace; "成片预览" plays the
// HEVC clip natively (the element reports its picture size and the software
// layer stays hidden), the current frame goes into shot 2, the next clip
// plays, and the batch of tail frames writes shots 2 and 3; a clip the web
// view cannot decode is named in Chinese in the player and its toast.
// Screenshots: build/e2e-shots/media-player.png, media-player-batch.png,
// media-player-error.png.
// Then the reference row and the comic components over the same work on their
// harness route (build/e2e-shots/media-components.png).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, reloadPage, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { PAGE_SHOT_RECORD, openWorkFromLauncher, worksRootOf } from '../lib/works.js';
import { testClip } from '../../scripts/fakes/provider-site.mjs';

const WORK = '成片预览测试';

describe('media player', () => {
  let main;
  let driver;
  let works;

  const { css, texts, page, shoot } = pageTools(() => driver);
  const workDir = () => path.join(works, '.palvo', WORK);
  const readWork = () => JSON.parse(fs.readFileSync(path.join(workDir(), 'project.json'), 'utf8'));

  before(async () => {
    main = await openMainWindow('orva-player-', { env: (copy) => privateHomeEnv(copy.dir) });
    ({ driver } = main);
    await page(`
      await a.store('config').init();
      await a.projects.create(args[0]);
      const p = a.projects.current;
      ${PAGE_SHOT_RECORD}
      const shot = (id, n, videoKey) => shotRecord({ id, index: n, epIndex: n, duration: '1s', videoKey, status: videoKey ? 'done' : 'idle' });
      p.shots.push(shot('s1', 1, '第1集/视频/镜001_1.mp4'), shot('s2', 2, '第1集/视频/镜002_1.mp4'), shot('s3', 3, ''));
      await a.projects.persist();
    `, WORK);
    works = await worksRootOf(page, WORK);
    const videos = path.join(workDir(), 'assets', '第1集', '视频');
    fs.mkdirSync(videos, { recursive: true });
    fs.writeFileSync(path.join(videos, '镜001_1.mp4'), testClip('hevc'));
    fs.writeFileSync(path.join(videos, '镜002_1.mp4'), testClip('h264'));
  });

  after(async () => {
    await main?.close();
  });

  it('plays the HEVC clip natively and writes the current frame into the next shot', async () => {
    await openWorkFromLauncher(driver, WORK);
    await driver.wait(until.elementLocated(By.css('.ws-view .ws-player')), 8000).click();

    await driver.wait(until.elementLocated(By.css('[data-testid="player"]')), 5000);
    await waitFor(async () => (await css('[data-testid="player-subtitle"]').getText()) === '共 2 镜 · 当前镜 #1 · 160 x 90', 15000, 'the HEVC picture size');
    const state = await driver.executeScript(
      'const v = document.querySelector(".plm-video"); const c = document.querySelector(".plm-canvas"); return { w: v.videoWidth, h: v.videoHeight, canvas: getComputedStyle(c).display };',
    );
    assert.deepEqual(state, { w: 160, h: 90, canvas: 'none' }, 'native playback, no software layer');
    await waitFor(() => driver.executeScript('return document.querySelector(".plm-video").currentTime > 0;'), 10000, 'the clip to play');

    const capture = css('.plm-capture-btn');
    assert.equal(await capture.getText(), '裁帧到镜 #2');
    await driver.executeScript('const v = document.querySelector(".plm-video"); v.pause(); v.currentTime = 0.5;');
    await capture.click();
    await waitFor(async () => (await texts('.toast-msg')).includes('已写入镜 #2 分镜图'), 15000, 'the capture toast');
    const s2 = await waitFor(() => {
      const s = readWork().shots.find((x) => x.id === 's2');
      return s.gridKey ? s : null;
    }, 8000, 'shot 2 grid image on disk');
    assert.equal(s2.gridKey, '第1集/分镜图/镜002_1.png');
    assert.equal(s2.referenceImageMeta.mode, 'tail_frame_capture');
    assert.equal(s2.referenceImageMeta.sourceShotId, 's1');
    assert.ok(fs.statSync(path.join(workDir(), 'assets', s2.gridKey)).size > 0, 'the frame on disk');
    await driver.sleep(400);
    await shoot('media-player.png');
  });

  it('steps to the next clip and batch-writes the tail frames; Esc closes the panel, then the player', async () => {
    await css('button[aria-label="下一镜"]').click();
    await waitFor(async () => (await css('[data-testid="player-subtitle"]').getText()) === '共 2 镜 · 当前镜 #2 · 160 x 90', 10000, 'the second clip');
    assert.equal(await css('.plm-item.on .plm-no').getText(), '镜 #2');

    await css('.plm-batch').click();
    const panel = await driver.wait(until.elementLocated(By.css('[data-testid="batch-panel"]')), 3000);
    assert.equal(await panel.findElement(By.css('.plm-summary')).getText(), '可写入 2 张尾帧图');
    await panel.findElement(By.css('.plm-batch-run')).click();
    await waitFor(async () => (await texts('.plm-result')).join() === '批量裁剪完成', 20000, 'the batch to finish');
    await waitFor(async () => (await texts('.toast-msg')).includes('已批量写入 2 张尾帧图'), 5000, 'the batch toast');
    const work = readWork();
    assert.deepEqual(
      work.shots.map((s) => s.referenceImageMeta?.sourceShotId ?? null),
      [null, 's1', 's2'],
    );
    assert.equal(work.shots[1].gridKeys.length, 2, 'the single capture and the tail frame are both versions of shot 2');
    await shoot('media-player-batch.png');

    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('[data-testid="batch-panel"]'))).length === 0, 3000, 'the panel to close');
    assert.equal((await driver.findElements(By.css('[data-testid="player"]'))).length, 1, 'the player stays');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('[data-testid="player"]'))).length === 0, 3000, 'the player to close');
  });

  it('names a clip the web view cannot decode in words', async () => {
    const broken = '第1集/视频/镜002_9.mp4';
    fs.writeFileSync(path.join(workDir(), 'assets', broken), Buffer.from('这不是视频文件。'.repeat(64)));
    await page(`const p = a.projects.current; p.shots.find((s) => s.id === 's2').videoKey = args[0]; await a.projects.persist();`, broken);
    await css('.ws-view .ws-player').click();
    await driver.wait(until.elementLocated(By.css('[data-testid="player"]')), 5000);
    await css('button[aria-label="下一镜"]').click();
    const shown = await waitFor(async () => (await texts('.plm-error'))[0], 15000, 'the load error in the player');
    assert.ok(
      ['视频加载被中止', '视频加载网络错误', '视频解码失败（可能缺少编解码器或文件损坏）', '视频格式不支持或文件路径无法访问'].includes(shown),
      `a load error in words: ${shown}`,
    );
    await waitFor(async () => (await texts('.toast-msg')).includes(shown), 5000, 'the load error as the toast');
    const toasts = await texts('.toast-msg');
    assert.ok(!toasts.some((t) => /not supported|播放失败/i.test(t)), `no engine text: ${toasts.join(' | ')}`);
    assert.equal(toasts.filter((t) => t === shown).length, 1, 'one toast');
    await shoot('media-player-error.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('[data-testid="player"]'))).length === 0, 3000, 'the player to close');
    await page(`const p = a.projects.current; p.shots.find((s) => s.id === 's2').videoKey = '第1集/视频/镜002_1.mp4'; await a.projects.persist();`);
  });

  it('shows the reference row and the comic components over the work', async () => {
    const id = await page(`
      const p = a.projects.current;
      const s3 = p.shots.find((s) => s.id === 's3');
      const png = p.shots.find((s) => s.id === 's2').gridKey;
      const asset = (id, type, name, imageKey) => ({ id, type, name, role: '', gender: '', voiceProfile: '', imagePrompt: '', imageKey, refKey: '', status: 'idle', err: '', createdAt: Date.now() });
      p.assets.push(asset('lin', 'character', '林夏', png), asset('ferry', 'scene', '渡口', ''), asset('oar', 'prop', '船桨', png));
      s3.content = '@林夏 站在 @渡口，手握 @船桨';
      s3.videoRefKeys = [png];
      await a.projects.persist();
      return p.id;
    `);
    // The workspace's clips stop and go before the page does.
    await driver.executeScript('document.querySelectorAll("video").forEach((v) => { v.pause(); v.removeAttribute("src"); v.load(); v.remove(); });');
    await reloadPage(driver, '#/harness/media-components');
    await page('await a.projects.open(args[0]);', id);
    await driver.wait(until.elementLocated(By.css('.vrr')), 8000);
    assert.deepEqual(await texts('.vrr-kind'), ['分镜图', '图1', '资产', '资产', '资产']);
    assert.deepEqual(await texts('.cpg-state'), ['未生成', '已生成', '已生成']);
    assert.deepEqual(await texts('.cpa-group h5'), ['角色（1）', '场景（1）', '道具（1）']);
    assert.equal((await texts('.cph-count'))[0], '1');
    await waitFor(
      () =>
        driver.executeScript(`
          const imgs = [...document.querySelectorAll('.vrr-chip img, .cpg-card img, .cpa-card img, .cph-cell img')];
          return document.querySelectorAll('.cpa-card img').length === 2 && document.querySelectorAll('.cph-cell img').length === 1 &&
            imgs.every((i) => i.complete && i.naturalWidth > 0);`),
      8000,
      'the thumbnails',
    );
    await driver.sleep(300);
    await shoot('media-components.png');
  });

  // The software decoder's WebGL painter must give the script painter's
  // colours (rounding may differ by one). The frame is 7 × 5 with planes
  // wider than the picture and an odd last chroma row, the awkward shapes.
  it('paints decoded frames on the GPU in the same colours as the script painter', async () => {
    const r = await page(`
      const { gl, yuvToRgba } = a.framePainters;
      const W = 7, H = 5, SY = 12, SC = 8, RC = 3;
      const fill = (n, f) => Uint8Array.from({ length: n }, (_, i) => f(i));
      const frame = { pts: 0, width: W, height: H, strideY: SY, strideC: SC,
        y: fill(SY * H, (i) => [16, 235, 81, 145, 41, 210, 128][i % 7] + (i % SY >= W ? 0 : (i * 7) % 13)),
        u: fill(SC * RC, (i) => [128, 90, 240, 54, 16, 200][i % 6]),
        v: fill(SC * RC, (i) => [128, 240, 110, 34, 200, 16][(i * 5) % 6]) };
      const canvas = document.createElement('canvas');
      const painter = gl(canvas);
      if (!painter) return { webgl: false };
      painter.paint(frame);
      // Read back in the same task, before the drawing buffer is handed over.
      const copy = document.createElement('canvas');
      copy.width = W; copy.height = H;
      const ctx = copy.getContext('2d');
      ctx.drawImage(canvas, 0, 0);
      const got = [...ctx.getImageData(0, 0, W, H).data];
      const want = [...yuvToRgba(frame)];
      return { webgl: true, size: [canvas.width, canvas.height], worst: Math.max(...got.map((g, i) => Math.abs(g - want[i]))), got: got.slice(0, 16), want: want.slice(0, 16) };
    `);
    assert.equal(r.webgl, true, 'WebGL runs in the test window');
    assert.deepEqual(r.size, [7, 5]);
    assert.ok(r.worst <= 1, `colours differ by ${r.worst}: ${JSON.stringify(r.got)} vs ${JSON.stringify(r.want)}`);
  });
});
