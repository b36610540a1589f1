// The select list with 2,000 options (harness route "select"), measured in
// the real program under Xvfb (printed, never asserted): time to open, and
// frames per second while the open list scrolls (goal: 60).
//
//   node bench/select_bench.js        (ORVA_BUILD_DIR selects the build)
import { By, until } from 'selenium-webdriver';
import { openMainWindow, reloadPage } from '../lib/harness.js';

const main = await openMainWindow('orva-bench-');
const { driver } = main;
try {
  await reloadPage(driver, '#/harness/select');
  await driver.wait(until.elementLocated(By.css('[data-harness="select"] button[role="combobox"]')), 10000);
  const figures = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const button = document.querySelector('button[role="combobox"]');
    const t0 = performance.now();
    button.click();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const opened = performance.now() - t0;
      const list = document.querySelector('[role="listbox"]');
      let frames = 0;
      const start = performance.now();
      const step = () => {
        frames++;
        list.scrollTop += 40;
        if (performance.now() - start < 2000) requestAnimationFrame(step);
        else done({ opened, fps: (frames * 1000) / (performance.now() - start), options: list.querySelectorAll('[role="option"]').length });
      };
      requestAnimationFrame(step);
    }));
  `);
  console.log(`select with ${figures.options} options: opens in ${figures.opened.toFixed(0)} ms, scrolls at ${figures.fps.toFixed(1)} frames/s (goal 60)`);
} finally {
  await main.close();
}
