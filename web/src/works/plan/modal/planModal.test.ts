// The plan dialog's rules and its commit against the real host.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { emptyShot } from '../../projectRecord';
import { useProjectsStore } from '../../projectsStore';
import { useWorksHost } from '../../worksFixture';
import { commitPlan, type CommitInput } from './planCommit';
import { alignNarration, nearestSlot, openDraft, readiness, sortNarrationDrop, voiceMismatch } from './planDraft';
import { setPlanAgentSeams, setPlanMediaSeams } from './planSeams';
import { subtitleHash, type SubtitleCue } from '../subtitles';
import { styleFromPreset, stylePresetsOf } from '@/media/styles';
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
    const plan = openDraft({ productType: 'palvo', spec: { productType: 'palvo', sourceKind: 'narration', shotDurationSec: 12 } });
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
    expect(voiceMismatch(10_900, 10_000)).toBe('');
    expect(voiceMismatch(11_200, 10_000)).toBe('配音音频 11.2s 与字幕总长 10.0s 相差 1.2s（音频更长）：导出时音频保持原速，结尾可能与画面不同步');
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
  afterEach(() => {
    setPlanAgentSeams(null);
    setPlanMediaSeams(null);
  });

  async function setup(name = '山海') {
    const store = useProjectsStore();
    await store.create(name);
    const work = store.current!;
    const plan = openDraft(work);
    plan.videoPromptEmployeeRef = { skillPackageId: 'protected:QV', employeeId: 'emp-a' };
    const input: CommitInput = {
      work, workFolder: w.workDir(name), plan, sourceText: '第一章 雨夜\n少年出门。', storedSourceText: '', subtitle: null, narrationText: '', voice: null,
      products: [], employeeName: '全套员工', persist: (r) => store.persistProject(r), confirm: async () => true, now: () => 1_700_000_000_000,
    };
    return { store, work, input, folder: w.workDir(name) };
  }

  it('stages the decision document and the source, then saves the plan, its style and a first episode', async () => {
    const { work, input, folder } = await setup();
    const preset = stylePresetsOf('palvo')[0]!;
    input.plan.styleId = preset.id;
    input.plan.artStyle = preset.label;
    const out = await commitPlan(input);
    expect(work.generationStyle).toEqual(styleFromPreset(preset));
    // An unchanged style choice keeps the work's own style.
    (work.generationStyle as { prompt: string }).prompt = '我改过的画风';
    await commitPlan({ ...input, plan: JSON.parse(JSON.stringify(work.spec)) });
    expect((work.generationStyle as { prompt: string }).prompt).toBe('我改过的画风');
    expect(out).toMatchObject({ ok: true, decisionRel: 'outputs/01_策划部/01_立项/立项决策书.md', rawRel: 'outputs/02_编辑部/00_原文/原文.md', hasDraft: true });
    expect(readFileSync(path.join(folder, 'outputs/01_策划部/01_立项/立项决策书.md'), 'utf8')).toMatch(/^\uFEFF?# 山海 · 立项决策书/);
    const disk = w.readJson(path.join(folder, 'project.json'));
    expect(disk.spec).toMatchObject({ lockedAt: 1_700_000_000_000, productType: 'palvo' });
  });

  it('leaves no new file under outputs and the record unchanged when the save fails after staging', async () => {
    const { work, input, folder } = await setup();
    writeFileSync(path.join(folder, 'keep.txt'), 'x');
    await commitPlan({ ...input, sourceText: '' });
    const before = JSON.stringify(work);
    const filesBefore = listFiles(path.join(folder, 'outputs')).map((f) => [f, readFileSync(f, 'utf8')]);
    let chapters = 0;
    setPlanAgentSeams({ splitChapters: async (journal) => (await journal.writeText('outputs/02_编辑部/01_章节/第1章.md', '章'), ++chapters) });
    const out = await commitPlan({ ...input, persist: async () => false });
    expect(out).toMatchObject({ ok: false, error: '立项失败：项目保存失败', rollbackFailed: 0 });
    expect(chapters).toBe(1);
    expect(JSON.stringify(work)).toBe(before);
    expect(listFiles(path.join(folder, 'outputs')).map((f) => [f, readFileSync(f, 'utf8')])).toEqual(filesBefore);
  });

  it('writes one file per named product and the product list, and reads materials back', async () => {
    const store = useProjectsStore();
    await store.create('净盾', false, 'ecom');
    const work = store.current!;
    const folder = w.workDir('净盾', 'ecom');
    const plan = openDraft(work);
    plan.videoPromptEmployeeRef = { skillPackageId: 'protected:QV', employeeId: 'ecom-a' };
    const products = [{ id: 'p1', name: '净盾灯', materials: '紫外杀菌，三档亮度' }, { id: 'p2', name: '暖手宝', materials: '' }, { id: 'p3', name: ' ', materials: '无名' }];
    const out = await commitPlan({
      work, workFolder: folder, plan, sourceText: '', storedSourceText: '', subtitle: null, narrationText: '', voice: null, products,
      employeeName: '带货员工', persist: (r) => store.persistProject(r), confirm: async () => true,
    });
    expect(out).toMatchObject({ ok: true, message: '立项规格已保存，产品资料已按产品分开写入', rawRel: 'outputs/02_编辑部/00_原文/产品清单.md', hasDraft: true });
    expect((work.spec as { ecom: { products: unknown[] } }).ecom.products).toEqual([{ id: 'p1', name: '净盾灯' }, { id: 'p2', name: '暖手宝' }]);
    const { storedProductText } = await import('./planFiles');
    expect(await storedProductText(folder, 'p1', '净盾灯')).toBe('紫外杀菌，三档亮度');
    expect(await storedProductText(folder, 'p2', '暖手宝')).toBe('');
    expect(existsSync(path.join(folder, 'outputs/02_编辑部/00_原文/原文.md'))).toBe(false);
  });

  it('tolerates a failed chapter split and rolls back only its files', async () => {
    const { input, folder } = await setup();
    setPlanAgentSeams({
      splitChapters: async (journal) => {
        await journal.writeText('outputs/02_编辑部/01_章节/半截.md', '半');
        throw new Error('切不开');
      },
    });
    const out = await commitPlan(input);
    expect(out.ok).toBe(true);
    expect(existsSync(path.join(folder, 'outputs/02_编辑部/01_章节/半截.md'))).toBe(false);
    expect(existsSync(path.join(folder, 'outputs/02_编辑部/00_原文/原文.md'))).toBe(true);
  });

  it('packs narration through the media functions and keeps unchanged shots on a re-commit', async () => {
    const { work, input } = await setup();
    const cues = [cue(1, 0, 4000), cue(2, 4000, 9000)];
    let packs = 0;
    setPlanMediaSeams({
      narration: {
        packShots: (units, sec) => (packs++, units.map((u, i) => ({ ...emptyShot(i + 1), id: `n${i + 1}`, narrationText: u.text, targetDurationSec: sec }))),
        checkTimeline: () => null,
        renderShotList: (shots) => shots.map((s) => s.narrationText).join('\n'),
        renderCueList: (list) => JSON.stringify(list),
      },
    });
    input.plan.sourceKind = 'narration';
    input.plan.shotDurationSec = 5;
    const srt = '1\n00:00:00,000 --> 00:00:04,000\n字幕1\n';
    const subtitle = { fileName: '片.srt', text: srt, format: 'srt' as const, cues, timelineEndMs: 9000, hash: await subtitleHash(srt) };
    const first = await commitPlan({ ...input, sourceText: '', subtitle, narrationText: '第一句\n第二句' });
    expect(first).toMatchObject({ ok: true, message: '立项规格已保存，已按字幕时间轴装箱 2 镜，交给 AiMirel 抽资产与写提示词' });
    work.shots[0]!.gridKey = 'kept.png';
    let asked = 0;
    const again = await commitPlan({ ...input, plan: JSON.parse(JSON.stringify(work.spec)), sourceText: '', subtitle: null, narrationText: '第一句\n第二句', confirm: async () => (++asked, true) });
    expect(again.ok).toBe(true);
    expect(asked).toBe(0);
    expect(work.shots[0]!.gridKey).toBe('kept.png');
    expect(packs).toBe(2);

    // The archived subtitle file changed by hand: the commit stops and leaves the record as it was.
    writeFileSync(path.join(w.workDir('山海'), 'outputs/02_编辑部/00_原文/片.srt'), srt + '\n2\n00:00:04,000 --> 00:00:09,000\n改\n');
    const spec = JSON.stringify(work.spec);
    const edited = await commitPlan({ ...input, plan: JSON.parse(spec), sourceText: '', subtitle: null, narrationText: '第一句\n第二句' });
    expect(edited).toMatchObject({ ok: false, error: '立项失败：已归档字幕与立项记录不一致，请回「配音字幕文件」重新接入字幕后再提交' });
    expect(JSON.stringify(work.spec)).toBe(spec);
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
