// Figures of the API-site realms in the real window (printed, never asserted):
//   - a host-capability round trip from a site (the gated fetch answered at
//     once by the page) against the same call made directly on the page
//     [goal: at most 1 ms more];
//   - a 10 MiB binary request body from a site reaching the gated fetch (it
//     must arrive as bytes: no base64 step);
//   - loading all preset sites (the registry reload, each site's realm
//     started afresh) [goal: no longer than today]; with
//     ORVA_BASELINE_BUILD_DIR naming a build without realms, today's figure
//     is measured there and printed beside it.
//   node bench/site_realm_bench.js   (ORVA_BUILD_DIR selects the build)
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { openMainWindow } from '../lib/harness.js';
import { median } from '../lib/bench.js';

const RUNS = 7;
const loadOnly = process.argv.includes('--load-only');

const main = await openMainWindow('orva-bench-');
const { driver } = main;
await driver.manage().setTimeouts({ script: 300000 });
const inPage = async (body, ...args) => {
  const r = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const a = window.__orvaAutomation;
     const args = Array.from(arguments).slice(0, -1);
     (async () => { ${body} })().then((v) => done({ v }), (e) => done({ failed: String((e && e.stack) || e) }));`,
    ...args,
  );
  if (r.failed) throw new Error(r.failed);
  return r.v;
};

try {
  // Every round starts each preset's realm again: the realms end when idle.
  const loads = await inPage(`
    const sites = a.store('apiSites');
    if (!sites.ready) { await a.store('config').init(); await sites.init(); }
    const samples = [];
    for (let i = 0; i < args[0]; i++) {
      if (a.siteRealms) {
        a.siteRealms.configure({ idleMs: 0 });
        await new Promise((r) => setTimeout(r, 1500));
      }
      const t0 = performance.now();
      await sites.reload();
      samples.push(performance.now() - t0);
    }
    a.siteRealms?.configure({ idleMs: 30000 });
    return { samples, count: sites.sites.length };
  `, RUNS);
  const load = median(loads.samples);
  console.log(`preset load: median ${load.toFixed(1)} ms (${loads.count} sites)`);
  if (!loadOnly) {
    const baseline = process.env.ORVA_BASELINE_BUILD_DIR;
    if (baseline) {
      const out = execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--load-only'], {
        env: { ...process.env, ORVA_BUILD_DIR: baseline },
        encoding: 'utf8',
      });
      const today = /preset load: median ([\d.]+) ms/.exec(out)?.[1];
      console.log(`preset load with realms ${load.toFixed(1)} ms, today ${today ?? '?'} ms (goal: no longer than today)`);
    }
    const figures = await inPage(`return a.siteRealms.figures(1000, 10 * 1024 * 1024);`);
    const added = figures.realmMs - figures.directMs;
    console.log(
      `capability round trip: direct ${figures.directMs.toFixed(3)} ms, from a site's realm ${figures.realmMs.toFixed(3)} ms, added ${added.toFixed(3)} ms (goal <= 1 ms) ${added <= 1 ? 'ok' : 'OVER'}`,
    );
    console.log(
      `10 MiB body to the gated fetch: ${figures.bigBody.ms.toFixed(1)} ms, arrived as ${figures.bigBody.kind} of ${figures.bigBody.bytes} bytes ${figures.bigBody.kind === 'Uint8Array' ? '(no base64)' : 'NOT BYTES'}`,
    );
  }
} finally {
  await main.close();
}
