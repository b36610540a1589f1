// @vitest-environment node
// Source documents, planning passes and story plans; chapters and comic issues;
// the file tools' source rules against the real host.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { newProject, type ProjectRecord } from '@/records/projectRecord';
import { createFileTools } from '@/agent/tools';
import { planOf } from '@/records/workPlan';
import { walkWorkspace } from '../files/walk';
import { readText } from '../files/workFiles';
import {
  adaptedNameFor,
  applyStoryPlan,
  buildSourceDocument,
  buildSourceDocumentSync,
  classifyHeading,
  createSourceFileRules,
  findSourceDocument,
  hostWorkFiles,
  writeChapterFiles,
  writeIssueSlices,
  mergedEpisodeText,
  normalizeAdaptedText,
  packAdaptedIssue,
  parseNumeral,
  readChunks,
  setComicIssueFields,
  splitChapters,
  splitComicIssues,
  startPlanningPass,
  storyPlanMarkdown,
  validateStoryPlan,
  type SourceDocument,
  type StoryPlan,
} from './index';

describe('headings and numerals', () => {
  it.each([
    ['第十二章 风起', { strength: 'strong', kind: '章', number: 12 }],
    ['第十二章风起云涌', { strength: 'weak', kind: '章', number: 12 }],
    ['第一章 他走了。', null],
    ['## 楔子', { strength: 'strong', kind: 'special', number: null }],
    ['Chapter 3: The Road', { strength: 'strong', kind: 'chapter', number: 3 }],
    ['Chapter 3The Road', null],
    ['第三回：' + '字'.repeat(81), null],
    ['第３５话', { strength: 'strong', kind: '话', number: 35 }],
  ])('%s', (line, want) => expect(classifyHeading(line)).toEqual(want));

  it.each([
    ['一万零五', 10005],
    ['两千', 2000],
    ['十二', 12],
    ['一百零五', 105],
    ['万', 10000],
    ['12', 12],
    ['十二a', null],
  ])('%s reads %s', (text, n) => expect(parseNumeral(text)).toBe(n));
});

const novel = ['第一章 出发', '他推开门。'.repeat(30), '', '第二章 风起', '雨下了一夜。'.repeat(30), '', '第三章 归来', '🎬他回来了。'.repeat(10)].join('\n');

describe('source document', () => {
  it('cuts at accepted headings, counts code points and names chunks by index and hash', async () => {
    const doc = await buildSourceDocument(novel);
    const m = doc.manifest;
    expect(m.chunks.map((c) => c.title)).toEqual(['第一章 出发', '第二章 风起', '第三章 归来']);
    expect(m.totalChars).toBe(Array.from(novel).length);
    expect(m.chunks.at(-1)!.endOffset).toBe(m.totalChars);
    expect(m.chunks[1]!.startOffset).toBe(m.chunks[0]!.endOffset);
    expect(m.sourceId).toBe(`source-${m.contentHash.slice(0, 16)}`);
    expect(m.chunks[0]!.id).toBe(`${m.sourceId}-chunk-0001-${m.chunks[0]!.contentHash.slice(0, 12)}`);
    expect(doc.chunks.map((c) => c.content).join('')).toBe(novel);
    expect(buildSourceDocumentSync(novel)).toEqual(doc);
  });

  it('cuts long stretches after paragraph breaks within the chunk limit', () => {
    const para = '风'.repeat(40) + '。\n\n';
    const doc = buildSourceDocumentSync(para.repeat(10), { maxChunkChars: 100 });
    expect(doc.chunks.every((c) => c.meta.charCount <= 100 && c.content.endsWith('\n\n'))).toBe(true);
    expect(() => buildSourceDocumentSync('x', { maxChunkChars: 0 })).toThrow('原文分块上限必须是正整数');
    expect(() => buildSourceDocumentSync('x', { sourceId: ' ' })).toThrow('sourceId 不能为空');
  });

  it('reads chunks within the budget and refuses a changed source', () => {
    const doc = buildSourceDocumentSync('甲'.repeat(12_001), { maxChunkChars: 6000 });
    const pass = startPlanningPass(doc.manifest, 'r1');
    const ids = doc.manifest.chunks.map((c) => c.id);
    expect(() => readChunks(doc, pass, ids)).toThrow('原文块读取超过预算：请求 12001 字符，预算 12000 字符；请减少本次块数');
    expect(() => readChunks(doc, pass, [' ', ''])).toThrow('chunkIds 不能为空');
    expect(() => readChunks(doc, pass, ['x'])).toThrow('原文块不存在：x');
    readChunks(doc, pass, [ids[2]!, ids[0]!]);
    expect(pass.readChunkIds).toEqual([ids[0], ids[2]]);
    const other = buildSourceDocumentSync('乙'.repeat(10));
    expect(() => readChunks(other, pass, [other.chunks[0]!.id])).toThrow('原文清单已变化：当前规划轮失效，请重新获取 source manifest');
  });
});

function episodePlan(doc: SourceDocument, secondStartShift = 0): StoryPlan {
  const [a, b] = doc.manifest.chunks;
  const unit = (index: number, chunk: typeof a, start: number) => ({
    index,
    title: `第${index}集`,
    summary: '概要',
    openingHook: '开场',
    endingHook: '结尾',
    eventCount: 2,
    sourceRanges: [{ chunkId: chunk!.id, startOffset: start, endOffset: chunk!.charCount }],
  });
  return { unit: 'episode', mode: 'auto', units: [unit(1, a, 0), unit(2, b, secondStartShift)] };
}

describe('story plans', () => {
  const doc = buildSourceDocumentSync(['第一章 甲', '甲'.repeat(50), '第二章 乙', '乙'.repeat(50)].join('\n'));
  const readAll = () => {
    const pass = startPlanningPass(doc.manifest, 'round');
    readChunks(doc, pass, doc.manifest.chunks.map((c) => c.id));
    return pass;
  };

  it('accepts complete coverage and applies it to the episodes', () => {
    const work = newProject('作品');
    work.episodes = [{ id: 'keep', index: 1, title: '旧', status: 'done', updatedAt: 5 }, { id: 'gone', index: 9, title: 'x', status: 'empty', updatedAt: 0 }];
    work.currentEpisodeId = 'gone';
    const stored = applyStoryPlan(work, episodePlan(doc), doc, readAll(), { mode: 'auto' });
    expect(stored).toMatchObject({ sourceId: doc.manifest.sourceId, sourceHash: doc.manifest.contentHash });
    expect(stored.units[0]!.effectiveChars).toBe(Array.from('第一章甲').length + 50);
    expect(work.episodes).toEqual([
      { id: 'keep', index: 1, title: '第1集', status: 'done', updatedAt: 5 },
      { id: 'story-episode-2', index: 2, title: '第2集', status: 'empty', updatedAt: 0 },
    ]);
    expect(work.currentEpisodeId).toBe('keep');
    const md = storyPlanMarkdown(stored, doc.manifest.totalChars);
    expect(md.split('\n')[0]).toBe('<!-- AUTO-DERIVED-FROM-PROJECT 本文件由 project.storyPlan 自动生成，请勿手改 -->');
    expect(md).toContain('## 第2集 · 第2集\n\n概要\n\n- 有效原文字符：');
  });

  it.each([
    ['a gap', (p: StoryPlan) => p, 1, `units[1].sourceRanges[0] 存在原文覆盖缺口：期望从 ${doc.manifest.chunks[1]?.startOffset} 开始，实际从 ${(doc.manifest.chunks[1]?.startOffset ?? 0) + 1} 开始`],
    ['a wrong mode', (p: StoryPlan) => ({ ...p, mode: 'fixed' as const }), 0, '规划模式与立项不一致：立项为 auto，提交为 fixed'],
    ['a second unit numbered 3', (p: StoryPlan) => ({ ...p, units: [p.units[0]!, { ...p.units[1]!, index: 3 }] }), 0, '规划 index 必须从 1 连续递增，位置 2 收到 3'],
    ['short coverage', (p: StoryPlan) => ({ ...p, units: [p.units[0]!] }), 0, `原文覆盖不足：已覆盖到 ${doc.manifest.chunks[0]?.endOffset}，原文共 ${doc.manifest.totalChars} 字符`],
    ['beats in an episode plan', (p: StoryPlan) => ({ ...p, units: [{ ...p.units[0]!, beats: [] }, p.units[1]!] }), 0, 'units[0].beats 仅用于漫画分话（unit=issue）'],
  ])('refuses %s', (_name, change, shift, message) => {
    expect(() => validateStoryPlan(change(episodePlan(doc, shift)), doc, readAll(), { mode: 'auto' })).toThrow(message);
  });

  it('refuses a plan before every chunk was read, and a fixed count that differs', () => {
    const pass = startPlanningPass(doc.manifest, 'round');
    readChunks(doc, pass, [doc.chunks[0]!.id]);
    expect(() => validateStoryPlan(episodePlan(doc), doc, pass, { mode: 'auto' })).toThrow(`当前规划轮未读取全部原文块：未读取 ${doc.chunks[1]!.id}`);
    const fixed = { ...episodePlan(doc), mode: 'fixed' as const, targetCount: 2 };
    expect(() => validateStoryPlan(fixed, doc, readAll(), { mode: 'fixed', targetCount: 3 })).toThrow('固定总数不一致：立项要求 3 集/话，当前提交 2 集/话');
  });
});

describe('chapters, issues and adapted texts', () => {
  it('cuts a 20,000-character chapter into pieces of at most 3,000 after paragraph breaks', () => {
    const body = Array.from({ length: 100 }, (_, i) => `第${i}段` + '字'.repeat(190) + '。').join('\n\n');
    const chapters = splitChapters(`第一章 长夜\n${body}\n第二章 黎明\n${'短'.repeat(100)}`);
    const long = chapters.filter((c) => c.title.startsWith('第一章 长夜'));
    expect(long.length).toBeGreaterThanOrEqual(7);
    expect(long[1]!.title).toBe('第一章 长夜（续2）');
    for (const c of long) expect(Array.from(c.content).length).toBeLessThanOrEqual(3000);
    expect(long[0]!.content.endsWith('。')).toBe(true);
    expect(chapters.at(-1)).toMatchObject({ title: '第二章 黎明', wordCount: 100 });
    expect(splitChapters('  \n')).toEqual([]);
  });

  it('splits a long comic source into issues at sentence ends', () => {
    const issues = splitComicIssues('他走了。'.repeat(6000));
    expect(issues).toHaveLength(3);
    expect(issues.every((i) => i.endsWith('。'))).toBe(true);
    expect(splitComicIssues('短文。')).toEqual(['短文。']);
  });

  it.each([
    ['outputs/02_编辑部/00_原文/小说_原文.md', '小说-第1话-改文.md'],
    ['outputs/02_编辑部/00_原文/原文-第3话.md', '原文-第3话-改文.md'],
    ['outputs/00_原文/原文.md', '原文-第1话-改文.md'],
  ])('the adapted name of %s is %s', (p, want) => expect(adaptedNameFor(p)).toBe(want));

  it.each([
    ['第1-3集剧本.md', true],
    ['第1集～第3集.md', true],
    ['第1集剧本.md', false],
  ])('a file named %s is merged: %s', (name, merged) => expect(mergedEpisodeText(`outputs/x/${name}`) !== null).toBe(merged));

  it('writes an adapted text one paragraph per page', () => {
    const raw = '【改文说明】删了两处\n\n# 第一话\n<b>12</b>\n【场景】\n第一话\n他推开门，看见满地的落叶和一封没有署名的信，心里一沉。\n短句。\n又一句短的。\n他终于决定离开这座城市，去找那个写信的人，无论要走多远。\n尾巴。';
    expect(normalizeAdaptedText(raw)).toBe('他推开门，看见满地的落叶和一封没有署名的信，心里一沉。短句。\n又一句短的。他终于决定离开这座城市，去找那个写信的人，无论要走多远。尾巴。');
  });

  it('packs adapted issues into the plan and refuses an issue whose predecessor has no beats', async () => {
    const work = newProject('漫画', false, 'comic');
    setComicIssueFields(work, '原文', 1);
    expect(planOf(work)!.comic).toMatchObject({ issueStem: '原文', issueTotal: 1, issueCurrent: 1 });
    const page = (n: number) => `第${n}页的画面内容足够长，超过三十个字符，用来占满一页的篇幅。`;
    await packAdaptedIssue(work, 'outputs/02_编辑部/00_原文/原文-第1话-改文.md', [page(1), page(2)].join('\n'));
    await packAdaptedIssue(work, 'outputs/02_编辑部/00_原文/原文-第2话-改文.md', [page(3)].join('\n'));
    const plan = work.storyPlan as StoryPlan;
    expect(plan.units.map((u) => [u.index, u.beats!.map((b) => b.text)])).toEqual([[1, [page(1), page(2)]], [2, [page(3)]]]);
    expect(work.episodes!.map((e) => e.id)).toEqual(['story-issue-1', 'story-issue-2']);
    expect(planOf(work)!.comic).toMatchObject({ issueTotal: 2, issueCurrent: 2 });

    const fresh = newProject('漫画2', false, 'comic');
    await expect(packAdaptedIssue(fresh, 'outputs/02_编辑部/00_原文/原文-第2话-改文.md', page(1))).rejects.toThrow('规划 index 必须从 1 连续递增，位置 1 收到 2');
  });
});

describe('source files through the host', () => {
  const fixture = useTestHost({ scope: 'file' });
  const put = (rel: string, content: string) => {
    const file = path.join(fixture.dir, rel);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, content);
  };

  it('answers a written adapted issue as done with a note when packing fails, and leaves the file', async () => {
    const work: ProjectRecord = newProject('漫画', false, 'comic');
    let saved = 0;
    const tools = createFileTools({ getWsRoot: () => fixture.dir, getProject: () => work, persist: () => void saved++, sourceRules: createSourceFileRules() });
    const write = tools.find((t) => t.name === 'write_file')!;
    const rel = 'outputs/02_编辑部/00_原文/原文-第2话-改文.md';
    const r = await write.execute('c', { path: rel, content: '他推开门，看见满地的落叶和一封没有署名的信，心里一沉。' });
    const text = (r.content[0] as { text: string }).text;
    expect(text.split('\n')[0]).toMatch(/^已新建 /);
    expect(text).toContain('文件已写入，但故事规划未更新：');
    expect(text).toContain('位置 1 收到 2');
    expect(existsSync(path.join(fixture.dir, rel))).toBe(true);
    expect(saved).toBe(0);

    const imported = 'outputs/02_编辑部/00_原文/小说_原文.md';
    put(imported, '原稿');
    const refused = await write.execute('c', { path: imported, content: '改掉' });
    expect((refused.content[0] as { text: string }).text).toContain('小说-第1话-改文.md');
    expect(readFileSync(path.join(fixture.dir, imported), 'utf8')).toBe('原稿');
  });

  it('writes issue slices and chapter files once, and reuses slices already there', async () => {
    const files = hostWorkFiles(fixture.dir);
    const first = await writeIssueSlices(files, '他走了。'.repeat(6000), ' 小说 ');
    expect(first).toMatchObject({ stem: '小说', total: 3, wrote: true });
    expect(first.slices[2]).toEqual({ index: 3, rel: 'outputs/02_编辑部/00_原文/小说-第3话.md' });
    const again = await writeIssueSlices(files, '另一段。', '小说');
    expect(again).toMatchObject({ total: 3, wrote: false });
    const chapters = await writeChapterFiles(files, '第一章 出发\n走了很远。\n第二章 到达\n终于到了。', () => new Date(0));
    expect(chapters).toEqual({ count: 2, indexRel: 'outputs/02_编辑部/00_原文/章节/章节索引.json' });
    expect(readFileSync(path.join(fixture.dir, 'outputs/02_编辑部/00_原文/章节/002_第二章 到达.md'), 'utf8').replace(/^\ufeff/, '')).toBe('# 第二章 到达\n\n终于到了。\n');
  });

  it('finds the source document: the adapted text first, else the chapter files in index order', async () => {
    const files = {
      listFiles: async (folder: string) => (await walkWorkspace(fixture.dir, folder)).files,
      readText: (rel: string) => readText(fixture.dir, rel),
    };
    put('outputs/02_编辑部/00_原文/章节/002_乙.md', '乙章\n');
    put('outputs/02_编辑部/00_原文/章节/001_甲.md', '甲章\n');
    put('outputs/02_编辑部/00_原文/章节/章节索引.json', JSON.stringify({ chapters: [{ file: '002_乙.md' }, { file: '001_甲.md' }] }));
    const w1 = newProject('书');
    expect((await findSourceDocument(w1, files))!.chunks.map((c) => c.content).join('')).toBe('乙章\n甲章');
    put('outputs/02_编辑部/00_原文/书-改文.md', '改过的全文');
    const w2 = newProject('书');
    const doc = await findSourceDocument(w2, files);
    expect(doc!.manifest.sourceId).toBe(`project-${w2.id}`);
    expect(doc!.chunks[0]!.content).toBe('改过的全文');
    expect(w2.sourceDocument).toBe(doc);
  });
});
