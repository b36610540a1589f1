import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { COVERS_PROJECT, liveRuns } from '@/media/runlog';
import { useTestHost } from '@tests/support/host/testHostFixture';
import {
  buildCoverPrompt,
  coverFileName,
  coverSaveName,
  ratioForTemplate,
  readGenerateCount,
} from './coverTemplates';
import { coverAbsPath, coverUrls, coversRoot, loadCoverIndex, readCoverIndex, resetCoversRootForTest, saveCoverIndex, writeCoverFile, type CoverEntry } from './coverStorage';
import { COVER_TIMEOUT_MS, EMPTY_RESULT_TEXT, generateCover, type CoverDeps, type CoverRequest } from './coverGenerate';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const START = Date.UTC(2026, 0, 2, 3, 4, 5, 678);

describe('cover names and fields', () => {
  it('names files by template, start time and position, and save-as copies by title and local time', () => {
    expect([1, 2].map((n) => coverFileName('大标题居中竖版', START, n, 'image/png'))).toEqual([
      '大标题居中竖版-2026-01-02T03-04-05-678Z_1.png',
      '大标题居中竖版-2026-01-02T03-04-05-678Z_2.png',
    ]);
    expect(coverFileName('a/b:c', START, 1, 'image/avif')).toBe('a b c-2026-01-02T03-04-05-678Z_1.bin');
    expect(coverSaveName('重生之我 / 上', new Date(2026, 0, 2, 3, 4).getTime())).toBe('封面_重生之我 上_20260102_0304.png');
    expect(coverSaveName('  ', new Date(2026, 10, 12, 13, 14).getTime())).toBe('封面_未命名_20261112_1314.png');
  });

  it.each([
    ['7', 1],
    ['3', 3],
    ['2.5', 1],
    [null, 1],
  ])('reads a stored count %s as %i', (stored, want) => {
    expect(readGenerateCount({ getItem: () => stored })).toBe(want);
  });

  it.each([
    ['top-title', '16:9', '3:4'],
    ['top-title', '9:16', '9:16'],
    ['wide-scene', '3:4', '16:9'],
    ['wide-scene', '4:3', '4:3'],
  ])('switching to %s from %s keeps %s', (scheme, from, want) => expect(ratioForTemplate(scheme, from)).toBe(want));

  it('builds the prompt from description, references, template and titles', () => {
    expect(buildCoverPrompt({ scheme: 'face', title: ' 归乡 ', subtitle: '', description: '', references: 0 }).split('\n')).toEqual([
      '按模板版式生成封面主视觉：突出主角、构图饱满有张力、光影有质感，氛围贴合作品基调。',
      '排版版式：情绪面部特写，面部中心 · 底条标题。',
      '标题文字：「归乡」',
      '准确绘出标题与副标题，排版精美、准确出字，文字不压脸、不贴边。',
    ]);
    expect(buildCoverPrompt({ scheme: 'split', title: '', subtitle: '', description: '雨夜对峙', references: 2 }).split('\n')).toEqual([
      '雨夜对峙',
      '排版版式：双人左右分栏，左右对视 · 顶区标题。',
      '参考图用于锁定角色形象与场景一致性。',
    ]);
  });

  it('keeps only index entries with a bare file name and a numeric time', () => {
    const text = JSON.stringify([
      { key: 'a.png', at: 2, title: 't' },
      { key: '../x.png', at: 3 },
      { key: 'sub/y.png', at: 4 },
      { key: 'z.png', at: '5' },
      { key: '', at: 6 },
    ]);
    expect(readCoverIndex(text).map((e) => e.key)).toEqual(['a.png']);
    expect(readCoverIndex('{oops')).toEqual([]);
  });
});

const entry = (i: number): CoverEntry => ({ key: `old-${i}.png`, ratio: '3:4', size: '1K', model: 's::m', title: 't', at: i });
const request = (over: Partial<CoverRequest> = {}): CoverRequest => ({
  scheme: 'top-title', prompt: 'p', ratio: '3:4', size: '2K', quality: '', background: '', count: 2,
  model: { siteId: 'fakeimg', modelName: 'img' }, modelLabel: 'Fake', title: '', references: [], cardNames: [], uploadCount: 0, ...over,
});

function fakeDeps(over: Partial<CoverDeps> = {}) {
  const log: string[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const deps: CoverDeps = {
    run: async () => [PNG, ` ${PNG} `],
    now: () => START,
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => log.push('timer cleared'),
    write: async (name) => void log.push(`write ${name}`),
    saveIndex: async (list) => void log.push(`index ${list.length}`),
    deleteFile: async (name) => void log.push(`delete ${name}`),
    ...over,
  };
  return { deps, log, timers };
}

describe('generating covers', () => {
  beforeEach(() => liveRuns.splice(0));

  it('writes the images, saves the index, then deletes what the 60-entry limit pushed out', async () => {
    const { deps, log } = fakeDeps({
      run: async ({ onProgress }) => (onProgress?.({ message: '排队中', taskId: 'task-9' }), [PNG, ` ${PNG} `]),
    });
    const index = Array.from({ length: 59 }, (_, i) => entry(59 - i));
    const notes: string[] = [];
    const ref = { type: 'image', sourceType: 'base64', base64: PNG } as unknown as CoverRequest['references'][number];
    const out = await generateCover(request({ references: [ref, ref], cardNames: ['阿禾'], uploadCount: 1 }), index, new AbortController().signal, (n) => notes.push(n), deps);
    expect(notes).toEqual(['排队中']);
    expect(out.index.length).toBe(60);
    expect(out.index.slice(0, 2).map((e) => [e.key, e.at, e.title])).toEqual([
      ['大标题居中竖版-2026-01-02T03-04-05-678Z_2.png', START + 1, '大标题居中竖版'],
      ['大标题居中竖版-2026-01-02T03-04-05-678Z_1.png', START, '大标题居中竖版'],
    ]);
    expect(log).toEqual([
      'write 大标题居中竖版-2026-01-02T03-04-05-678Z_1.png',
      'write 大标题居中竖版-2026-01-02T03-04-05-678Z_2.png',
      'index 60',
      'delete old-1.png',
      'timer cleared',
    ]);
    // One run record under the covers pseudo-work, closed with the last image.
    expect(liveRuns).toHaveLength(1);
    expect(liveRuns[0]).toMatchObject({
      kind: 'asset',
      trigger: 'manual',
      projectId: COVERS_PROJECT.id,
      projectName: '封面工作台',
      assetName: '封面·大标题居中竖版',
      siteId: 'fakeimg',
      modelName: 'img',
      status: 'ok',
      remoteTaskId: 'task-9',
      refs: { total: 2, assets: ['阿禾'], extraImages: 1 },
      params: { size: '2K', aspectRatio: '3:4' },
      outputKey: '大标题居中竖版-2026-01-02T03-04-05-678Z_2.png',
      promptHead: 'p',
    });
  });

  it('deletes nothing when the index save fails, and refuses an empty answer', async () => {
    const failing = fakeDeps({ saveIndex: async () => { throw new Error('盘满'); } });
    await expect(generateCover(request(), Array.from({ length: 60 }, (_, i) => entry(i)), new AbortController().signal, () => {}, failing.deps)).rejects.toThrow('盘满');
    expect(failing.log.some((l) => l.startsWith('delete'))).toBe(false);
    const empty = fakeDeps({ run: async () => ['  '] });
    await expect(generateCover(request(), [], new AbortController().signal, () => {}, empty.deps)).rejects.toThrow(EMPTY_RESULT_TEXT);
    expect(liveRuns.map((r) => [r.status, r.error])).toEqual([
      ['error', EMPTY_RESULT_TEXT],
      ['error', '盘满'],
    ]);
  });

  it('aborts the call when its 15-minute timer fires', async () => {
    let seen: AbortSignal | null = null;
    const { deps, timers } = fakeDeps({
      run: ({ signal }) => new Promise((_, reject) => {
        seen = signal;
        signal.addEventListener('abort', () => reject(signal.reason));
      }),
    });
    const running = generateCover(request(), [], new AbortController().signal, () => {}, deps);
    expect(timers.map((t) => t.ms)).toEqual([COVER_TIMEOUT_MS]);
    timers[0]!.fn();
    await expect(running).rejects.toThrow('已停止');
    expect(seen!.aborted).toBe(true);
    expect(liveRuns[0]).toMatchObject({ status: 'stopped', error: '已停止：用户中止或超时' });
  });
});

describe('the covers folder', () => {
  const fx = useTestHost({ scope: 'file' });
  beforeEach(() => resetCoversRootForTest());

  it('lives beside the default archive, round-trips the index and ignores names that leave the folder', async () => {
    const root = await coversRoot();
    expect(root).toBe(path.join(fx.host.home, 'KSPV-data', 'Palvoria-存档', 'covers'));
    await writeCoverFile('a.png', new Blob([new Uint8Array([1, 2, 3])]));
    await saveCoverIndex([entry(1), { ...entry(2), key: 'a.png' }]);
    expect(readFileSync(path.join(root, 'index.json'), 'utf8')).toContain('\n  {\n    "key": "old-1.png"');
    expect((await loadCoverIndex()).map((e) => e.key)).toEqual(['old-1.png', 'a.png']);
    expect(await coverAbsPath('a.png')).toBe(`${root}/a.png`);
    expect(await coverAbsPath('old-1.png')).toBeNull();
    // A file deleted by hand drops out of the history's addresses.
    expect([...(await coverUrls(['old-1.png', 'a.png'])).keys()]).toEqual(['a.png']);

    mkdirSync(path.dirname(root), { recursive: true });
    writeFileSync(path.join(path.dirname(root), 'x.png'), 'secret');
    writeFileSync(path.join(root, 'index.json'), JSON.stringify([{ key: '../x.png', at: 1 }]));
    expect(await loadCoverIndex()).toEqual([]);
    expect(await coverAbsPath('../x.png')).toBeNull();
    await expect(writeCoverFile('../y.png', new Blob(['x']))).rejects.toThrow('封面文件名无效');
    expect(existsSync(path.join(path.dirname(root), 'y.png'))).toBe(false);
  });
});
