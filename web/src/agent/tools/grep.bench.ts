// grep over a large workspace through the real host (asserts nothing); goals:
//   - 1,500 files of 20 KB answer within 1.5 s;
//   - the page's thread is never blocked for more than 50 ms at a time
//     (the longest timer gap during the search is printed).
//   npx vitest bench --run src/agent/tools/grep.bench.ts
// @vitest-environment node
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { setTransport } from '@/host';
import { TestHost } from '@tests/support/host/testHost';
import { createFileTools } from './index';
import { installNodeWorker } from '@tests/support/workerPolyfill';

let host: TestHost;
const root = mkdtempSync(path.join(tmpdir(), 'orva-grep-bench-'));
const line = '第七集 镜头描述：主角走进雨夜的街道，霓虹灯在水面上摇晃 shot prompt text here\n';
for (let d = 0; d < 15; d++) {
  mkdirSync(path.join(root, `ep${d}`));
  for (let f = 0; f < 100; f++) {
    let body = '';
    while (body.length < 20_000) body += line;
    writeFileSync(path.join(root, `ep${d}`, `f${f}.md`), body + (f === 50 ? 'NEEDLE-found\n' : ''));
  }
}
const grep = createFileTools({ getWsRoot: () => root, getProject: () => null, persist: () => {} }).find((t) => t.name === 'grep')!;
let longestGap = 0;

beforeAll(() => {
  installNodeWorker();
  host = TestHost.inTempFolder();
  setTransport(host);
});
afterAll(async () => {
  setTransport(null);
  await host.close();
  console.log(`grep bench: longest blocked stretch of the page's thread ${longestGap} ms [goal <= 50 ms]`);
});

describe('grep', () => {
  bench(
    'grep NEEDLE over 1,500 files × 20 KB [goal < 1.5 s]',
    async () => {
      let last = Date.now();
      const timer = setInterval(() => {
        const now = Date.now();
        longestGap = Math.max(longestGap, now - last);
        last = now;
      }, 1);
      try {
        await grep.execute('bench', { pattern: 'NEEDLE-\\w+' });
      } finally {
        clearInterval(timer);
      }
    },
    { iterations: 3, time: 0, warmupIterations: 1 },
  );
});
