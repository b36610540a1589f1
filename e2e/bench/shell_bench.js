// Figures of the page shell, measured in one run of the real program under
// Xvfb (printed, never asserted):
//   - process start to the cover on screen (goal: 1.5 s)
//   - the switch from the launcher to the works list (goal: 100 ms)
//
//   node bench/shell_bench.js        (ORVA_BUILD_DIR selects the build)
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { By, until } from 'selenium-webdriver';
import { openMainWindow } from '../lib/harness.js';

function processStartEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptime * 1000 + (Number(fields[19]) * 1000) / hz;
}

const main = await openMainWindow('orva-bench-');
const { copy, driver } = main;
try {
  const pid = Number(execFileSync('pgrep', ['-f', '-x', `${copy.program} --automation`]).toString().trim().split('\n')[0]);
  const started = processStartEpochMs(pid);
  // The cover's mount time as the page saw it, one frame later.
  const coverAt = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const seen = () => requestAnimationFrame(() => done(performance.timeOrigin + performance.now()));
    if (document.querySelector('.cover')) done(performance.timeOrigin + performance.now());
    else new MutationObserver((_, o) => { if (document.querySelector('.cover')) { o.disconnect(); seen(); } })
      .observe(document.body, { childList: true, subtree: true });
  `);
  console.log(`program start to cover: ${(coverAt - started).toFixed(0)} ms (goal 1500; an upper bound when the cover was already up)`);

  await driver.actions().sendKeys('\uE007').perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
  const runs = [];
  for (let i = 0; i < 5; i++) {
    runs.push(
      await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const card = [...document.querySelectorAll('.mc-title')].find((t) => t.textContent.trim() === '漫剧')?.closest('button');
        if (!card) return done(-1);
        const t0 = performance.now();
        // The works list is up when its list (or, with no works yet, its empty note) is drawn.
        const shown = () => document.querySelector('.home-view .hv-empty, .home-view .hv-grid > *');
        const check = () => (shown() ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(check));
        card.click();
        check();
      `),
    );
    await driver.findElement(By.css('.home-view .wk-back')).click();
    await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
  }
  if (runs.includes(-1)) throw new Error('the launcher has no 漫剧 card');
  runs.sort((a, b) => a - b);
  console.log(`launcher → works list: ${runs.map((r) => r.toFixed(0)).join(', ')} ms, median ${runs[2].toFixed(0)} ms (goal 100)`);
} finally {
  await main.close();
}
