// Speed of loading the run log (asserts nothing); goal: loadRunLog over 90
// day files holding 20,000 records answers within 300 ms (all of them, and
// with the dialog's default limit).
//   npx vitest bench --run src/media/runlog/runlog.bench.ts
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { setTransport } from '@/host';
import { TestHost } from '@tests/support/host/testHost';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { dayFileName } from './dayFiles';
import { loadRunLog } from './disk';

const DAYS = 90;
const RECORDS = 20_000;
let host: TestHost;

beforeAll(() => {
  host = TestHost.inTempFolder();
  setTransport(host);
  const archive = path.join(host.root, 'archive');
  setRuntimeConfig(normalizeAppConfig({ archiveRoot: archive }));
  const runs = path.join(archive, 'skill-data', '.logs', 'runs');
  mkdirSync(runs, { recursive: true });
  const now = Date.now();
  const perDay = Math.ceil(RECORDS / DAYS);
  for (let d = 0; d < DAYS; d++) {
    const lines: string[] = [];
    for (let i = 0; i < perDay && d * perDay + i < RECORDS; i++) {
      const ts = now - d * 86_400_000 - i * 1000;
      lines.push(
        JSON.stringify({
          v: 1, id: `r${String(d).padStart(3, '0')}x${String(i).padStart(5, '0')}`.padEnd(16, '0'), ts, durMs: 4200, kind: i % 3 ? 'grid' : 'video', trigger: 'batch', batchId: `b${d}`,
          projectId: 'p1', projectName: '基准项目', unit: '镜', siteId: 'oiovideo', modelName: 'img-2', status: i % 7 ? 'ok' : 'error',
          epIndex: 1, shotIndex: i + 1, shotId: `s${i}`, promptHead: '雨夜书店门口，林小和回头，镜头缓慢推近。'.repeat(8), promptLen: 900,
          params: { size: '2K', aspectRatio: '16:9' }, refs: { total: 2, assets: ['林小和', '书店'] }, outputKey: `第1集/分镜图/镜${i}_1.png`,
          ...(i % 7 ? {} : { error: 'HTTP 500 provider refused', promptFull: '完整提示词'.repeat(100) }),
        }),
      );
    }
    writeFileSync(path.join(runs, dayFileName(now - d * 86_400_000)), lines.join('\n') + '\n');
  }
});

afterAll(async () => {
  setTransport(null);
  await host?.close();
});

describe('run log loading', () => {
  bench('loadRunLog of all 20,000 records over 90 day files', async () => {
    await loadRunLog(RECORDS);
  });
  bench('loadRunLog with the default limit', async () => {
    await loadRunLog();
  });
});
