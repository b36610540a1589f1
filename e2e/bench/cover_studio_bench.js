// Benchmark of the cover studio in the real window: from the launcher's
// cover card to a history of 60 covers drawn (the index read, each file
// checked and addressed, the cards laid out). Prints the median of several
// runs next to the goal.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv } from '../lib/harness.js';
import { rgbPng } from '../lib/png.js';

const GOAL_MS = 150;
const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** A small solid PNG. */
const png = (w, h) => rgbPng(w, h);

let home = '';
const main = await openMainWindow('orva-bench-cover-', {
  env: (copy) => {
    const env = privateHomeEnv(copy.dir);
    home = env.HOME;
    return env;
  },
});
const { driver } = main;

try {
  const covers = path.join(home, 'KSPV-data', 'Palvoria-存档', 'covers');
  fs.mkdirSync(covers, { recursive: true });
  const image = png(96, 128);
  const now = Date.now();
  const index = Array.from({ length: 60 }, (_, i) => {
    const key = `大标题居中竖版-bench_${i + 1}.png`;
    fs.writeFileSync(path.join(covers, key), image);
    return { key, ratio: i % 4 === 0 ? '16:9' : '3:4', size: '1K', model: 'site::m', title: `封面 ${i + 1}`, at: now - i * 1000 };
  });
  fs.writeFileSync(path.join(covers, 'index.json'), JSON.stringify(index, null, 2));

  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    // A fresh view each run: the page reloads to the launcher between runs.
    if (r > 0) {
      await driver.executeScript("localStorage.setItem('palvo_last_view', 'launcher'); location.reload();");
      await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
      await driver.actions().sendKeys(Key.ENTER).perform();
      await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
    }
    const ms = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const card = [...document.querySelectorAll('.mc-title')].find((e) => e.textContent === '封面').closest('button');
      const t = performance.now();
      card.click();
      const check = () => (document.querySelectorAll('.cs-hcard').length >= 60 ? done(performance.now() - t) : requestAnimationFrame(check));
      requestAnimationFrame(check);
    `);
    times.push(ms);
  }
  console.log(`cover history of 60 entries drawn: median ${median(times).toFixed(0)} ms (goal ${GOAL_MS} ms; runs ${times.map((t) => t.toFixed(0)).join(', ')})`);
} finally {
  await main.close();
}
