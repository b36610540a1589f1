// Narration prompt writes against the real store on the real host.
import { describe, expect, it } from 'vitest';
import { emptyShot } from '@/records/projectRecord';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { DEFAULT_BUNDLE_CONTRACT } from './bulkWrites';
import { createNarrationTools } from './narration';
import { storeProjectToolContext } from './storeContext';
import { openWork, plain, runner } from '@tests/support/fixtures/projectToolsFixture';

const w = useWorksHost();
const bundle = (n: number, tag = '') =>
  `<<分镜开始>>${Array.from({ length: n }, (_, i) => `图${i + 1}${tag}<<换域>>视频${i + 1}${tag}`).join('<<换镜>>')}<<分镜结束>>`;

async function narrationWork(total: number, done: number) {
  const work = await openWork(w, { plan: { sourceKind: 'narration' } });
  for (let i = 1; i <= total; i++) {
    const s = Object.assign(emptyShot(i), { id: `n${i}`, narration: { voiceText: `第${i}句`, cueId: `c${i}` } });
    if (i <= done) Object.assign(s, { gridPrompt: '已有图', content: '已有视频' });
    work.record.shots.push(s);
  }
  await work.store.persistProject(work.record, { allowStructuralLoss: true });
  const run = runner(createNarrationTools(storeProjectToolContext(work.store, { getDelivery: () => 'image-video', getBundleContract: () => DEFAULT_BUNDLE_CONTRACT } as never)));
  return { ...work, run };
}

describe('write_narration_shots', () => {
  it.each([
    ['a batch over 20', { raw: bundle(25) }, 'narration_batch_too_large'],
    ['more records than pending shots', { raw: bundle(12) }, 'narration_batch_exceeds_pending'],
    ['both modes', { raw: bundle(1), shots: [] }, 'narration_write_mode_conflict'],
    ['a key other than the prompts', { shots: [{ shotId: 'n6', gridPrompt: 'a', content: 'b', duration: '3秒' }] }, 'narration_immutable_field_write'],
    ['an unknown id', { shots: [{ shotId: 'x', gridPrompt: 'a', content: 'b' }] }, 'narration_unknown_shot_ids'],
    ['a missing field', { shots: [{ shotId: 'n6', gridPrompt: 'a' }] }, 'narration_delivery_violation'],
  ])('refuses %s before any change', async (_case, params, reason) => {
    const { record, store, disk, run } = await narrationWork(10, 5);
    const before = plain(record);
    const bytes = disk();
    expect((await run('write_narration_shots', params)).details.reason).toBe(reason);
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it('fills pending shots in order, reports progress, and counts nothing when the texts do not change', async () => {
    const { file, disk, run } = await narrationWork(10, 5);
    const r = await run('write_narration_shots', { raw: bundle(3) });
    expect(r.text).toBe('已写入第 6–8 镜解说提示词（更新 3 镜），进度 8/10。下一批从第 9 镜开始。');
    expect(r.details).toMatchObject({ updated: 3, mode: 'raw', writtenIds: ['n6', 'n7', 'n8'], remainingIds: ['n9', 'n10'], nextStartIndex: 9 });
    const shots = (w.readJson(file) as { shots: Record<string, unknown>[] }).shots;
    expect(shots[5]).toMatchObject({ id: 'n6', gridPrompt: '图1', content: '视频1', narration: { voiceText: '第6句', cueId: 'c6' } });

    const bytes = disk();
    const same = await run('write_narration_shots', { shots: [{ shotId: 'n6', gridPrompt: ' 图1 ', content: '视频1' }] });
    expect(same.text).toBe('已写入解说提示词：更新 0 镜，进度 8/10。');
    expect(disk().equals(bytes)).toBe(true);
  });

  it('puts the old texts back when the save is refused', async () => {
    const { record, store } = await narrationWork(3, 0);
    const before = plain(record);
    const run = runner(createNarrationTools(storeProjectToolContext(store, { getDelivery: () => 'video-only', persist: async () => false })));
    await expect(run('write_narration_shots', { shots: [{ shotId: 'n1', content: '新' }] })).rejects.toThrow('项目保存失败，本次解说提示词写入已撤销');
    expect(plain(store.current)).toEqual(before);
  });
});
