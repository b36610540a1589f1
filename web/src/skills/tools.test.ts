import { describe, expect, it } from 'vitest';
import { setTransport } from '@/host';
import { DESKTOP_ONLY_TEXT } from '@/pipeline/failures';
import { listSkillRoots } from './providers';
import { skillDoc, useSkillsHost, writeTree } from '@tests/support/fixtures/skillsFixture';
import { type SkillToolsOptions, createSkillTools, readMaxChars, readOffset } from './tools';

function tools(options: SkillToolsOptions = {}) {
  const [list, read] = createSkillTools({ loadSkillRoots: () => listSkillRoots(false), ...options });
  return {
    list: (path?: string) => list.execute('call', path === undefined ? {} : { path }),
    read: (path: string, offset?: number, maxChars?: number) => read.execute('call', { path, offset, maxChars }),
  };
}

const text = (r: { content: { text: string }[] }) => r.content[0]!.text;

describe('skill tools', () => {
  const fx = useSkillsHost();

  it('have the agent tool shape with TypeBox parameters', () => {
    const [list, read] = createSkillTools();
    expect([list.name, list.label, read.name, read.label]).toEqual(['list_skills', '列技能', 'read_skill', '读技能']);
    expect(read.parameters).toMatchObject({
      type: 'object',
      required: ['path'],
      properties: { offset: { type: 'number' }, maxChars: { type: 'number' } },
    });
    expect(list.parameters).toMatchObject({ type: 'object', properties: { path: { type: 'string' } } });
  });

  it('clamps the model window before the host call', () => {
    expect([readOffset(-5), readOffset(2.9), readOffset(undefined), readOffset(Number.NaN)]).toEqual([0, 2, 0, 0]);
    expect([readMaxChars(0), readMaxChars(undefined), readMaxChars(-3), readMaxChars(10.7), readMaxChars(99_999)]).toEqual([
      32_000, 32_000, 1, 10, 32_000,
    ]);
  });

  it('list_skills shows skills with their purpose and hides underscore folders at the root', async () => {
    const long = '很'.repeat(150);
    writeTree(await fx.appRoot(), {
      'writer/SKILL.md': skillDoc(long),
      'nodoc/readme.md': 'x',
      '_private/SKILL.md': skillDoc('隐藏'),
    });
    const root = await tools().list();
    const lines = text(root).split('\n');
    expect(lines).toContain('[D] writer — ' + '很'.repeat(140) + '…');
    expect(lines).toContain('[D] nodoc');
    expect(lines.some((l) => l.includes('_zlss') || l.includes('_private') || l.includes('_资产模版'))).toBe(false);
    expect(lines.some((l) => l.startsWith('[D] QV — '))).toBe(true);
    expect(root.details.count).toBe(lines.length);

    const zlss = await tools().list('_zlss');
    expect(text(zlss)).toContain('    经验蒸馏技能.md');
    const missing = await tools().list('没有');
    expect(missing.details).toMatchObject({ status: 'skill_missing', reason: 'skill_directory_not_found', path: '没有' });
  });

  it('read_skill tries the loose path candidates and windows any offset', async () => {
    const t = tools();
    const r = await t.read('「QV/references/2-编辑部/SKILL.md」§3.2');
    expect(r.details).toMatchObject({ path: 'QV/references/2-编辑部/SKILL.md', offset: 0, truncated: false });
    fx.calls.length = 0;
    const loose = await t.read('references/4-视觉部/SKILL.md');
    expect(loose.details.path).toBe('QV/references/4-视觉部/SKILL.md');
    // The folder providers are tried first, then the QV pack.
    expect(fx.calls.map((c) => c.command)).toEqual(['skill_roots', 'fs_read_text', 'qv_read_file']);

    const negative = await t.read('QV/SKILL.md', -5, 10.5);
    expect(negative.details).toMatchObject({ offset: 0, truncated: true, nextOffset: 10 });
    expect(text(negative)).toContain('[技能文档尚未读完，请继续调用 read_skill：path="QV/SKILL.md"，offset=10]');
  });

  it('read_skill caches a window per context epoch and reads other windows afresh', async () => {
    let epoch = 1;
    writeTree(await fx.appRoot(), { 'long/SKILL.md': 'a'.repeat(1500) });
    const t = tools({ getContextEpoch: () => epoch });
    const first = await t.read('long/SKILL.md', 0, 1000);
    expect(first.details).toMatchObject({ path: 'long/SKILL.md', length: 1500, truncated: true, nextOffset: 1000 });
    expect(text(first)).toMatch(/offset=1000\]$/);
    const again = await t.read('long/SKILL.md', 0, 1000);
    expect(again.details).toMatchObject({ cached: true, path: 'long/SKILL.md' });
    expect(text(again)).toContain('本次会话已读过');
    const next = await t.read('long/SKILL.md', 1000, 1000);
    expect(next.details).toMatchObject({ offset: 1000, truncated: false });
    expect(next.details.cached).toBeUndefined();
    epoch = 2;
    expect((await t.read('long/SKILL.md', 0, 1000)).details.cached).toBeUndefined();
  });

  it('read_skill answers recoverable results for missing, empty and experience files', async () => {
    writeTree(await fx.appRoot(), { 'blank/SKILL.md': '' });
    const t = tools();
    const experience = await t.read('_漫剧经验库/编辑部.md');
    expect(experience.details).toMatchObject({ missing: true, length: 0, path: '_漫剧经验库/编辑部.md' });
    expect(text(experience)).toBe('（_漫剧经验库/编辑部.md 不存在：该部门暂无沉淀经验，跳过即可，按通用 SOP 执行）');
    const inQv = await t.read('QV/_漫剧经验库/视觉部.md');
    expect(inQv.details).toMatchObject({ missing: true, path: '_漫剧经验库/视觉部.md' });

    expect((await t.read('blank/SKILL.md')).details).toMatchObject({ status: 'resource_empty', reason: 'skill_file_empty' });
    expect((await t.read('  ')).details).toMatchObject({ status: 'skill_missing', reason: 'skill_path_missing' });
    const missing = await t.read('2-不存在/SKILL.md');
    expect(missing.details).toMatchObject({
      status: 'skill_missing',
      reason: 'skill_file_not_found',
      candidates: ['2-不存在/SKILL.md', 'QV/references/2-不存在/SKILL.md'],
      advancePipeline: false,
    });
  });

  it('fail outside the desktop host', async () => {
    setTransport(null);
    await expect(tools().read('QV/SKILL.md')).rejects.toThrow(DESKTOP_ONLY_TEXT);
    await expect(tools().list()).rejects.toThrow(DESKTOP_ONLY_TEXT);
  });
});
