import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetPromptCacheForTest } from '@/skills/experience/library';
import { experienceForPrompt } from '@/skills/experience';
import { useSkillsHost, writeTree } from '@tests/support/fixtures/skillsFixture';
import {
  STAGE_BLOCK_END,
  STAGE_BLOCK_START,
  employeeRulesKey,
  rewriteKeepInstruction,
  stageConstraintBlock,
  stageContinueMessage,
  stageEntryMessages,
  stageStartMessage,
  taskListBlock,
  truncateUtf8,
  withStageBlock,
} from './briefing';
import { COMIC_STEPS, PALVO_BUNDLE_STEPS, type PipelineStep } from './steps';

const bytes = (s: string) => new TextEncoder().encode(s).length;
const headings = (text: string) => [...text.matchAll(/^【[^】]+】/gm)].map((m) => m[0]);

describe('truncateUtf8', () => {
  it('cuts 10 KB of Chinese and emoji to at most 8,192 bytes without a replacement character', () => {
    const text = '经验😀'.repeat(1100);
    const cut = truncateUtf8(text);
    expect(cut.truncated).toBe(true);
    expect(bytes(cut.text)).toBeLessThanOrEqual(8192);
    expect(bytes(cut.text)).toBeGreaterThan(8180);
    expect(new TextDecoder().decode(new TextEncoder().encode(cut.text))).not.toContain('\uFFFD');
    expect(text.startsWith(cut.text)).toBe(true);
  });

  it('never ends on the first half of a surrogate pair', () => {
    // "a" plus a lone high surrogate encodes to 4 bytes; the pair needs 5.
    expect(truncateUtf8('a😀b', 4)).toEqual({ text: 'a', truncated: true });
    expect(truncateUtf8('短', 8192)).toEqual({ text: '短', truncated: false });
  });
});

describe('the comic rewrite instruction', () => {
  it('writes the kept share with its band', () => {
    expect(rewriteKeepInstruction('120')).toMatch(/^【核心指令·最高优先级】改文总字数必须保留当前切片的 100%（允许 95%–105%，按汉字\+标点计数）。/);
    expect(rewriteKeepInstruction(undefined)).toContain('保留当前切片的 70%（允许 65%–75%');
  });
});

describe('stage constraint blocks', () => {
  const plan = {
    productType: 'palvo',
    sourceKind: 'novel',
    aspectRatio: '9:16',
    shotDurationSec: 10,
    artStyle: '水墨',
    videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'h3-all-purpose-general' },
    videoPromptEmployeeOptions: { platformId: 'minimax' },
  };

  it('builds the bundle stage block with its sections in order', () => {
    const block = stageConstraintBlock('storyboard_bundle', plan, PALVO_BUNDLE_STEPS);
    // The bundle stage may not read skills, so it gets no experience section.
    expect(headings(block)).toEqual([
      '【流水线·当前阶段】',
      '【必须先读取（文件名可能带作品名前缀；用 get_work_manifest 取已登记路径再 read_file）】',
      '【本阶段只允许工具】',
      '【本阶段禁止】',
      '【禁止探路】',
      '【一集一份整份写入 · 硬规则】',
      '【员工包读取 · 硬规则】',
      '【必写】',
      '【完成判据】',
      '【严禁】',
    ]);
    expect(block).toContain('【严禁】完成当前阶段后，禁止输出任何"请发送继续""请回复继续""阶段切换需要重新注入指令"等等待用户输入的话术。');
    expect(stageConstraintBlock('nope', plan, PALVO_BUNDLE_STEPS)).toBe('');
  });

  it('replaces the previous block, also one of the older unmarked layout', () => {
    const once = withStageBlock('基础提示', 'episode_plan', plan, PALVO_BUNDLE_STEPS);
    const twice = withStageBlock(once, 'script_adapt', plan, PALVO_BUNDLE_STEPS);
    expect(twice.split(STAGE_BLOCK_START)).toHaveLength(2);
    expect(twice.split(STAGE_BLOCK_END)).toHaveLength(2);
    expect(twice.startsWith('基础提示\n\n' + STAGE_BLOCK_START + '\n【流水线·当前阶段】script_adapt')).toBe(true);
    expect(twice).toContain('【剧本风格款 · 跟视频员工】本作品只读取风格款文件「剧本_电影叙述.md」');
    expect(withStageBlock(twice, null, plan)).toBe('基础提示');
    const old = '基础提示\n\n【流水线·当前阶段】x · 旧\n规则\n【完成判据】旧判据\n尾部';
    expect(withStageBlock(old, null, plan)).toBe('基础提示\n尾部');
  });

  it('names the held issue of a comic rewrite and gives comic stages no experience section', () => {
    const comic = { productType: 'comic', comic: { issueStem: '长夜', issueTotal: 3, issueCurrent: 5, renameCharacters: true } };
    const block = stageConstraintBlock('comic_source_rewrite', comic, COMIC_STEPS);
    expect(block).toContain('【漫画原文改文 · 第3/3话】');
    expect(block).toContain('outputs/02_编辑部/00_原文/长夜-第3话.md');
    expect(block).toContain('长夜-第3话-改文.md');
    expect(block).toContain('立项已勾选角色改名');
    expect(block).not.toContain('实战经验');
    expect(block.trimEnd().split('\n').at(-1)).toMatch(/^【核心指令·最高优先级】改文总字数必须保留当前切片的 70%/);
  });

  it('writes the entry message, task list, rules key and the start and continue messages', () => {
    const [message] = stageEntryMessages(plan, [{ summary: '[编辑部·分集] 完成 2 次工具调用', artifacts: ['a.md', 'b.md'] }], 'script_adapt', PALVO_BUNDLE_STEPS, [
      { id: 't1', content: '改编第1集', status: 'in_progress' },
    ]);
    expect(message!.role).toBe('user');
    expect(message!.content.split('\n').slice(0, 7)).toEqual([
      '【立项规格（全程不变，严格继承）】画幅 9:16 · 单镜 10s · 视觉氛围 水墨（仅氛围参考，画风词由出图阶段注入，不要写进正文字段） · 提示词员工 protected:QV/h3-all-purpose-general · 审核分线≥80；原文类型 novel',
      '',
      '【已完成阶段摘要】',
      '- [编辑部·分集] 完成 2 次工具调用',
      '  产物：a.md、b.md',
      '',
      '【当前任务清单（软件自动勾进度，禁止 update_todos）】',
    ]);
    expect(message!.content).toContain('- [in_progress] t1：改编第1集\n\n【流水线·当前阶段】script_adapt');
    expect(taskListBlock([])).toBe('');
    expect(JSON.parse(employeeRulesKey('video_prompt', plan))).toEqual(['video_prompt', 'protected:QV', 'h3-all-purpose-general', 'minimax', '水墨']);
    expect(stageStartMessage('script_adapt', plan, PALVO_BUNDLE_STEPS)).toBe(
      '请基于以上规格与已完成阶段摘要开始本阶段：先 read_skill 读取本阶段文档，再使用白名单工具完成当前阶段并满足完成判据。',
    );
    const audit: PipelineStep = {
      id: 'page_audit', dept: '审核部', label: '分页审计', skills: [], toolsAllow: ['audit_pages'], toolsDeny: [],
      reads: [], writes: [], exitCheck: '审计通过', advanceOn: ['audit_pages'], next: 'handoff_edit',
    };
    expect(stageStartMessage('page_audit', { productType: 'comic' }, [audit])).toBe(
      '请基于以上规格与已完成阶段摘要开始本阶段：直接调用 audit_pages 完成确定性只读审计；无需读取创作文档，不修改项目，不写报告。',
    );
    expect(stageContinueMessage('nope', plan, [audit])).toBe('请继续当前阶段，只执行系统允许的工作并满足完成判据。');
  });
});

describe('experience injection over the real host', () => {
  const fx = useSkillsHost();
  beforeEach(() => resetPromptCacheForTest());

  it('injects a 10 KB department file cut to 8 KB with the note', async () => {
    writeTree(await fx.appRoot(), { '_漫剧经验库/视觉部.md': '经验😀'.repeat(1100) });
    expect(experienceForPrompt('视觉部')).toBe('');
    await vi.waitFor(() => expect(experienceForPrompt('视觉部')).not.toBe(''), { timeout: 5000 });
    const block = stageConstraintBlock('assets_extract', { productType: 'palvo' }, PALVO_BUNDLE_STEPS);
    const section = block.split('\n').find((l) => l.startsWith('【实战经验·已注入】'))!;
    expect(section).toBe(
      '【实战经验·已注入】以下是「视觉部」历次进化沉淀的实战经验库（_漫剧经验库/视觉部.md），超 8KB 仅注入前 8KB（完整版可 read_skill 读取），把其中适用的经验融入本阶段产出：',
    );
    const injected = block.split('\n')[block.split('\n').indexOf(section) + 1]!;
    expect(bytes(injected)).toBeLessThanOrEqual(8192);
    expect(injected).not.toContain('\uFFFD');
  });
});
