// The settings centre's ComfyUI tab with 40 rented machines (the loopback
// cloud-GPU fake) and 100 user workflows, measured in the real program under
// Xvfb (printed, never asserted): time from the tab's click to the second
// frame with every card and row on screen (goal: 150 ms), first and later
// openings.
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
  await driver.findElement(By.css('.lv-iconbtn')).click();
  await driver.wait(until.elementLocated(By.css('.st-modal')), 5000);
  const open = () =>
    driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      document.getElementById('st-tab-base').click();
      setTimeout(() => {
        const t0 = performance.now();
        document.getElementById('st-tab-comfyui').click();
        const check = () => {
          if (document.querySelectorAll('[data-machine]').length === 40 && document.querySelectorAll('[data-workflow]').length === 100) {
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }, 200);
    `);
  const first = await open();
  const later = [];
  for (let i = 0; i < 5; i++) later.push(await open());
  later.sort((a, b) => a - b);
  console.log(`ComfyUI tab with 40 machines and 100 workflows: first ${first.toFixed(0)} ms, then median ${later[2].toFixed(0)} ms (goal 150)`);
} finally {
  await main.close();
  fake.kill('SIGTERM');
}
