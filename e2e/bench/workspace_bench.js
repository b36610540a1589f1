// Benchmark of the workspace in the real window (printed, never asserted): a
// work of 300 shots opened from the episode hub until its card list is
// painted (goal 400 ms from the click), a shot switch with → until the new
// shot is drawn (goal 50 ms), and a 1080p H.264 clip from the loopback media
// server until it plays (goal 300 ms from the click on the play button; once
// with the preview loaded, once pressed as the element appears).
//
//   node bench/workspace_bench.js        (ORVA_BUILD_DIR selects the build)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv } from '../lib/harness.js';

const GOALS = { open: 400, step: 50, play: 300 };
const RUNS = 5;
const STEPS = 30;
const WORK = '三百镜';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const main = await openMainWindow('orva-bench-ws-', { env: (copy) => privateHomeEnv(copy.dir) });
const { driver } = main;

function inPage(body, ...args) {
  return driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const { projects, invoke } = window.__orvaAutomation;
    const frames = (n = 2) => new Promise((r) => { const step = () => (--n <= 0 ? r() : requestAnimationFrame(step)); requestAnimationFrame(step); });
    (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
      (value) => done({ value }),
      (e) => done({ error: String(e && e.message ? e.message : e) }),
    );
    `,
    ...args,
  );
}
const must = (r) => {
  if (r.error) throw new Error(r.error);
  return r.value;
};

try {
  await driver.manage().setTimeouts({ script: 120000 });
  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 20000);
  await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫剧']/ancestor::button")).click();
  await driver.wait(until.elementLocated(By.css('.home-view')), 20000);

  // 300 shots in one episode; shot 1 carries a 1080p H.264 clip of 4 s.
  const folder = must(
    await inPage(`
    await projects.create(args[0]);
    const rec = projects.current;
    for (let i = 1; i <= 300; i++) {
      rec.shots.push({ id: 's' + i, index: i, epIndex: i, createdAt: 1, createdBy: 'user', duration: '', content: '0-2秒：镜头' + i, gridPrompt: '第' + i + '镜的画面描述'.repeat(3),
        tailFrameDescription: '', shotType: '', cameraMovement: '', coreLock: '', scriptContent: '', sceneNumber: '', location: '', characters: [], sceneProps: [],
        refIds: null, lowConfidence: false, gridKey: '', gridStatus: 'idle', gridErr: '', videoKey: i === 1 ? 'bench/clip.mp4' : '', videoUrl: '', status: i === 1 ? 'done' : 'idle', err: '', videoRefKeys: [] });
    }
    if (!(await projects.persistProject(rec, { allowStructuralLoss: true }))) throw new Error('setup save failed');
    return invoke('ws_default_root', { name: args[0], customRoot: '', create: false, line: 'palvo' });
  `, WORK),
  );
  fs.mkdirSync(path.join(folder, 'assets', 'bench'), { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=duration=4:size=1920x1080:rate=25', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', path.join(folder, 'assets', 'bench', 'clip.mp4')]);

  await driver.findElement(By.xpath(`//article[contains(@class,'hv-card')][.//h3[.='${WORK}']]`)).click();
  await driver.wait(until.elementLocated(By.css('.hub-view')), 20000);
  await driver.wait(until.elementLocated(By.css('.pp-modal')), 20000);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 20000);

  // Opening: from the click on "进入创作" to the frame after the first cards are in.
  const open = [];
  for (let r = 0; r < RUNS; r++) {
    await driver.wait(until.elementLocated(By.xpath("(//article[contains(@class,'hub-card')])[1]//button[.='进入创作']")), 20000);
    open.push(
      must(
        await inPage(`
        const button = [...document.querySelectorAll('.hub-card button')].find((b) => b.textContent.trim() === '进入创作');
        const t = performance.now();
        button.click();
        for (;;) {
          await frames(1);
          if (document.querySelectorAll('.ws-view .wsc-card').length > 0) break;
          if (performance.now() - t > 20000) throw new Error('the workspace did not open');
        }
        await frames(1);
        return performance.now() - t;
      `),
      ),
    );
    if (r < RUNS - 1) {
      await driver.executeScript("document.querySelector('.ws-view .pv-head button').click();");
      await driver.wait(until.elementLocated(By.css('.hub-view')), 20000);
    }
  }

  // Switching: → until the next shot's panel is in the page (the update), and until the next frame.
  const step = must(
    await inPage(`
    document.activeElement && document.activeElement.blur();
    const times = [];
    const updates = [];
    const panel = () => document.querySelector('.ws-shot');
    for (let i = 0; i < args[0]; i++) {
      const before = panel().dataset.shot;
      const updated = new Promise((r) => {
        const mo = new MutationObserver(() => {
          if (panel().dataset.shot === before) return;
          mo.disconnect();
          panel().getBoundingClientRect();
          r(performance.now());
        });
        mo.observe(document.querySelector('.ws-main'), { subtree: true, attributes: true, attributeFilter: ['data-shot'] });
      });
      const t = performance.now();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      updates.push((await updated) - t);
      await new Promise((r) => requestAnimationFrame(r));
      times.push(performance.now() - t);
      await frames(3);
    }
    // The window's floor: a frame that repaints the same area and draws nothing new.
    const floor = [];
    const main = document.querySelector('.ws-main');
    for (let i = 0; i < 10; i++) {
      const t = performance.now();
      main.style.backgroundColor = i % 2 ? '' : 'var(--bg2)';
      main.getBoundingClientRect();
      await new Promise((r) => requestAnimationFrame(r));
      floor.push(performance.now() - t);
      await frames(2);
    }
    main.style.backgroundColor = '';
    return { times, updates, floor };
  `, STEPS),
  );

  // Playing: back to shot 1, a fresh element each round, from the click on
  // play until the clip's clock has moved (checked on every animation frame;
  // the element's timeupdate events come only every quarter second here, so
  // they would add up to 250 ms). "cold": the click as soon as the element
  // exists, before it has loaded anything; "warm": the click once the preview
  // shows its first picture, as when a user sees the shot and presses play.
  const playOnce = (warm) =>
    inPage(`
        document.querySelector('.wsc-card[data-shot-id="s2"]').click();
        await frames(2);
        document.querySelector('.wsc-card[data-shot-id="s1"]').click();
        let video;
        for (;;) {
          await frames(1);
          video = document.querySelector('.ws-right video.wsv-video');
          if (video && document.querySelector('.wvp-play')) break;
        }
        if (args[0]) {
          const t0 = performance.now();
          while (video.readyState < 2) {
            await frames(1);
            if (performance.now() - t0 > 15000) throw new Error('the preview did not load');
          }
        }
        const t = performance.now();
        const playing = new Promise((resolve) => {
          video.addEventListener('playing', () => resolve(performance.now() - t), { once: true });
          setTimeout(() => resolve(NaN), 15000);
        });
        const moved = new Promise((resolve, reject) => {
          const poll = () => (video.currentTime > 0 ? resolve(performance.now() - t) : requestAnimationFrame(poll));
          requestAnimationFrame(poll);
          video.addEventListener('error', () => reject(new Error('video error ' + (video.error && video.error.code))));
          setTimeout(() => reject(new Error('did not play')), 15000);
        });
        document.querySelector('.wvp-play').click();
        const ms = await moved;
        const playingAt = await playing;
        video.pause();
        if (video.videoWidth !== 1920) throw new Error('the clip is ' + video.videoWidth + ' wide');
        return { ms, playingAt };
      `, warm);
  const cold = [];
  const warm = [];
  for (let r = 0; r < RUNS; r++) {
    cold.push(must(await playOnce(false)));
    warm.push(must(await playOnce(true)));
  }
  const play = warm.map((x) => x.ms);

  const rows = [
    ['open a work of 300 shots until its cards are painted', median(open), GOALS.open],
    ['switch shots with → (until the next frame)', median(step.times), GOALS.step],
    ['  of which the update of the page', median(step.updates), GOALS.step],
    ['  floor: a frame repainting the same area', median(step.floor), GOALS.step],
    ['start a 1080p H.264 clip from the media server (warm: its first picture shown)', median(play), GOALS.play],
    ['  cold: play pressed as the element appears', median(cold.map((x) => x.ms)), GOALS.play],
  ];
  for (const [what, v, goal] of rows) console.log(`${what}: median ${v.toFixed(1)} ms (goal < ${goal} ms) ${v < goal ? 'ok' : 'OVER'}`);
  console.log(`  the element's "playing" event: warm ${median(warm.map((x) => x.playingAt)).toFixed(1)} ms, cold ${median(cold.map((x) => x.playingAt)).toFixed(1)} ms`);
  console.log(`  → worst of ${STEPS}: ${Math.max(...step.times).toFixed(1)} ms; opening worst: ${Math.max(...open).toFixed(1)} ms`);
} finally {
  await main.close();
}
