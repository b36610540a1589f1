// The status snapshot and the shot upsert of large works (asserts nothing); goals:
//   - get_project_status of a work with 2,000 shots within 30 ms;
//   - applying a 200-shot write within a small part of the 300 ms budget a
//     write has with its save (the whole call on the real host: writeShots.bench.ts).
//   npx vitest bench --run src/works/tools/tools.bench.ts
// @vitest-environment node
import { bench, describe } from 'vitest';
import { upsertShots } from '../patch';
import { emptyShot, newProject, type ProjectRecord } from '@/records/projectRecord';
import { projectStatus } from './statusImport';

function bigWork(shots: number): ProjectRecord {
  const work = newProject('基准');
  work.episodes = Array.from({ length: 20 }, (_, i) => ({ id: `ep${i + 1}`, index: i + 1, title: `第${i + 1}集`, status: 'draft', updatedAt: 0 }));
  work.currentEpisodeId = 'ep1';
  for (let i = 0; i < shots; i++) {
    work.shots.push(Object.assign(emptyShot(i + 1), { episodeId: `ep${(i % 20) + 1}`, epIndex: Math.floor(i / 20) + 1, content: '画面'.repeat(40), duration: '5秒' }));
  }
  return work;
}

describe('project tools', () => {
  const work = bigWork(2000);
  bench('get_project_status, 2,000 shots', () => {
    projectStatus(work, false);
  });
  bench('upsert of 200 shots into one episode', () => {
    const w = bigWork(0);
    upsertShots(w, 'ep1', Array.from({ length: 200 }, (_, i) => ({ epIndex: i + 1, content: '新画面', gridPrompt: '图' })), true);
  });
});
