// The plan dialog's rules and its commit against the real host.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { disabledStyle, presetsForLine, styleFromPreset } from '@/records/stylePresets';
import { planEcom, planOf, withPlan } from '@/records/workPlan';
import { narrationAudioMismatch } from '@/media/narration';
import { useProjectsStore } from '../../projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { commitPlan, type CommitInput } from './planCommit';
import { alignNarration, nearestSlot, openDraft, readiness, sortNarrationDrop } from './planDraft';
import { hostJournalOps } from './writeJournal';
import { subtitleHash, type SubtitleCue } from '../subtitles';
import type { RegisteredEmployee } from '@/employees/registry';

const employee = {
  skillPackageId: 'protected:QV',
  employeeId: 'emp-a',
  displayName: '全套员工',
  registration: { platform: 'jimeng', style: 'project', role: 'primary', invocation: 'selectable', selectable: true, catalog: 'video-prompt', department: '视觉部', group: '分镜组' },
} as unknown as RegisteredEmployee;

const cue = (i: number, start: number, end: number): SubtitleCue => ({ id: `c${i}`, index: i, startMs: start, endMs: end, text: `字幕${i}`, rawText: `字幕${i}` });

function listFiles(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((n) => {
    const p = path.join(dir, n);
    return statSync(p).isDirectory() ? listFiles(p) : [p];
  });
}

describe('the plan rules', () => {
  it('opens a narration plan stored at 12 s with 10 s, and snaps the rest to 5/10/15', () => {
    const plan = openDraft(withPlan({ productType: 'palvo' as const }, { productType: 'palvo', sourceKind: 'narration', shotDurationSec: 12 }));
    expect(plan.shotDurationSec).toBe(10);
    expect([2, 7.5, 12.5, 13, 40].map(nearestSlot)).toEqual([5, 5, 10, 15, 15]);
    expect(openDraft({ productType: 'ecom' }).ecom).toMatchObject({ tone: 'natural' });
  });

  it.each([
    [['a.srt', 'b.srt'], false, '解说模式字幕与配音音频各只接受一个文件'],
    [['a.mp3', 'b.wav', 'c.srt'], false, '解说模式字幕与配音音频各只接受一个文件'],
    [['a.srt', 'note.docx'], true, '解说模式只接受一个字幕（.srt / .vtt）与一个配音音频（可选，多文件会引入时间原点歧义）'],
    [['a.vtt', 'v.m4a'], true, undefined],
  ])('sorts a narration drop of %j', (names, desktop, error) => {
    expect(sortNarrationDrop(names, desktop).error).toBe(error);
  });

  it('warns about a voice-over only when it differs by more than a second', () => {
    expect(narrationAudioMismatch(10_900, 10_000)).toBeUndefined();
    expect(narrationAudioMismatch(11_200, 10_000)).toBe('配音音频 11.20s 与字幕总长 10.00s 相差 1.20s（音频更长）：导出时音频保持原速，结尾可能与画面不同步');
  });

  it('aligns narration units with cues, and refuses more units than cues', () => {
    const cues = [cue(1, 0, 1000), cue(2, 1000, 2000), cue(3, 2000, 3000), cue(4, 3000, 4000)];
    expect(alignNarration('一二三四五六\n七八', cues).map((u) => u.cues.length)).toEqual([3, 1]);
    expect(() => alignNarration('a\nb\nc\nd\ne', cues)).toThrow('原文单元多于可分配字幕：第 5 单元起无法对齐');
  });

  it('says what is missing before it says the plan is ready', () => {
    const base = { employees: [employee], loading: false, loadError: '', importing: false, stylePresets: [] };
    const plan = openDraft({ productType: 'palvo' });
    expect(readiness({ ...base, plan }).text).toBe('还需填写：全套技能包');
    plan.videoPromptEmployeeRef = { skillPackageId: 'protected:QV', employeeId: 'emp-a' };
    expect(readiness({ ...base, plan })).toEqual({ ready: true, text: '规格已就绪' });
    expect(readiness({ ...base, plan, employees: [] }).text).toBe('员工缺失，请重新选择全套技能包');
    expect(readiness({ ...base, plan, loadError: 'x' }).text).toBe('全套技能包读取失败，请刷新重试');
  });
});

describe('committing a plan', () => {
  const w = useWorksHost();
  const DECISION = 'outputs/01_策划部/01_立项/山海_立项决策书.md';

  async function setup(name = '山海', line = 'palvo') {
    const store = useProjectsStore();
    await store.create(name, false, line as never);
    const work = store.current!;
    const plan = openDraft(work);
    plan.videoPromptEmployeeRef = { skillPackageId: 'protected:QV', employeeId: 'emp-a' };
    const folder = w.workDir(name, line);
    const input: CommitInput = {
      work, workFolder: folder, plan, sourceText: '第一章 雨夜\n少年出门。\n第二章 天明\n少年回家。', storedSourceText: '', subtitle: null, narrationText: '', voice: null,
      products: [], employeeName: '全套员工', persist: (r) => store.persistProject(r), confirm: async () => true, now: () => 1_700_000_000_000,
    };
    return { store, work, input, folder };
  }
  const manifestRels = (folder: string): string[] => (w.readJson(path.join(folder, '.作品.json')).outputs as { rel: string }[]).map((o) => o.rel);
  const snapshotFiles = (folder: string) => listFiles(folder).map((f) => [f, readFileSync(f, 'utf8')]);

  it('stages the decision document, the source and its chapters as registered outputs, then saves the plan, its style and source document', async () => {
    const { work, input, folder } = await setup();
    const preset = presetsForLine('palvo')[0]!;
    input.plan.styleId = preset.id;
    input.plan.artStyle = preset.label;
    const out = await commitPlan(input);
    expect(out).toMatchObject({ ok: true, message: '立项规格已保存，已解析 2 章，交给 AiMirel 处理原文', decisionRel: DECISION, rawRel: 'outputs/02_编辑部/00_原文/原文.md', hasDraft: true });
    expect(readFileSync(path.join(folder, DECISION), 'utf8')).toMatch(/^\uFEFF?# 山海 · 立项决策书/);
    const rels = manifestRels(folder);
    expect(rels.slice(0, 2)).toEqual([DECISION, 'outputs/02_编辑部/00_原文/原文.md']);
    expect(rels.filter((r) => r.includes('/章节/'))).toEqual([
      'outputs/02_编辑部/00_原文/章节/001_第一章 雨夜.md',
      'outputs/02_编辑部/00_原文/章节/002_第二章 天明.md',
      'outputs/02_编辑部/00_原文/章节/章节索引.json',
    ]);
    for (const rel of rels) expect(existsSync(path.join(folder, rel))).toBe(true);
    expect(work.generationStyle).toEqual(styleFromPreset(preset));
    expect((work.sourceDocument as { manifest: { sourceId: string; chunks: unknown[] } }).manifest).toMatchObject({ sourceId: `project-${work.id}` });
    const disk = w.readJson(path.join(folder, 'project.json'));
    expect(planOf(disk)).toMatchObject({ lockedAt: 1_700_000_000_000, productType: 'palvo', styleId: preset.id });

    // An unchanged style choice keeps the work's own style; clearing the choice turns the style off.
    (work.generationStyle as { prompt: string }).prompt = '我改过的画风';
    await commitPlan({ ...input, plan: JSON.parse(JSON.stringify(planOf(work))) });
    expect((work.generationStyle as { prompt: string }).prompt).toBe('我改过的画风');
    const cleared = JSON.parse(JSON.stringify(planOf(work)));
    delete cleared.styleId;
    cleared.artStyle = '';
    await commitPlan({ ...input, plan: cleared });
    expect(work.generationStyle).toEqual(disabledStyle());
    // Re-committing renews entries instead of adding them twice.
    expect(manifestRels(folder)).toEqual(rels);
  });

  it('leaves the files, the manifest and the record as they were when the save fails after staging', async () => {
    const { work, input, folder } = await setup();
    writeFileSync(path.join(folder, 'keep.txt'), 'x');
    await commitPlan({ ...input, sourceText: '' });
    const before = JSON.stringify(work);
    const filesBefore = snapshotFiles(folder);
    const out = await commitPlan({ ...input, persist: async () => false });
    expect(out).toMatchObject({ ok: false, error: '立项失败：项目保存失败', rollbackFailed: 0 });
    expect(JSON.stringify(work)).toBe(before);
    expect(snapshotFiles(folder)).toEqual(filesBefore);
  });

  it('tolerates a failed chapter split: its files and manifest entries go, the commit goes on', async () => {
    const { input, folder } = await setup();
    let chapterWrites = 0;
    const journalOps = {
      ...hostJournalOps,
      writeText: async (root: string, rel: string, text: string) => {
        if (rel.includes('/章节/') && ++chapterWrites === 2) throw new Error('磁盘已满');
        await hostJournalOps.writeText(root, rel, text);
      },
    };
    const out = await commitPlan({ ...input, journalOps });
    expect(out).toMatchObject({ ok: true, message: '立项规格已保存，交给 AiMirel 处理原文' });
    expect(listFiles(path.join(folder, 'outputs/02_编辑部/00_原文/章节'))).toEqual([]);
    expect(existsSync(path.join(folder, 'outputs/02_编辑部/00_原文/原文.md'))).toBe(true);
    expect(manifestRels(folder)).toEqual([DECISION, 'outputs/02_编辑部/00_原文/原文.md']);
  });

  it('cuts a long comic source into issue files and makes them the episodes', async () => {
    const { work, input, folder } = await setup('长卷', 'comic');
    const text = Array.from({ length: 2300 }, (_, i) => `第${i}句话在这里。`).join('');
    const out = await commitPlan({ ...input, sourceText: text });
    expect(out.ok && out.message).toBe('立项规格已保存，已按字数切为 3 话，交给 AiMirel 处理原文');
    expect(work.episodes?.map((e) => e.title)).toEqual(['第1话', '第2话', '第3话']);
    expect(work.currentEpisodeId).toBe(work.episodes![0]!.id);
    expect(manifestRels(folder).filter((r) => r.includes('-第'))).toEqual([1, 2, 3].map((n) => `outputs/02_编辑部/00_原文/原文-第${n}话.md`));
  });

  it('writes one file per named product and the product list, and reads materials back', async () => {
    const { work, input, folder } = await setup('净盾', 'ecom');
    const products = [{ id: 'p1', name: '净盾灯', materials: '紫外杀菌，三档亮度' }, { id: 'p2', name: '暖手宝', materials: '' }, { id: 'p3', name: ' ', materials: '无名' }];
    const out = await commitPlan({ ...input, sourceText: '', products, employeeName: '带货员工' });
    expect(out).toMatchObject({ ok: true, message: '立项规格已保存，产品资料已按产品分开写入', rawRel: 'outputs/02_编辑部/00_原文/产品清单.md', hasDraft: true });
    expect(planEcom(planOf(work))?.products).toEqual([{ id: 'p1', name: '净盾灯' }, { id: 'p2', name: '暖手宝' }]);
    expect(manifestRels(folder)).toContain('outputs/02_编辑部/00_原文/产品/净盾_p1-净盾灯.md');
    const { storedProductText } = await import('./planFiles');
    expect(await storedProductText(folder, 'p1', '净盾灯')).toBe('紫外杀菌，三档亮度');
    expect(await storedProductText(folder, 'p2', '暖手宝')).toBe('');
    expect(existsSync(path.join(folder, 'outputs/02_编辑部/00_原文/原文.md'))).toBe(false);
  });

  it('packs narration into timed shots with their documents, and keeps unchanged shots on a re-commit', async () => {
    const { work, input, folder } = await setup();
    const cues = [cue(1, 0, 4000), cue(2, 4000, 9000)];
    input.plan.sourceKind = 'narration';
    input.plan.shotDurationSec = 5;
    const srt = '1\n00:00:00,000 --> 00:00:04,000\n字幕1\n';
    const subtitle = { fileName: '片.srt', text: srt, format: 'srt' as const, cues, timelineEndMs: 9000, hash: await subtitleHash(srt) };
    const first = await commitPlan({ ...input, sourceText: '', subtitle, narrationText: '第一句\n第二句' });
    expect(first).toMatchObject({ ok: true, message: '立项规格已保存，已按字幕时间轴装箱 2 镜，交给 AiMirel 抽资产与写提示词' });
    const narr = work.shots.map((s) => (s as unknown as { narration: Record<string, unknown> }).narration);
    expect(narr.map((n) => [n.timelineStartMs, n.timelineEndMs, n.voiceText, n.unitText])).toEqual([
      [0, 5000, '字幕1', '第一句'],
      [5000, 9000, '字幕2', '第二句'],
    ]);
    const list = readFileSync(path.join(folder, 'outputs/02_编辑部/05_解说分镜/旁白分镜清单.md'), 'utf8');
    expect(list).toContain(`| 2 | ${work.shots[1]!.id} | 00:00:05,000 → 00:00:09,000 | 4秒 | 字幕2 |`);
    expect(JSON.parse(readFileSync(path.join(folder, 'outputs/02_编辑部/05_解说分镜/字幕cue清单.json'), 'utf8'))).toEqual(cues);
    // Kept under their fixed names, which the narration briefing points the agent at.
    expect(manifestRels(folder)).toEqual(expect.arrayContaining(['outputs/02_编辑部/00_原文/片.srt', 'outputs/02_编辑部/05_解说分镜/旁白分镜清单.md', 'outputs/02_编辑部/05_解说分镜/字幕cue清单.json']));

    work.shots[0]!.gridKey = 'kept.png';
    let asked = 0;
    const again = await commitPlan({ ...input, plan: JSON.parse(JSON.stringify(planOf(work))), sourceText: '', subtitle: null, narrationText: '第一句\n第二句', confirm: async () => (++asked, true) });
    expect(again.ok).toBe(true);
    expect(asked).toBe(0);
    expect(work.shots[0]!.gridKey).toBe('kept.png');

    // Another shot length rebuilds only after the user agrees.
    const longer = { ...JSON.parse(JSON.stringify(planOf(work))), shotDurationSec: 10 };
    const declined = await commitPlan({ ...input, plan: longer, sourceText: '', subtitle: null, narrationText: '第一句\n第二句', confirm: async () => false });
    expect(declined).toMatchObject({ ok: false, cancelled: true });
    expect(work.shots).toHaveLength(2);

    // The archived subtitle file changed by hand: the commit stops and leaves the record as it was.
    writeFileSync(path.join(folder, 'outputs/02_编辑部/00_原文/片.srt'), srt + '\n2\n00:00:04,000 --> 00:00:09,000\n改\n');
    const kept = JSON.stringify(planOf(work));
    const edited = await commitPlan({ ...input, plan: JSON.parse(kept), sourceText: '', subtitle: null, narrationText: '第一句\n第二句' });
    expect(edited).toMatchObject({ ok: false, error: '立项失败：已归档字幕与立项记录不一致，请回「配音字幕文件」重新接入字幕后再提交' });
    expect(JSON.stringify(planOf(work))).toBe(kept);
  });
});

describe('product images of a plan', () => {
  const w = useWorksHost();

  it('stores six images on a product and refuses the seventh', async () => {
    const { storeProductImages } = await import('./planProducts');
    const store = useProjectsStore();
    await store.create('净盾');
    const files = Array.from({ length: 7 }, (_, i) => {
      const file = path.join(w.fx.dir, `图${i + 1}.png`);
      writeFileSync(file, new Uint8Array([0x89, 0x50, 0x4e, 0x47, i]));
      return file;
    });
    const temporary = new Set<string>();
    const out = await storeProductImages(store.current!.id, [{ id: 'p1', name: '净盾灯', images: [] }], files, 'p1', temporary, new Set());
    expect([out.accepted, out.rejected]).toEqual([6, 1]);
    expect(out.rows[0]!.images!.map((i) => i.name)).toEqual(['图1', '图2', '图3', '图4', '图5', '图6']);
    expect(temporary.size).toBe(6);
    for (const key of temporary) expect(existsSync(path.join(w.workDir('净盾'), 'assets', key))).toBe(true);
  });
});
