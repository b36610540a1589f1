// The production workspace in the real window, one window for the file: a
// work of one episode with two shots opened from the episode hub, a shot
// chosen on the time line, its image prompt given a mention, its grid image
// generated through the test image site against the provider fake and shown
// on its card and in the preview, a refused generation named in words, the
// arrow keys between shots and the run log; then the workspace's tools: the
// model popover, the batch menu and dialog, an image pasted as a new version,
// the image viewer over the versions and the prefix/suffix editor.
// Screenshots: build/e2e-shots/workspace.png, workspace-popover.png,
// workspace-tasks.png, workspace-batch.png, workspace-viewer.png, workspace-affix.png,
// workspace-video.png (the shot video, generated as a 640x360 HEVC clip and
// played natively under its own controls, whose current
// frame is captured into shot 2), workspace-refs.png (an image dropped on
// the reference row under the video prompt, listed as "图1"),
// workspace-refmanage.png (the reference manager dialog),
// workspace-style.png (a custom style with its reference image, set from
// "画风库"; the next storyboard request sends that image last) and
// workspace-comic.png (a comic work's page cards, page assets and page
// history); "加页" on a comic work numbers the new page after the others;
// the archive root is copied to build/e2e-out/workspace/archive/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { ownClipboard } from '../lib/clipboard.js';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { PAGE_SHOT_RECORD, keepArchive, openWindowWithTestSites, openWorkFromLauncher, useTestSites, worksRootOf } from '../lib/works.js';
import { rgbPng } from '../lib/png.js';
import { startProviderSite } from '../../scripts/fakes/provider-site.mjs';

const outDir = path.join(buildDir, 'e2e-out', 'workspace');
const WORK = '工作台测试';

describe('workspace', () => {
  let fake;
  let main;
  let driver;
  let works;

  const { css, texts, buttonNamed, page, shoot } = pageTools(() => driver);
  const workDir = () => path.join(works, '.palvo', WORK);
  const readWork = () => JSON.parse(fs.readFileSync(path.join(workDir(), 'project.json'), 'utf8'));
  const imageShown = (selector) =>
    driver.executeScript('const i = document.querySelector(arguments[0]); return !!i && i.complete && i.naturalWidth > 0;', selector);

  before(async () => {
    fake = await startProviderSite();
    main = await openWindowWithTestSites('orva-ws-');
    ({ driver } = main);
    await useTestSites(page, fake.url, 'sk-ws-video-key');
    await page(`
      await a.projects.create(args[0]);
      const p = a.projects.current;
      ${PAGE_SHOT_RECORD}
      const shot = (id, n, gridPrompt, content) => shotRecord({ id, index: n, epIndex: n, content, gridPrompt });
      p.shots.push(shot('s1', 1, '雨夜长街的全景，路灯下积水反光', '0-2秒：推近'), shot('s2', 2, '渡口薄雾，船影渐近', '0-3秒：横移'));
      p.assets.push({
        id: 'lin', type: 'character', name: '林夏', role: '背画板的少女', gender: '女', voiceProfile: '',
        imagePrompt: '短发少女，白衬衫', imageKey: '', refKey: '', status: 'idle', err: '', createdAt: Date.now(),
      });
      await a.projects.persist();
    `, WORK);
    works = await worksRootOf(page, WORK);
  });

  after(async () => {
    keepArchive(works, outDir);
    await main?.close();
    await fake?.stop();
  });

  it('opens the work, edits a shot prompt with a mention and generates its grid image', async () => {
    await openWorkFromLauncher(driver, WORK);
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
    await shoot('workspace.png');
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

    // The task panel shows its progress and leads on to the full run log.
    await css('.ws-tasks-btn').click();
    await driver.wait(until.elementLocated(By.css('.wtp .wtp-progress')), 3000);
    // With no batch running the bar counts the finished rows of both kinds.
    const heads = await texts('.wtp h5');
    assert.deepEqual(heads.map((h) => h.split(' ')[0]), ['生图任务', '视频任务']);
    const sum = heads.map((h) => h.split(' ')[1].split('/').map(Number)).reduce((a, [d, t]) => [a[0] + d, a[1] + t], [0, 0]);
    assert.equal((await texts('.wtp-progress .wtp-count'))[0], `${sum[0]}/${sum[1]}`);
    await shoot('workspace-tasks.png');
    await driver.findElement(By.xpath("//button[normalize-space(.)='查看完整运行记录 →']")).click();
    await waitFor(async () => (await driver.findElements(By.css('.wtp'))).length === 0, 3000, 'the task panel to close');
    const rows = await waitFor(async () => {
      const statuses = await texts('.rlm-item .rlm-status');
      return statuses.length === 2 ? statuses : null;
    }, 8000, 'two runs in the run log');
    assert.deepEqual([...rows].sort(), ['失败', '成功']);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('[data-testid="run-log"]'))).length === 0, 3000, 'the run log to close');
  });

  it('sets counts in the model popover, opens a batch, pastes an image, views versions and edits the prompt prefix', async () => {
    await driver.executeScript('document.activeElement && document.activeElement.blur();');

    // The popover keeps the per-shot output count; Escape closes it.
    await css('.ws-models-btn').click();
    await driver.wait(until.elementLocated(By.css('.wmp')), 3000);
    await driver.findElement(By.xpath("//div[@aria-label='生图批数']/button[.='2']")).click();
    assert.equal(await driver.executeScript("return localStorage.getItem('ws.imageGenerateCount');"), '2');
    await driver.findElement(By.xpath("//div[@aria-label='生图批数']/button[.='1']")).click();
    await shoot('workspace-popover.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('.wmp'))).length === 0, 3000, 'the popover to close');

    // The batch menu lists the kinds; the image batch counts the shot without an image.
    await css('.wbm-btn').click();
    assert.deepEqual(await texts('.wbm-menu button'), ['批量生图', '批量拼接', '批量视频', '批量超分']);
    await css('.wbm-menu [data-kind="image"]').click();
    await driver.wait(until.elementLocated(By.css('.wbd-summary')), 3000);
    assert.equal(await css('.wbd-summary').getText(), '当前分集将执行 1 个任务，并发 6 个。');
    await shoot('workspace-batch.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('.wbd-summary'))).length === 0, 3000, 'the batch dialog to close');

    // An image pasted outside a text field becomes shot 1's new version "clipboard-{ms}.png".
    const png = rgbPng(640, 360, (x, y) => [40 + (x % 200), 70 + (y % 120), 160]).toString('base64');
    await driver.executeScript(`
      const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
      const e = new Event('paste', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'clipboardData', { value: data });
      document.body.dispatchEvent(e);`, png);
    const second = await waitFor(() => {
      const s1 = readWork().shots.find((s) => s.id === 's1');
      return s1.gridKeys?.length === 2 ? s1.gridKey : null;
    }, 8000, 'the pasted version in project.json');
    assert.match(second, /^第1集\/分镜图\/镜001_2\.png$/);
    assert.ok(fs.existsSync(path.join(workDir(), 'assets', second)), 'the pasted image on disk');
    await waitFor(async () => (await texts('.toast-msg')).includes('已设分镜图'), 5000, 'the upload toast');
    await waitFor(async () => (await texts('.wsv-history .mh-label')).join() === 'P1,P2', 5000, 'two versions in the strip');

    // The viewer shows the versions, the current one first.
    await css('.wsv-zoom').click();
    await driver.wait(until.elementLocated(By.css('.viewer img.viewer-media')), 5000);
    await waitFor(() => imageShown('.viewer img.viewer-media'), 5000, 'the image in the viewer');
    // The viewer fades in: its caption reads as text once it is shown.
    await waitFor(async () => (await css('.viewer-caption').getText()) === '镜 1 · P2 · 2/2', 5000, 'the viewer caption');
    await driver.sleep(600);
    await shoot('workspace-viewer.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('.viewer'))).length === 0, 3000, 'the viewer to close');

    // The prefix is saved into the configuration and goes before the next prompt.
    await css('.wsp-affix-image').click();
    await driver.wait(until.elementLocated(By.css('.wae #wae-prefix')), 3000);
    await css('#wae-prefix').sendKeys('电影质感，');
    await shoot('workspace-affix.png');
    await css('.wae-save').click();
    await waitFor(async () => (await texts('.toast-msg')).includes('图片提示词前后缀已保存'), 5000, 'the saved toast');
    assert.equal(await page(`return a.store('config').cfg.imagePromptPrefix;`), '电影质感，');
  });

  it('pastes the image on the system clipboard through the shot\'s paste button', async () => {
    const png = path.join(main.copy.dir, 'clipboard.png');
    fs.writeFileSync(png, rgbPng(480, 270, (x, y) => [230, 90 + (y % 100), 40 + (x % 60)]));
    const cardImage = () => driver.executeScript(`const i = document.querySelector('.wsc-card[data-shot-id="s1"] img'); return i ? i.src : '';`);
    const cardBefore = await cardImage();
    let release = await ownClipboard(main.display, 'image/png', png);
    try {
      await css('.ws-shot[data-shot="s1"] .wsp-paste').click();
      const key = await waitFor(() => {
        const s1 = readWork().shots.find((s) => s.id === 's1');
        return s1.gridKeys?.length === 3 ? s1.gridKey : null;
      }, 8000, 'the clipboard image as a third version');
      assert.match(key, /^第1集\/分镜图\/镜001_3\.png$/);
      assert.deepEqual(fs.readFileSync(path.join(workDir(), 'assets', key)), fs.readFileSync(png));
      await waitFor(async () => (await texts('.wsv-history .mh-label')).join() === 'P1,P2,P3', 5000, 'three versions in the strip');
      await waitFor(
        () => driver.executeScript("const i = document.querySelector('.ws-right img.wsv-image'); return !!i && i.complete && i.naturalWidth === 480;"),
        5000,
        'the pasted image in the preview',
      );
      await waitFor(async () => (await cardImage()) !== cardBefore, 8000, "the pasted image on shot 1's card");
      await shoot('workspace_clipboard.png');
      release();

      // Text only on the clipboard: the read is allowed, but there is no image.
      const note = path.join(main.copy.dir, 'clipboard.txt');
      fs.writeFileSync(note, '只是文字');
      release = await ownClipboard(main.display, 'text/plain', note);
      await css('.ws-shot[data-shot="s1"] .wsp-paste').click();
      await waitFor(async () => (await texts('.toast-msg')).includes('剪贴板里没有图片'), 5000, 'the no-image toast');
      assert.equal(readWork().shots.find((s) => s.id === 's1').gridKeys.length, 3);
    } finally {
      release();
    }
  });

  it('a previewed HTML page in its sandboxed frame cannot read the clipboard, even in a click of its own', async (t) => {
    const html = path.join(workDir(), 'clipboard-probe.html');
    fs.writeFileSync(
      html,
      `<!doctype html><meta charset="utf-8"><button id="read" style="width:180px;height:60px">read</button>
<script>
const say = (m) => parent.postMessage('probe:' + m, '*');
document.getElementById('read').onclick = () => navigator.clipboard.read().then((i) => say('read ' + i.length), (e) => say(e.name));
say('ready');
</script>`,
    );
    const png = path.join(main.copy.dir, 'clipboard.png');
    const release = await ownClipboard(main.display, 'image/png', png);
    try {
      await driver.executeScript(`
        window.__probe = [];
        window.addEventListener('message', (e) => typeof e.data === 'string' && e.data.startsWith('probe:') && window.__probe.push(e.data.slice(6)));
        const f = document.createElement('iframe');
        f.id = 'clip-probe';
        f.setAttribute('sandbox', 'allow-scripts allow-popups allow-forms');
        f.style.cssText = 'position:fixed;left:20px;top:20px;width:220px;height:90px;z-index:99999;background:#fff';
        f.src = arguments[0];
        document.body.appendChild(f);`, 'asset://localhost/' + encodeURIComponent(html));
      const probe = () => driver.executeScript('return window.__probe;');
      const ready = await waitFor(async () => (await probe()).includes('ready'), 3000, 'the frame').catch(() => false);
      if (!ready) {
        t.skip('previewed HTML runs no scripts in this build');
        return;
      }
      await driver.switchTo().frame(await css('#clip-probe'));
      await css('#read').click();
      await driver.switchTo().defaultContent();
      await waitFor(async () => (await probe()).length > 1, 5000, "the frame's read");
      assert.deepEqual(await probe(), ['ready', 'NotAllowedError']);
    } finally {
      await driver.switchTo().defaultContent();
      await driver.executeScript("document.getElementById('clip-probe')?.remove();");
      release();
    }
  });

  it('generates the shot video as a 640x360 HEVC clip, plays it natively and captures the current frame into shot 2', async () => {
    // The fake's video task answers a two-second HEVC (hvc1) clip at 25 frames per second.
    fake.setScenario({ videoAs: 'hevc', videoClip: { size: '640x360', rate: 25, seconds: 2 } });
    await driver.executeScript('document.activeElement && document.activeElement.blur();');
    await css('.wsc-card[data-shot-id="s1"]').click();
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s1"] .wsp-gen-video')), 5000);
    await css('.ws-shot[data-shot="s1"] .wsp-gen-video').click();
    const videoKey = await waitFor(() => {
      const s1 = readWork().shots.find((s) => s.id === 's1');
      return s1.status === 'done' && s1.videoKey ? s1.videoKey : null;
    }, 30000, 'the shot video in project.json');
    fake.setScenario({ videoAs: '' });
    assert.equal(videoKey, '第1集/视频/镜001_1.mp4');
    const stored = fs.readFileSync(path.join(workDir(), 'assets', videoKey));
    assert.ok(stored.includes(Buffer.from('hvc1')), 'an hvc1 clip on disk');
    await driver.wait(until.elementLocated(By.css('.ws-right .wvp-play')), 8000);
    await css('.wvp-play').click();
    // Software HEVC decoding on a busy machine may take seconds to start.
    await waitFor(() => driver.executeScript("const v = document.querySelector('.ws-right video.wsv-video'); return v && v.currentTime > 0.2;"), 20000, 'the clip playing');
    await waitFor(() => driver.executeScript("return document.querySelector('.ws-right video.wsv-video')?.videoWidth === 640;"), 5000, 'the clip decoded at 640 wide');
    await css('.wvp-play').click();
    // One frame forward from a paused clip moves by 1/25 s.
    const before = await driver.executeScript("return document.querySelector('.ws-right video.wsv-video').currentTime;");
    await css('.wvp-fwd').click();
    const after = await driver.executeScript("return document.querySelector('.ws-right video.wsv-video').currentTime;");
    assert.ok(Math.abs(after - before - 0.04) < 0.005, `stepped from ${before} to ${after}`);
    await css('.wvp-mute').click();
    assert.equal(await driver.executeScript("return document.querySelector('.ws-right video.wsv-video').muted;"), true);
    await driver.sleep(300);
    await shoot('workspace-video.png');

    await css('.wsv-capture').click();
    await waitFor(async () => (await texts('.toast-msg')).includes('已把当前帧写入下一镜（镜 #2）首帧图'), 10000, 'the capture toast');
    const s2 = await waitFor(() => {
      const s = readWork().shots.find((x) => x.id === 's2');
      return s.gridKey ? s : null;
    }, 5000, "shot 2's image in project.json");
    assert.equal(s2.referenceImageMeta.mode, 'tail_frame_capture');
    assert.ok(fs.statSync(path.join(workDir(), 'assets', s2.gridKey)).size > 0, 'the captured frame on disk');
  });

  it('adds a reference through the row under the video prompt, lists it and opens the reference manager', async () => {
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="s1"] .wsp-video .vrr')), 5000);
    // Dropping an image on the row stores it as the shot's uploaded reference "图1".
    const png = rgbPng(320, 180, (x, y) => [200, 60 + (x % 120), 40 + (y % 100)]).toString('base64');
    await driver.executeScript(`
      const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'look.png', { type: 'image/png' }));
      const e = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'dataTransfer', { value: data });
      document.querySelector('.wsp-video .vrr').dispatchEvent(e);`, png);
    await waitFor(async () => (await texts('.toast-msg')).includes('已添加参考：图×1'), 8000, 'the added toast');
    const refKey = await waitFor(() => readWork().shots.find((s) => s.id === 's1').videoRefKeys?.[0] ?? null, 5000, 'the reference key in project.json');
    assert.match(refKey, /^videoimage_s1_[0-9a-z]{8}$/);
    await waitFor(async () => (await texts('.wsp-video .vrr-chip[data-origin="upload-image"] .vrr-kind')).join() === '图1', 5000, 'the chip');
    await waitFor(() => imageShown('.wsp-video .vrr-chip[data-origin="upload-image"] img'), 5000, 'the chip thumbnail');
    await driver.executeScript("document.querySelector('.wsp-video .vrr').scrollIntoView({ block: 'center' });");
    await driver.sleep(300);
    await shoot('workspace-refs.png');

    // "管理本镜引用资产" opens the manager over the work's assets; Escape closes it.
    await css('.sa-manage').click();
    await driver.wait(until.elementLocated(By.css('[data-testid="ref-manage"]')), 3000);
    await waitFor(async () => (await texts('[data-testid="ref-manage"] .modal-title')).join() === '镜头 #1 · 资产引用', 3000, 'the manager title');
    assert.ok((await texts('[data-testid="ref-manage"] .rfm-group')).some((t) => t.includes('林夏')), 'the work asset listed');
    await driver.sleep(500);
    await shoot('workspace-refmanage.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css('[data-testid="ref-manage"]'))).length === 0, 3000, 'the manager to close');
  });

  it('sets a custom style with a reference image from "画风库" and sends that image last with the storyboard request', async () => {
    await driver.executeScript('document.activeElement && document.activeElement.blur();');
    await css('.ws-view .spb').click();
    await driver.wait(until.elementLocated(By.css('[data-testid="style-library"]')), 5000);
    await waitFor(async () => (await texts('#slm-title')).join() === '全局生图设定', 5000, 'the library on the work');
    await driver.findElement(By.xpath("//button[contains(@class,'slm-card')][.//span[normalize-space(.)='新增画风']]")).click();
    await waitFor(async () => (await texts('.slm-status')).join() === '新增卡片', 3000, 'the custom card chosen');
    // The name field starts with "自定义画风"; the user selects it and types over it.
    const name = await css('.slm-field input');
    await name.click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
    await name.sendKeys('雨夜冷调');
    await waitFor(async () => (await texts('.slm-current')).join() === '雨夜冷调', 3000, 'the typed name');
    await css('.slm-field textarea').sendKeys('青灰冷调，湿润反光，低饱和');
    await driver.findElement(By.xpath("//div[@aria-label='分镜图']/button[normalize-space(.)='参考图+词']")).click();
    await waitFor(async () => (await texts('.slm-summary')).join() === '分镜图发参考图；资产图仅画风词', 3000, 'the summary');

    // The picked file arrives in the dialog's file field as from the system picker.
    const styleImage = rgbPng(96, 64, (x, y) => [20 + (x % 90), 40, 120 + (y % 80)]);
    await driver.executeScript(`
      const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'rain.png', { type: 'image/png' }));
      const input = document.querySelector('[data-testid="style-library"] .slm-upload input[type="file"]');
      input.files = data.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));`, styleImage.toString('base64'));
    await waitFor(async () => (await texts('.toast-msg')).includes('已上传参考画风图'), 8000, 'the upload toast');
    await waitFor(async () => (await texts('.slm-upload .slm-muted')).join() === '已设置参考图', 3000, 'the image noted');
    await waitFor(async () => (await texts('.slm-card .slm-label')).includes('新增画风参考图'), 3000, 'the card named for its image');
    await shoot('workspace-style.png');
    // One toast shows at a time and the applied toast follows the new card's at
    // once, so every toast text that reaches the page is recorded.
    await driver.executeScript(`
      window.__toastsSeen = [];
      const note = () => document.querySelectorAll('.toast-msg').forEach((e) => {
        const t = e.textContent.trim();
        if (!window.__toastsSeen.includes(t)) window.__toastsSeen.push(t);
      });
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`);
    const seen = () => driver.executeScript('return window.__toastsSeen;');
    await buttonNamed('保存并应用').click();
    await waitFor(async () => (await seen()).includes('已新增画风卡片：雨夜冷调'), 8000, 'the new card toast');
    await waitFor(async () => (await seen()).includes('已应用画风：雨夜冷调'), 8000, 'the applied toast');
    await waitFor(async () => (await driver.findElements(By.css('[data-testid="style-library"]'))).length === 0, 3000, 'the library to close');
    await waitFor(async () => (await texts('.ws-view .spb-label')).join() === '画风库：雨夜冷调', 3000, 'the button label');

    const style = await waitFor(() => {
      const gs = readWork().generationStyle;
      return gs?.label === '雨夜冷调' ? gs : null;
    }, 5000, 'the style in project.json');
    assert.deepEqual(
      { enabled: style.enabled, prompt: style.prompt, applyToGrid: style.applyToGrid, applyToAsset: style.applyToAsset },
      { enabled: true, prompt: '青灰冷调，湿润反光，低饱和', applyToGrid: true, applyToAsset: false },
    );
    assert.match(style.referenceKey, /^\.global\/styles\/style_\d+\.png$/);
    assert.match(style.styleId, /^user-style-\d+$/);

    // The next storyboard image carries the style text and, last, the style image's bytes.
    const before = fake.requests.length;
    await css('.ws-shot[data-shot="s1"] .wsp-gen-image').click();
    const asked = await waitFor(
      () => fake.requests.slice(before).find((r) => r.method === 'POST' && r.path === '/v1/images/generations') ?? null,
      15000,
      'the storyboard request',
    );
    const body = JSON.parse(asked.body);
    const blocks = body.prompt.split('\n\n');
    assert.ok(blocks.includes('【全局画风】青灰冷调，湿润反光，低饱和'), 'the style text line');
    assert.match(blocks.at(-1), /^【画风参考图声明】/);
    assert.ok(Array.isArray(body.images) && body.images.length > 0, 'references sent');
    const [head, data] = body.images.at(-1).split(',');
    assert.equal(head, 'data:image/png;base64');
    assert.deepEqual(Buffer.from(data, 'base64'), styleImage);
    await waitFor(async () => (await driver.findElements(By.css('.ws-shot[data-shot="s1"] .wsp-gen-image'))).length === 1, 15000, 'the run to end');
  });

  it('lays out a comic work with its page cards, page assets and page history', async () => {
    await page(`
      await a.projects.create(args[0], false, 'comic');
      const p = a.projects.current;
      ${PAGE_SHOT_RECORD}
      const page = (id, n, gridPrompt) => shotRecord({ id, index: n, epIndex: n, gridPrompt });
      p.shots.push(page('c1', 1, '第一页：少女站在天台，@林夏'), page('c2', 2, '第二页：夜空'));
      p.assets.push({
        id: 'lin', type: 'character', name: '林夏', role: '', gender: '女', voiceProfile: '',
        imagePrompt: '短发少女', imageKey: '', refKey: '', status: 'idle', err: '', createdAt: Date.now(),
      });
      await a.projects.persist();
    `, '漫画工作台');
    await waitFor(async () => (await texts('.ws-pages .cpg-no')).join() === '页 1,页 2', 8000, 'the comic page cards');
    // Without episodes, the picker names the first one, which the pages count as.
    assert.equal((await texts('.ws-view [aria-label="分集"]'))[0], '第1话');
    assert.deepEqual(await texts('.ws-pages .cpg-state'), ['未生成', '未生成']);
    assert.equal(await css('.ws-view .wsp-image h4').getText(), '画面提示词（整页）');
    assert.ok((await css('.ws-left').getText()).includes('本页引用资产'));
    assert.ok((await css('.ws-right').getText()).includes('本页还没有生成记录。'));
    await css('.ws-pages .cpg-card[data-shot-id="c2"]').click();
    await driver.wait(until.elementLocated(By.css('.ws-shot[data-shot="c2"]')), 3000);
    // The page history sits under the page picture.
    await driver.executeScript("document.querySelector('.ws-right .cph').scrollIntoView({ block: 'end' });");
    await driver.sleep(400);
    await shoot('workspace-comic.png');
  });

  it('adds a comic page with the next number and leaves the others alone', async () => {
    // Page 1 names its episode; page 2 has none and counts under the first episode.
    await page(`
      await a.projects.create(args[0], false, 'comic');
      const p = a.projects.current;
      ${PAGE_SHOT_RECORD}
      p.episodes = [{ id: 'ep1', index: 1, title: '开端', status: 'draft', updatedAt: Date.now() }];
      p.shots.push(shotRecord({ id: 'k1', index: 1, epIndex: 1, episodeId: 'ep1', gridPrompt: '第一页' }), shotRecord({ id: 'k2', index: 2, epIndex: 2, gridPrompt: '第二页' }));
      await a.projects.persist();
    `, '加页测试');
    await waitFor(async () => (await texts('.ws-pages .cpg-no')).join() === '页 1,页 2', 8000, 'the two pages');
    await css('.ws-pages .cpg-add').click();
    await waitFor(async () => (await texts('.ws-pages .cpg-no')).join() === '页 1,页 2,页 3', 5000, 'three pages numbered 1 to 3');
    await waitFor(async () => (await texts('.toast-msg')).includes('已增加分页 页3'), 5000, 'the added toast');
    const stored = await page(`return a.projects.current.shots.map((s) => [s.id, s.epIndex]);`);
    assert.deepEqual(stored.slice(0, 2), [['k1', 1], ['k2', 2]]);
    assert.equal(stored[2][1], 3);
  });
});
