// Figures of the episode player in the real window (printed, never asserted):
//   - a 1080p H.264 clip stored with a work, from the click on "成片预览" to
//     the video's first "playing" event, the clip served by the loopback
//     media server; once more with 40 stored clips in the episode.
//   - painting one decoded 1920×1080 YUV 4:2:0 frame for the software
//     decoder (goal 12 ms, so one paint fits an animation frame): the WebGL
//     painter (texture upload, conversion in the shader, waited for by
//     reading one pixel back) and the script conversion on a 2D canvas, the
//     fallback where WebGL does not run. Under Xvfb WebGL runs on the
//     software rasteriser, so the GPU figure is a CPU figure here.
//   node bench/media_player_bench.js   (ORVA_BUILD_DIR selects the build)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { programCopy, privateHomeEnv, reloadPage, startSession, startXvfb } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';

const GOAL = 300;
const RUNS = 7;
const WORK = '播放基准';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const xvfb = await startXvfb();
const copy = programCopy('orva-bench-');
let session;
try {
  session = await startSession({ display: xvfb.display, ...copy, env: privateHomeEnv(copy.dir) });
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 120000 });
  await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  const { page } = pageTools(() => driver);
  const id = await page(`
    await a.store('config').init();
    await a.projects.create(args[0]);
    const p = a.projects.current;
    p.shots.push({ id: 's1', index: 1, epIndex: 1, createdAt: Date.now(), createdBy: 'user', duration: '3s', content: '', gridPrompt: '',
      tailFrameDescription: '', shotType: '', cameraMovement: '', coreLock: '', scriptContent: '', sceneNumber: '', location: '',
      characters: [], sceneProps: [], refIds: null, lowConfidence: false, gridKey: '', gridStatus: 'idle', gridErr: '',
      videoKey: '第1集/视频/镜001_1.mp4', videoUrl: '', status: 'done', err: '', videoRefKeys: [] });
    await a.projects.persist();
    return p.id;
  `, WORK);
  const folder = await page(`return a.invoke('ws_default_root', { name: args[0], customRoot: '', create: false, line: 'palvo' });`, WORK);
  const file = path.join(folder, 'assets', '第1集', '视频', '镜001_1.mp4');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30', '-t', '3',
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', '-y', file]);

  await reloadPage(driver, '#/harness/media-components');
  await page('await a.projects.open(args[0]);', id);
  await driver.wait(until.elementLocated(By.css('.ws-player')), 10000);
  const clickToPlaying = async () => {
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      const ms = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const start = performance.now();
        document.addEventListener('playing', () => done(performance.now() - start), { capture: true, once: true });
        document.querySelector('.ws-player').click();
        setTimeout(() => done(-1), 20000);
      `);
      if (ms >= 0) times.push(ms);
      await driver.executeScript('document.querySelector(\'.plm button[aria-label="关闭"]\').click();');
      await driver.wait(async () => (await driver.findElements(By.css('[data-testid="player"]'))).length === 0, 5000);
    }
    return times;
  };
  const times = await clickToPlaying();
  const m = median(times);
  console.log(`1080p H.264 click to playing: median ${m.toFixed(1)} ms over ${times.length} runs (goal < ${GOAL} ms) ${m < GOAL ? 'ok' : 'OVER'}`);

  // The same with 40 stored clips in the episode: every clip is looked up before the first plays.
  await page(`
    const p = a.projects.current;
    const first = p.shots[0];
    for (let n = 2; n <= 40; n++) p.shots.push({ ...first, id: 's' + n, index: n, epIndex: n, characters: [], sceneProps: [], videoRefKeys: [] });
    await a.projects.persist();
  `);
  const many = await clickToPlaying();
  const m40 = median(many);
  console.log(`  the same with 40 stored clips in the episode: median ${m40.toFixed(1)} ms (goal < ${GOAL} ms) ${m40 < GOAL ? 'ok' : 'OVER'}`);

  const paints = await page(`
    const W = 1920, H = 1080, N = 30;
    const noise = (n, base) => Uint8Array.from({ length: n }, (_, i) => base + ((i * 2654435761) >>> 27));
    const frames = [0, 1].map((k) => ({ pts: 0, width: W, height: H, strideY: W, strideC: W / 2,
      y: noise(W * H, 40 + k * 9), u: noise((W / 2) * (H / 2), 100 + k), v: noise((W / 2) * (H / 2), 120 - k) }));
    const one = new Uint8Array(4);
    const run = (make, sync) => {
      const canvas = document.createElement('canvas');
      canvas.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:180px';
      document.body.append(canvas);
      const painter = make(canvas);
      if (!painter) { canvas.remove(); return null; }
      painter.paint(frames[1]);
      sync(canvas);
      const ms = [];
      const call = [];
      for (let i = 0; i < N; i++) {
        const t = performance.now();
        painter.paint(frames[i % 2]);
        call.push(performance.now() - t);
        sync(canvas);
        ms.push(performance.now() - t);
      }
      canvas.remove();
      const mid = (xs) => xs.sort((a, b) => a - b)[N >> 1];
      return { done: mid(ms), call: mid(call) };
    };
    const gl = run(a.framePainters.gl, (c) => { const g = c.getContext('webgl'); g.readPixels(0, 0, 1, 1, g.RGBA, g.UNSIGNED_BYTE, one); });
    const cpu = run(a.framePainters.canvas, (c) => c.getContext('2d').getImageData(0, 0, 1, 1));
    return { gl, cpu };
  `);
  const PAINT = 12;
  const row = (what, v) =>
    console.log(
      v === null
        ? `${what}: not available here`
        : `${what}: median ${v.done.toFixed(1)} ms until drawn, ${v.call.toFixed(1)} ms of it in the paint call (goal < ${PAINT} ms) ${v.done < PAINT ? 'ok' : 'OVER'}`,
    );
  row('paint a 1080p YUV frame with WebGL', paints.gl);
  row('paint a 1080p YUV frame in script on a 2D canvas (fallback)', paints.cpu);
} finally {
  await session?.stop();
  await xvfb.stop();
  copy.cleanup();
}
