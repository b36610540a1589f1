// Benchmark of the works views in the real window: the works list of 1,000
// works (render and scrolling; rows near the view are drawn), the asset
// library of 500 cards (open; thumbnails fill in after), and
// one thumbnail of a 4000×3000 PNG made by the views' thumbnail maker (with
// the page's longest pause between frames meanwhile). Prints the median of
// several runs next to each goal, and the window's floors: the same area
// repainted and an empty list scrolled (software painting under Xvfb).
import { By, Key, until } from 'selenium-webdriver';
import { median, must } from '../lib/bench.js';
import { pageRunner } from '../lib/page.js';
import { openMainWindow, privateHomeEnv } from '../lib/harness.js';

const GOALS = { list: 200, fps: 60, library: 300, thumb: 80 };
const RUNS = 5;

const main = await openMainWindow('orva-bench-views-', { env: (copy) => privateHomeEnv(copy.dir) });
const { driver } = main;

const inPage = pageRunner(driver);

try {
  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 20000);
  await driver.findElement(By.xpath("//span[@class='mc-title' and .='漫剧']/ancestor::button")).click();
  await driver.wait(until.elementLocated(By.css('.home-view')), 20000);

  const list = must(
    await inPage(`
    const entries = Array.from({ length: 1000 }, (_, i) => ({ id: 'w' + i, name: '作品 ' + i, updatedAt: i, shots: i % 40, assets: i % 9, productType: 'palvo', pinned: i % 97 === 0 }));
    const times = [];
    for (let r = 0; r < ${RUNS}; r++) {
      projects.list = [];
      await frames();
      const t = performance.now();
      projects.list = entries.map((e) => ({ ...e }));
      await frames();
      if (document.querySelectorAll('.hv-card[data-id]').length === 0) throw new Error('no work shown');
      times.push(performance.now() - t);
    }
    const body = document.querySelector('.hv-body');
    let n = 0;
    const start = performance.now();
    await new Promise((resolve) => {
      const step = () => {
        body.scrollTop += 40;
        n++;
        if (performance.now() - start < 1000) requestAnimationFrame(step);
        else resolve();
      };
      requestAnimationFrame(step);
    });
    const fps = (n * 1000) / (performance.now() - start);
    // The window's floor: an empty list of the same size scrolled the same way,
    // and two frames after a change that repaints the same area and draws nothing new.
    const rect = body.getBoundingClientRect();
    const empty = document.createElement('div');
    empty.style.cssText = 'position:fixed;overflow:auto;z-index:99999;background:var(--bg);left:' + rect.left + 'px;top:' + rect.top + 'px;width:' + rect.width + 'px;height:' + rect.height + 'px';
    const tall = document.createElement('div');
    tall.style.height = body.scrollHeight + 'px';
    empty.appendChild(tall);
    document.body.appendChild(empty);
    await frames();
    let m = 0;
    const from = performance.now();
    await new Promise((resolve) => {
      const step = () => {
        empty.scrollTop += 40;
        m++;
        if (performance.now() - from < 1000) requestAnimationFrame(step);
        else resolve();
      };
      requestAnimationFrame(step);
    });
    const emptyFps = (m * 1000) / (performance.now() - from);
    const repaint = [];
    for (let r = 0; r < ${RUNS}; r++) {
      const t = performance.now();
      empty.style.backgroundColor = r % 2 ? 'var(--bg)' : 'var(--panel)';
      await frames();
      repaint.push(performance.now() - t);
    }
    empty.remove();
    // The last card is reachable: the spacers keep the whole list's height.
    body.scrollTop = body.scrollHeight;
    await frames();
    if (!document.querySelector('.hv-new')) throw new Error('the end of the list is not reachable');
    projects.list = [];
    return { times, fps, emptyFps, repaint };
  `),
  );

  const thumb = must(
    await inPage(`
    const big = document.createElement('canvas');
    big.width = 4000;
    big.height = 3000;
    const g = big.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 4000, 3000);
    grad.addColorStop(0, '#345');
    grad.addColorStop(1, '#c96');
    g.fillStyle = grad;
    g.fillRect(0, 0, 4000, 3000);
    const png = await new Promise((r) => big.toBlob(r, 'image/png'));
    const url = URL.createObjectURL(png);
    const times = [];
    const gaps = [];
    for (let r = 0; r < ${RUNS}; r++) {
      // The page's longest pause between frames while the thumbnail is made.
      const { ms, longest, value: thumb } = await withLongestPause(() => window.__orvaAutomation.makeThumbnail(url, 128));
      times.push(ms);
      gaps.push(longest);
      if (!thumb || thumb.size === 0) throw new Error('no thumbnail');
      const made = await createImageBitmap(thumb);
      if (made.width !== 128 || made.height !== 96) throw new Error('thumbnail is ' + made.width + '×' + made.height);
      made.close();
    }
    URL.revokeObjectURL(url);
    // The decoding alone, as the engine does it on the page's thread (and the page's pause meanwhile).
    const decode = [];
    const pageGaps = [];
    for (let r = 0; r < ${RUNS}; r++) {
      const { ms, longest } = await withLongestPause(async () => (await createImageBitmap(png, { resizeWidth: 128, resizeQuality: 'medium' })).close());
      decode.push(ms);
      pageGaps.push(longest);
    }
    return { times, gaps, decode, pageGaps };
  `),
  );

  // A work of 500 cards, opened through the views into the workspace.
  must(
    await inPage(`
    const id = await projects.create('五百资产');
    const rec = projects.current;
    for (let i = 0; i < 500; i++) {
      rec.assets.push({ id: 'a' + i, type: ['character', 'scene', 'prop'][i % 3], name: '资产' + i, role: '定位' + i, gender: '', voiceProfile: '',
        imagePrompt: '描述'.repeat(20), imageKey: i % 2 ? '资产/角色/资产' + i + '_1.png' : '', refKey: '', status: i % 2 ? 'done' : 'idle', err: '', createdAt: 1 });
    }
    if (!(await projects.persistProject(rec, { allowStructuralLoss: true }))) throw new Error('setup save failed');
    return id;
  `),
  );
  await driver.findElement(By.xpath("//article[contains(@class,'hv-card')][.//h3[.='五百资产']]")).click();
  await driver.wait(until.elementLocated(By.css('.hub-view')), 20000);
  // A work without a plan opens the plan dialog first.
  await driver.wait(until.elementLocated(By.css('.pp-modal')), 20000);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => (await driver.findElements(By.css('.pp-modal'))).length === 0, 20000);
  await driver.findElement(By.xpath("(//article[contains(@class,'hub-card')])[1]//button[.='进入创作']")).click();
  await driver.wait(until.elementLocated(By.css('.ws-assets')), 20000);
  const library = [];
  for (let r = 0; r < RUNS; r++) {
    const t = must(
      await inPage(`
      const t = performance.now();
      document.querySelector('.ws-assets').click();
      for (;;) {
        await frames(1);
        if (document.querySelectorAll('.alm .asset-card').length > 0 && document.querySelector('.alm-foot')?.textContent.includes('500')) break;
        if (performance.now() - t > 10000) throw new Error('library did not open');
      }
      await frames();
      const ms = performance.now() - t;
      document.querySelector('.alm-head button[aria-label="关闭"]').click();
      await frames();
      return ms;
    `),
    );
    library.push(t);
  }

  const rows = [
    ['render the works list of 1,000 works', median(list.times), GOALS.list, 'ms', (v, g) => v < g],
    ['  floor: two frames repainting the same area', median(list.repaint), GOALS.list, 'ms', (v, g) => v < g],
    ['scroll it', list.fps, GOALS.fps, 'fps', (v, g) => v >= g * 0.95],
    ['  floor: an empty list of the same size scrolled alike', list.emptyFps, GOALS.fps, 'fps', (v, g) => v >= g * 0.95],
    ['open the asset library of 500 cards', median(library), GOALS.library, 'ms', (v, g) => v < g],
    ['thumbnail of a 4000×3000 PNG', median(thumb.times), GOALS.thumb, 'ms', (v, g) => v < g],
    ['  of which the decoding alone (resized, in the page)', median(thumb.decode), GOALS.thumb, 'ms', (v, g) => v < g],
  ];
  for (const [what, v, goal, unit, ok] of rows) {
    console.log(`${what}: ${unit === 'ms' ? 'median ' : ''}${v.toFixed(1)} ${unit} (goal ${unit === 'ms' ? '<' : '≥'} ${goal} ${unit}) ${ok(v, goal) ? 'ok' : 'OVER'}`);
  }
  console.log(
    `  the page's longest pause between frames while a thumbnail is made: median ${median(thumb.gaps).toFixed(0)} ms (decoding on the page's thread: ${median(thumb.pageGaps).toFixed(0)} ms)`,
  );
} finally {
  await main.close();
}
