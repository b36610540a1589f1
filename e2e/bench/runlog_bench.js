// Benchmark of loading the run log in the real window (printed, never
// asserted): 90 day files holding 20,000 records, loaded whole and with the
// dialog's default limit, timed in the page.
//   node bench/runlog_bench.js   (ORVA_BUILD_DIR selects the build)
import fs from 'node:fs';
import path from 'node:path';
import { openMainWindow, privateHomeEnv } from '../lib/harness.js';
import { pageTools } from '../lib/page.js';

const GOAL = 300;
const DAYS = 90;
const RECORDS = 20_000;
const RUNS = 5;

const pad = (n) => String(n).padStart(2, '0');
const dayFile = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}.jsonl`;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const main = await openMainWindow('orva-bench-', { env: (copy) => privateHomeEnv(copy.dir) });
const { driver } = main;
const { page: inPage } = pageTools(() => driver);

try {
  await driver.manage().setTimeouts({ script: 120000 });
  await inPage(`await a.store('config').init();`);
  const folder = await inPage(`return a.invoke('ws_default_root', { name: '基准', customRoot: '', create: false, line: 'palvo' });`);
  const runs = path.join(path.dirname(path.dirname(folder)), '.logs', 'runs');
  fs.mkdirSync(runs, { recursive: true });
  const now = Date.now();
  const perDay = Math.ceil(RECORDS / DAYS);
  for (let d = 0; d < DAYS; d++) {
    const lines = [];
    for (let i = 0; i < perDay && d * perDay + i < RECORDS; i++) {
      lines.push(
        JSON.stringify({
          v: 1, id: `r${String(d).padStart(3, '0')}x${String(i).padStart(5, '0')}`.padEnd(16, '0'), ts: now - d * 86_400_000 - i * 1000, durMs: 4200, kind: i % 3 ? 'grid' : 'video',
          trigger: 'batch', batchId: `b${d}`, projectId: 'p1', projectName: '基准项目', unit: '镜', siteId: 'oiovideo', modelName: 'img-2',
          status: i % 7 ? 'ok' : 'error', epIndex: 1, shotIndex: i + 1, shotId: `s${i}`,
          promptHead: '雨夜书店门口，林小和回头，镜头缓慢推近。'.repeat(8), promptLen: 900, params: { size: '2K', aspectRatio: '16:9' },
          refs: { total: 2, assets: ['林小和', '书店'] }, outputKey: `第1集/分镜图/镜${i}_1.png`,
          ...(i % 7 ? {} : { error: 'HTTP 500 provider refused', promptFull: '完整提示词'.repeat(100) }),
        }),
      );
    }
    fs.writeFileSync(path.join(runs, dayFile(now - d * 86_400_000)), lines.join('\n') + '\n');
  }
  for (const [label, limit] of [['all 20,000 records', RECORDS], ['the dialog default limit', undefined]]) {
    const times = [];
    let count = 0;
    for (let r = 0; r < RUNS; r++) {
      const got = await inPage(`return a.generation.loadRunLog(args[0] ?? undefined);`, limit ?? null);
      times.push(got.ms);
      count = got.count;
    }
    const ms = median(times);
    console.log(`loadRunLog, ${label} (${count} loaded from ${DAYS} day files): median ${ms.toFixed(0)} ms (goal < ${GOAL} ms) ${ms < GOAL ? 'ok' : 'OVER'}`);
  }
  // The transport's share: the same files read through the host, not parsed.
  const transport = [];
  for (let r = 0; r < RUNS; r++) {
    transport.push(
      await inPage(
        `const names = (await a.invoke('fs_list_dir', { root: args[0], rel: '' })).map((e) => e.name).filter((n) => n.endsWith('.jsonl'));
         const t = performance.now();
         let chars = 0;
         for (const n of names) chars += (await a.invoke('fs_read_text', { root: args[0], rel: n })).length;
         return performance.now() - t;`,
        runs,
      ),
    );
  }
  console.log(`  of which reading the day files through the host, one by one: median ${median(transport).toFixed(0)} ms`);
} finally {
  await main.close();
}
