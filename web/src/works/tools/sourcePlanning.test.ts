// Source reading and episode planning against the real store on the real host.
import { describe, expect, it } from 'vitest';
import { buildSourceDocumentSync, type SourceDocument } from '../source/document';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { createSourcePlanningTools } from './sourcePlanning';
import { storeProjectToolContext } from './storeContext';
import { openWork, plain, runner } from '@tests/support/fixtures/projectToolsFixture';

const w = useWorksHost();
const doc = buildSourceDocumentSync(['第一章 甲', '甲'.repeat(50), '第二章 乙', '乙'.repeat(50)].join('\n'));

function units(d: SourceDocument, shift = 0) {
  return d.manifest.chunks.map((c, i) => ({
    index: i + 1,
    title: `第${i + 1}集`,
    summary: '概要',
    openingHook: '开场',
    endingHook: '结尾',
    eventCount: 2,
    sourceRanges: [{ chunkId: c.id, startOffset: i === 1 ? shift : 0, endOffset: c.charCount }],
  }));
}

async function planningWork(line: 'palvo' | 'comic' = 'palvo') {
  const work = await openWork(w, { name: line === 'comic' ? '漫画' : '作品', line, episodes: [1], plan: { narrativePlan: { mode: 'auto' } } });
  const run = runner(createSourcePlanningTools({ ...storeProjectToolContext(work.store), getSourceDocument: () => doc }));
  return { ...work, run };
}

describe('source reading', () => {
  it('starts a round, reads unread chunks within the budget and refuses a chunk over it', async () => {
    const { run } = await planningWork();
    const ids = doc.manifest.chunks.map((c) => c.id);
    expect((await run('read_source_chunks', { chunkIds: ids })).details).toMatchObject({ reason: 'source_manifest_not_started' });
    const m = JSON.parse((await run('get_source_manifest', {})).text) as { readChunkIds: string[] };
    expect(m.readChunkIds).toEqual([]);
    const size = doc.manifest.chunks[0]!.charCount;
    await expect(run('read_source_chunks', { chunkIds: ids, maxChars: size - 1 })).rejects.toThrow(
      `单个原文块 ${ids[0]} 已有 ${size} 字符，超过本次预算 ${size - 1}；请提高 maxChars 后重试`,
    );
    const first = JSON.parse((await run('read_source_chunks', { chunkIds: ids, maxChars: size })).text) as Record<string, unknown>;
    expect(first).toMatchObject({ readChunkIds: [ids[0]], remainingChunkIds: [ids[1]], autoBatched: true, complete: false });
    const second = JSON.parse((await run('read_source_chunks', { chunkIds: ids })).text) as { chunks: { id: string }[]; complete: boolean };
    expect([second.chunks.map((c) => c.id), second.complete]).toEqual([[ids[1]], true]);
    expect((await run('read_source_chunks', { chunkIds: ['nope'] })).details).toMatchObject({ reason: 'source_chunk_not_found' });
  });
});

describe('write_story_plan', () => {
  it('refuses a wrong unit before reading, a gap without changes, and writes a covering plan', async () => {
    const comic = await planningWork('comic');
    await expect(comic.run('write_story_plan', { unit: 'episode', mode: 'auto', units: [] })).rejects.toThrow("漫画产线的 write_story_plan.unit 必须是 'issue'");

    const { run, record, store, file, disk } = await planningWork();
    await run('get_source_manifest', {});
    await run('read_source_chunks', { chunkIds: doc.manifest.chunks.map((c) => c.id) });
    const before = plain(record);
    const bytes = disk();
    await expect(run('write_story_plan', { unit: 'episode', mode: 'auto', units: units(doc, 3) })).rejects.toThrow();
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);

    const ok = await run('write_story_plan', { unit: 'episode', mode: 'auto', units: units(doc) });
    expect(ok.text).toBe(`已写入分集规划：2 集，原文 ${doc.manifest.totalChars} 字符已完整覆盖。`);
    const saved = w.readJson(file) as { episodes: { id: string; index: number }[]; storyPlan: { sourceId: string } };
    expect(saved.episodes.map((e) => [e.id, e.index])).toEqual([['ep1', 1], ['story-episode-2', 2]]);
    expect(saved.storyPlan.sourceId).toBe(doc.manifest.sourceId);
  });
});
