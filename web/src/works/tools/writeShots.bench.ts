// A 200-shot write_shots call on the real host, its save included (asserts
// nothing); goal: within 300 ms.
//   npx vitest bench --run src/works/tools/writeShots.bench.ts
import path from 'node:path';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { setTransport } from '@/host';
import { TestHost } from '@tests/support/host/testHost';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { useProjectsStore } from '../projectsStore';
import { resetWorksState } from '@tests/support/fixtures/worksFixture';
import { createShotWriteTools } from './shotWrites';
import { storeProjectToolContext } from './storeContext';

let host: TestHost;
let writeShots: (round: number) => Promise<unknown>;

beforeAll(async () => {
  host = TestHost.inTempFolder();
  setTransport(host);
  resetWorksState();
  setRuntimeConfig(normalizeAppConfig({ archiveRoot: path.join(host.root, 'archive') }));
  const store = useProjectsStore();
  await store.create('基准', false, 'palvo');
  const record = store.current!;
  record.episodes = [{ id: 'ep1', index: 1, title: '第1集', status: 'draft', updatedAt: 0 }];
  record.currentEpisodeId = 'ep1';
  await store.persistProject(record, { allowStructuralLoss: true });
  const tool = createShotWriteTools(storeProjectToolContext(store)).find((t) => t.name === 'write_shots')!;
  // Every round changes every shot, so every save really writes the work.
  writeShots = (round) =>
    tool.execute('bench', {
      shots: Array.from({ length: 200 }, (_, i) => ({
        epIndex: i + 1,
        duration: '5秒',
        location: '码头',
        gridPrompt: `第${round}轮图 ${i + 1}：雨夜码头，远景，冷色调`.repeat(3),
        content: `第${round}轮视频 ${i + 1}：镜头缓推，人物回头`.repeat(4),
      })),
    });
  await writeShots(0);
});

afterAll(async () => {
  setTransport(null);
  await host?.close();
});

let round = 0;
describe('write_shots on the real host', () => {
  bench('200 shots into one episode, save included', async () => {
    await writeShots(++round);
  });
});
