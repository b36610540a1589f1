// The settings centre's ComfyUI tab with 40 rented machines (the loopback
// cloud-GPU fake) and 100 user workflows, measured in the real program under
// Xvfb (printed, never asserted): time from the tab's click to the second
// frame after its first screen is drawn (goal: 150 ms), first and later
// openings, the page's own share of it (until the first screen is laid out),
// and that the last workflow is reachable.
//
//   node bench/cloud_gpu_bench.js        (ORVA_BUILD_DIR selects the build)
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { By, Key, until } from 'selenium-webdriver';
import { openMainWindow, privateHomeEnv, repoRoot } from '../lib/harness.js';

const fake = spawn(process.execPath, [path.join(repoRoot, 'scripts/fakes/fake-cloud-gpu.mjs'), '--comfy', 'http://127.0.0.1:9'], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const port = await new Promise((resolve) => createInterface({ input: fake.stdout }).once('line', (l) => resolve(Number(l))));
const base = `http://127.0.0.1:${port}`;
await fetch(`${base}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ machines: 40, hold: true }) });

const main = await openMainWindow('orva-bench-', {
  env: (copy) => ({ ...privateHomeEnv(copy.dir), ORVA_TEST_CLOUD_GPU_API_BASE: base, ORVA_TEST_CLOUD_GPU_MARKET_BASE: base }),
});
const { driver } = main;
try {
  const prepared = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const comfy = window.__orvaAutomation.store('comfyui');
      await comfy.ensureLoaded();
      for (let i = 0; i < 100; i++) {
        const graph = { 6: { class_type: 'CLIPTextEncode', inputs: { text: 'p' + i } }, 9: { class_type: 'SaveImage', inputs: { images: ['6', 0] } } };
        await comfy.importWorkflow(JSON.stringify(graph), '工作流 ' + i, 'image');
      }
      return window.__orvaAutomation.store('autodl').bind('fake-dev-token-0001');
    })().then(done, (e) => done('error: ' + e.message));
  `);
  if (prepared !== 40) throw new Error(`the pool did not bind 40 machines: ${prepared}`);
  await driver.actions().sendKeys(Key.ENTER).perform();
  await driver.wait(until.elementLocated(By.css('.launcher')), 5000);
  await driver.findElement(By.css('.lv-settings')).click();
  await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
  // From the tab's click to the second frame after its first screen is
  // drawn: the balance, the list head and the machine cards in view (only
  // the rows near the view are drawn).
  const open = () =>
    driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      document.getElementById('st-tab-base').click();
      setTimeout(() => {
        const t0 = performance.now();
        document.getElementById('st-tab-comfyui').click();
        const shown = () => {
          const head = document.querySelector('.ad-count');
          return head && head.textContent.includes('/40') && document.querySelectorAll('[data-machine]').length >= 2;
        };
        // The page's own share: the first screen in the document and laid
        // out, without waiting for the window to paint it.
        let laidOut = 0;
        const inDocument = () => {
          if (laidOut) return;
          if (shown()) {
            void document.body.offsetHeight;
            laidOut = performance.now() - t0;
          } else setTimeout(inDocument, 0);
        };
        inDocument();
        const check = () => {
          if (shown()) {
            requestAnimationFrame(() => requestAnimationFrame(() => done({
              ms: performance.now() - t0,
              laidOut,
              machines: document.querySelectorAll('[data-machine]').length,
              workflows: document.querySelectorAll('[data-workflow]').length,
            })));
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }, 200);
    `);
  const first = await open();
  const laterRuns = [];
  for (let i = 0; i < 5; i++) laterRuns.push(await open());
  const later = laterRuns.map((r) => r.ms).sort((a, b) => a - b);
  const laidOut = laterRuns.map((r) => r.laidOut).sort((a, b) => a - b);
  // The window's floor: two frames after a change that repaints the same
  // panel and draws nothing new (software painting under Xvfb).
  const floor = [];
  for (let i = 0; i < 5; i++) {
    floor.push(
      await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const panel = document.querySelector('.cs');
        const t0 = performance.now();
        panel.style.backgroundColor = panel.style.backgroundColor ? '' : 'rgba(0, 0, 0, 0.01)';
        requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
      `),
    );
  }
  floor.sort((a, b) => a - b);
  // The whole list stays reachable: at the end of the panel the last workflow is drawn.
  const end = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const panel = document.querySelector('.cs');
    panel.scrollTop = panel.scrollHeight;
    let n = 0;
    const check = () => {
      if (document.querySelector('[data-workflow="工作流 99"]') || ++n > 60) done(!!document.querySelector('[data-workflow="工作流 99"]'));
      else { panel.scrollTop = panel.scrollHeight; requestAnimationFrame(check); }
    };
    requestAnimationFrame(check);
  `);
  if (!end) throw new Error('the last workflow is not reachable');
  console.log(
    `ComfyUI tab with 40 machines and 100 workflows (first screen): first ${first.ms.toFixed(0)} ms, then median ${later[2].toFixed(0)} ms (goal 150); drawn ${first.machines} cards and ${first.workflows} rows`,
  );
  console.log(`  the page's own share (script, style and layout of the first screen, before painting): first ${first.laidOut.toFixed(0)} ms, then median ${laidOut[2].toFixed(0)} ms`);
  console.log(`  floor: two frames repainting the same panel, median ${floor[2].toFixed(0)} ms`);
} finally {
  await main.close();
  fake.kill('SIGTERM');
}
