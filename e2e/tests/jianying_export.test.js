// The export and schedule dialogs in the real window, one window for the
// file: a work "导出测试" of four shots (a stored 2-second H.264 clip, a
// storyboard image only, nothing, a stored HEVC clip named "3秒") exported
// from the workspace's "导出剪映" into a temporary draft root, twice under the
// same name. The window runs with GStreamer's H.265 decoders ranked out, as on
// a machine without them: the web view cannot read the HEVC clip's length, so
// it lasts its named 3 s, and without a named length the export stops with the
// shot named. A two-page comic
// exported from "导出图片" as numbered PNGs chosen through the scripted folder
// dialog; a batch scheduled from "定时" for "明天 09:00", named on the
// button as "定时 · 明天 09:00" and listed.
// Screenshots: build/e2e-shots/jianying_export.png, export_comic_pages.png,
// schedule.png; the draft root (drafts/), the page folder (comic-pages/) and
// the works archive (archive/) are copied to build/e2e-out/jianying_export/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { buildDir, openMainWindow, privateHomeEnv, reloadPage, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';
import { rgbPng } from '../lib/png.js';
import { testClip } from '../../scripts/fakes/provider-site.mjs';

const outDir = path.join(buildDir, 'e2e-out', 'jianying_export');
const DRAMA = '导出测试';
const COMIC = '分页测试';
// Every H.265 decoder element GStreamer may pick on Debian, ranked out.
const NO_H265 = ['avdec_h265', 'libde265dec', 'vah265dec', 'vaapih265dec', 'v4l2slh265dec', 'nvh265dec'].map((e) => `${e}:0`).join(',');
const DRAFT_FILES = ['draft_content.json', 'draft_meta_info.json', 'draft_virtual_store.json', 'draft_agency_config.json', 'attachment_pc_common.json', 'key_value.json'];

describe('exports and scheduled batches', () => {
  let main;
  let driver;
  let drafts;
  let pagesDir;
  let ids;
  let archive;

  const { css, texts, page, shoot } = pageTools(() => driver, { settleMs: 600 });
  const toastSeen = async (re, what) => {
    let last = [];
    try {
      await waitFor(async () => (last = await texts('.toast-msg')).some((t) => re.test(t)), 30000, what);
    } catch (err) {
      await shoot('exports-failure.png');
      throw new Error(`${err.message}; toasts: ${JSON.stringify(last)}`);
    }
  };
  const gone = (selector) => waitFor(async () => (await driver.findElements(By.css(selector))).length === 0, 5000, `${selector} to close`);
  const pngSize = (file) => {
    const b = fs.readFileSync(file);
    assert.equal(b.subarray(1, 4).toString('ascii'), 'PNG', `${file} is a PNG`);
    return [b.readUInt32BE(16), b.readUInt32BE(20)];
  };

  before(async () => {
    main = await openMainWindow('orva-exports-', {
      env: (copy) => {
        drafts = path.join(copy.dir, 'drafts');
        pagesDir = path.join(copy.dir, 'pages');
        fs.mkdirSync(drafts, { recursive: true });
        const answers = path.join(copy.dir, 'dialog-answers.json');
        fs.writeFileSync(answers, JSON.stringify([pagesDir]));
        return { ...privateHomeEnv(copy.dir), ORVA_TEST_DIALOG_ANSWERS: answers, GST_PLUGIN_FEATURE_RANK: NO_H265 };
      },
    });
    ({ driver } = main);
    await driver.manage().setTimeouts({ script: 60000 });
    ids = await page(
      `
      const config = a.store('config');
      await config.init();
      config.apply({ jianyingDraftRoot: args[0] });
      config.saveLocal();
      const shot = (id, n, extra) => ({
        id, index: n, epIndex: n, createdAt: Date.now(), createdBy: 'user', duration: '', content: '镜头缓慢推近', gridPrompt: '',
        tailFrameDescription: '', shotType: '', cameraMovement: '', coreLock: '', scriptContent: '', sceneNumber: '', location: '',
        characters: [], sceneProps: [], refIds: null, lowConfidence: false, gridKey: '', gridStatus: 'idle', gridErr: '',
        videoKey: '', videoUrl: '', status: 'idle', err: '', videoRefKeys: [], ...extra,
      });
      await a.projects.create(args[2], false, 'comic');
      const c = a.projects.current;
      c.shots.push(shot('p1', 1, { gridKey: '第1话/画面/页001_1.png' }), shot('p2', 2, { gridKey: '第1话/画面/页002_1.png' }));
      await a.projects.persist();
      await a.projects.create(args[1]);
      const p = a.projects.current;
      p.shots.push(
        shot('s1', 1, { videoKey: '第1集/视频/镜001_1.mp4', status: 'done' }),
        shot('s2', 2, { gridKey: '第1集/分镜图/镜002_1.png', duration: '4秒' }),
        shot('s3', 3),
        shot('s4', 4, { videoKey: '第1集/视频/镜004_1.mp4', status: 'done', duration: '3秒' }),
      );
      await a.projects.persist();
      return { drama: p.id, comic: c.id };
      `,
      drafts,
      DRAMA,
      COMIC,
    );
    // The media files where the works keep them.
    const folderOf = (name, line) => page(`return a.invoke('ws_default_root', { name: args[0], customRoot: '', create: false, line: args[1] });`, name, line);
    const dramaFolder = await folderOf(DRAMA, 'palvo');
    archive = path.dirname(path.dirname(path.dirname(dramaFolder)));
    const dramaAssets = path.join(dramaFolder, 'assets');
    fs.mkdirSync(path.join(dramaAssets, '第1集', '视频'), { recursive: true });
    fs.mkdirSync(path.join(dramaAssets, '第1集', '分镜图'), { recursive: true });
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=10', '-t', '2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', path.join(dramaAssets, '第1集', '视频', '镜001_1.mp4')]);
    fs.writeFileSync(path.join(dramaAssets, '第1集', '分镜图', '镜002_1.png'), rgbPng(240, 180, () => [90, 140, 200]));
    fs.writeFileSync(path.join(dramaAssets, '第1集', '视频', '镜004_1.mp4'), testClip('hevc', { size: '320x240', seconds: 1 }));
    const comicAssets = path.join(await folderOf(COMIC, 'comic'), 'assets', '第1话', '画面');
    fs.mkdirSync(comicAssets, { recursive: true });
    fs.writeFileSync(path.join(comicAssets, '页001_1.png'), rgbPng(300, 400, (x) => [200, 120 + (x % 50), 80]));
    fs.writeFileSync(path.join(comicAssets, '页002_1.png'), rgbPng(400, 300, (_x, y) => [60, 160, 100 + (y % 60)]));
    // The drama's workspace is the view the next start restores.
    await page(`localStorage.setItem('palvo_last_view', 'workspace'); await a.projects.open(args[0]);`, ids.drama);
    await reloadPage(driver);
    await driver.wait(until.elementLocated(By.css('.ws-view .wsc-card')), 15000);
  });

  after(async () => {
    for (const [from, to] of [[drafts, 'drafts'], [pagesDir, 'comic-pages'], [archive, 'archive']]) {
      if (from && fs.existsSync(from)) {
        fs.rmSync(path.join(outDir, to), { recursive: true, force: true });
        fs.mkdirSync(outDir, { recursive: true });
        fs.cpSync(from, path.join(outDir, to), { recursive: true });
      }
    }
    await main?.close();
  });

  it('exports the work from "导出剪映" into the draft root, and again under the same name', async () => {
    await css('.ws-export').click();
    await driver.wait(until.elementLocated(By.css('[data-testid="export-jianying"]')), 5000);
    await waitFor(async () => (await texts('.ejm-path'))[0] === drafts, 5000, 'the draft root in the dialog');
    assert.equal((await texts('[data-testid="ejm-media"]'))[0].replace(/\s+/g, ''), '4镜1镜无素材');
    await css('.ejm-start').click();
    await toastSeen(/^导出成功：3 个镜头已写入剪映草稿$/, 'the success toast');
    await driver.wait(until.elementLocated(By.css('[data-testid="ejm-done"]')), 5000);
    const name = (await texts('[data-testid="ejm-done"]'))[0].replace(/^导出完成：|，重新打开剪映查看$/g, '');
    const dir = path.join(drafts, name);
    assert.match(name, new RegExp(`^${DRAMA}`));
    for (const f of DRAFT_FILES) {
      const bytes = fs.readFileSync(path.join(dir, f));
      assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], `${f} has no byte-order mark`);
      execFileSync('python3', ['-m', 'json.tool', path.join(dir, f)], { stdio: 'ignore' });
      assert.ok(!bytes.toString('utf8').includes('\n'), `${f} is compact`);
    }
    const draft = JSON.parse(fs.readFileSync(path.join(dir, 'draft_content.json'), 'utf8'));
    assert.equal(draft.tracks[0].segments.length, 3);
    const [clip, still, hevc] = draft.materials.videos;
    // Files stored in the work are referenced where they are.
    assert.equal(path.basename(clip.path), '镜001_1.mp4');
    assert.equal(path.basename(still.path), '镜002_1.png');
    assert.deepEqual([clip.type, still.type], ['video', 'photo']);
    // Probed in the window: the canvas follows the clip, which lasts its 2 s; the still its named 4 s.
    assert.deepEqual([draft.canvas_config.width, draft.canvas_config.height], [320, 240]);
    // The HEVC clip's length the web view cannot read: its named 3 s, as a clip of that length (no 1 µs sliver and gap).
    assert.deepEqual(draft.tracks[0].segments.map((s) => s.target_timerange), [
      { duration: 2_000_000, start: 0 },
      { duration: 4_000_000, start: 2_000_000 },
      { duration: 3_000_000, start: 6_000_000 },
    ]);
    assert.equal(path.basename(hevc.path), '镜004_1.mp4');
    assert.deepEqual([hevc.duration, draft.tracks[0].segments[2].source_timerange.duration], [3_000_000, 3_000_000]);
    assert.equal(draft.duration, 9_000_000);
    await shoot('jianying_export.png');

    // A second export under the same name reuses the folder and keeps its files.
    fs.writeFileSync(path.join(dir, 'user-edit.txt'), 'kept');
    await css('.ejm-start').click();
    await waitFor(async () => (await texts('.ejm-start'))[0] === '开始导出', 30000, 'the second export to end');
    assert.ok(fs.existsSync(path.join(dir, 'user-edit.txt')));
    assert.deepEqual(fs.readdirSync(drafts), [name]);

    // Without a named length the unreadable clip stops the export, naming the shot.
    await page(`a.projects.current.shots.find((s) => s.id === 's4').duration = '';`);
    await css('.ejm-start').click();
    await toastSeen(/^导出失败：镜 4 的视频读不出时长，分镜里也没写时长，导出已停止/, 'the refusal');
    await page(`a.projects.current.shots.find((s) => s.id === 's4').duration = '3秒';`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone('[data-testid="export-jianying"]');
  });

  it('exports the comic pages from "导出图片" as numbered PNGs padded to 3:4', async () => {
    // The list is read again first: the page has reloaded since the work was made.
    assert.equal(await page(`await a.projects.refresh(); return a.projects.open(args[0]);`, ids.comic), true);
    await waitFor(async () => (await driver.findElements(By.css('.ws-schedule'))).length === 0, 10000, 'the comic workspace');
    await css('.ws-export').click();
    await driver.wait(until.elementLocated(By.css('[data-testid="export-comic-pages"]')), 5000);
    await css('.ecp-choose').click();
    await waitFor(async () => (await texts('[data-testid="ecp-folder"]'))[0] === pagesDir, 5000, 'the chosen folder');
    await css('.ecp-start').click();
    await toastSeen(/^导出了 2 页$/, 'the comic summary');
    assert.deepEqual(fs.readdirSync(pagesDir).sort(), [`${COMIC}1.png`, `${COMIC}2.png`]);
    assert.deepEqual(pngSize(path.join(pagesDir, `${COMIC}1.png`)), [300, 400]);
    assert.deepEqual(pngSize(path.join(pagesDir, `${COMIC}2.png`)), [400, 533]);
    assert.match((await texts('[data-testid="ecp-result"]'))[0], /已写入/);
    await shoot('export_comic_pages.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone('[data-testid="export-comic-pages"]');
  });

  it('schedules a batch from "定时" for "明天 09:00" and lists it', async () => {
    assert.equal(await page(`return a.projects.open(args[0]);`, ids.drama), true);
    await driver.wait(until.elementLocated(By.css('.ws-schedule')), 10000).click();
    await driver.wait(until.elementLocated(By.css('.svb-submit')), 5000);
    // Tomorrow at 09:00 in the window's local time (the test shares its time zone).
    const at = new Date();
    at.setDate(at.getDate() + 1);
    at.setHours(9, 0, 0, 0);
    await css('.svb-tomorrow').click();
    assert.match((await texts('[data-testid="svb-summary"]'))[0], /本次生成\s*2\s*个镜头/);
    await css('.svb-submit').click();
    await toastSeen(/^已安排：明天 09:00 · /, 'the scheduled toast');
    await gone('.svb-submit');
    // The record in app-config.json, normalised.
    const configFile = path.join(await page(`return a.invoke('config_dir');`), 'app-config.json');
    const stored = await waitFor(() => {
      const list = JSON.parse(fs.readFileSync(configFile, 'utf8')).scheduledVideoBatches;
      return list?.length === 1 ? list : null;
    }, 5000, 'the schedule in app-config.json');
    assert.deepEqual(Object.keys(stored[0]).sort(), ['createdAt', 'enabled', 'episodeIds', 'id', 'projectId', 'projectName', 'runAt', 'scope']);
    assert.deepEqual(
      { projectId: stored[0].projectId, projectName: stored[0].projectName, runAt: stored[0].runAt, scope: stored[0].scope, enabled: stored[0].enabled },
      { projectId: ids.drama, projectName: DRAMA, runAt: at.getTime(), scope: 'todo', enabled: true },
    );
    assert.match(stored[0].id, /^svb_[0-9a-z]+_[0-9a-z]{6}$/);
    // The button names the work's next schedule.
    await waitFor(async () => (await texts('.ws-schedule')).join() === '定时 · 明天 09:00', 5000, 'the scheduled time on the button');

    await css('.ws-schedule').click();
    await driver.wait(until.elementLocated(By.css('.svb-item')), 5000);
    assert.match((await texts('.svb-item .svb-status'))[0], /待执行|等待执行|运行中/);
    await shoot('schedule.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone('.svb-submit');
  });
});
