// Benchmark of the editor-draft shot export in the real window (printed,
// never asserted): a work of 100 stored H.264 clips exported from the
// workspace's "导出剪映" dialog, media probes included, timed in the page
// from the click on "开始导出" to the success toast.
//   node bench/exports_bench.js   (ORVA_BUILD_DIR selects the build)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, reloadPage, waitFor } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';

const GOAL_MS = 10_000;
const CLIPS = 100;
const RUNS = 3;
const NAME = '导出基准';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

let drafts = '';
const main = await openMainWindow('orva-bench-', {
  env: (copy) => {
    drafts = path.join(copy.dir, 'drafts');
    fs.mkdirSync(drafts, { recursive: true });
    return privateHomeEnv(copy.dir);
  },
});
const { driver } = main;
const { page: inPage } = pageTools(() => driver);

try {
  await driver.manage().setTimeouts({ script: 120000 });
  const id = await inPage(
    `
    const config = a.store('config');
    await config.init();
    config.apply({ jianyingDraftRoot: args[0] });
    config.saveLocal();
    await a.projects.create(args[1]);
    const p = a.projects.current;
    for (let n = 1; n <= args[2]; n++) {
      p.shots.push({
        id: 's' + n, index: n, epIndex: n, createdAt: Date.now(), createdBy: 'user', duration: '', content: '', gridPrompt: '',
        tailFrameDescription: '', shotType: '', cameraMovement: '', coreLock: '', scriptContent: '', sceneNumber: '', location: '',
        characters: [], sceneProps: [], refIds: null, lowConfidence: false, gridKey: '', gridStatus: 'idle', gridErr: '',
        videoKey: '第1集/视频/镜' + String(n).padStart(3, '0') + '_1.mp4', videoUrl: '', status: 'done', err: '', videoRefKeys: [],
      });
    }
    await a.projects.persist();
    localStorage.setItem('palvo_last_view', 'workspace');
    return p.id;
    `,
    drafts,
    NAME,
    CLIPS,
  );
  const folder = await inPage(`return a.invoke('ws_default_root', { name: args[0], customRoot: '', create: false, line: 'palvo' });`, NAME);
  const videos = path.join(folder, 'assets', '第1集', '视频');
  fs.mkdirSync(videos, { recursive: true });
  const first = path.join(videos, '镜001_1.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25', '-t', '2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', first]);
  for (let n = 2; n <= CLIPS; n++) fs.copyFileSync(first, path.join(videos, `镜${String(n).padStart(3, '0')}_1.mp4`));
  await inPage(`await a.projects.open(args[0]);`, id);
  await reloadPage(driver);
  await driver.wait(until.elementLocated(By.css('.ws-view .ws-export')), 15000);

  const times = [];
  for (let run = 0; run < RUNS; run++) {
    await driver.findElement(By.css('.ws-export')).click();
    try {
      await driver.wait(until.elementLocated(By.css('.ejm-start')), 60000);
    } catch (e) {
      fs.writeFileSync('/tmp/exp36-bench.png', Buffer.from(await driver.takeScreenshot(), 'base64'));
      throw e;
    }
    const ms = await inPage(`
      const stack = document.querySelector('.toast-stack');
      const t0 = performance.now();
      const seen = new Promise((resolve) => {
        const obs = new MutationObserver(() => {
          if (/^导出成功：\\d+ 个镜头/.test(stack.textContent.trim())) {
            obs.disconnect();
            resolve(performance.now() - t0);
          }
        });
        obs.observe(stack, { childList: true, subtree: true, characterData: true });
      });
      document.querySelector('.ejm-start').click();
      return seen;
    `);
    times.push(ms);
    await driver.findElement(By.css('[data-testid="export-jianying"] .modal-foot .btn.ghost')).click();
    await waitFor(async () => (await driver.findElements(By.css('[data-testid="export-jianying"]'))).length === 0, 5000, 'the dialog to close');
  }
  const draft = JSON.parse(fs.readFileSync(path.join(drafts, fs.readdirSync(drafts)[0], 'draft_content.json'), 'utf8'));
  const probed = draft.materials.videos.filter((v) => v.width === 640).length;
  if (process.env.BENCH_DEBUG) console.log(JSON.stringify(draft.materials.videos.map((v) => [v.width, v.height, v.duration])));
  console.log(`shot export of ${CLIPS} stored clips (${draft.tracks[0].segments.length} segments written, ${probed} probed in time), median of ${RUNS}: ${Math.round(median(times))} ms (goal < ${GOAL_MS} ms); runs: ${times.map(Math.round).join(', ')} ms`);
} finally {
  await main.close();
}
