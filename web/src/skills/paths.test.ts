import { describe, expect, it } from 'vitest';
import {
  canonicalSkillPath,
  cleanSkillPath,
  isExperiencePath,
  joinSkillPath,
  normalizeSkillPath,
  recordSkillReadProgress,
  skillPathCandidates,
  sliceTextWindow,
} from './paths';
import { filterEnabledSkills, formatSkillCatalog, parseSkillFrontMatter } from './catalog';
import { frontMatterDescription } from './repository';

describe('skill paths', () => {
  it.each([
    ['「QV/references/2-编辑部/SKILL.md」§3.2', 'QV/references/2-编辑部/SKILL.md'],
    ['  \\QV\\SKILL.md  ', 'QV/SKILL.md'],
    ['请读 `references/4-视觉部/SKILL.md` 第二节', 'references/4-视觉部/SKILL.md'],
    ['“2-编辑部/SKILL.md”：', '2-编辑部/SKILL.md'],
    ['<SKILL.md>', 'SKILL.md'],
    ['QV/SKILL.md (§2)', 'QV/SKILL.md'],
    ['/writer/SKILL.md#intro', 'writer/SKILL.md'],
    ['见 QV/references/产线/漫剧/SKILL.md', 'QV/references/产线/漫剧/SKILL.md'],
    ['myQV/SKILL.md', 'myQV/SKILL.md'],
    ['projects/x/_漫剧经验库/编辑部.md', '_漫剧经验库/编辑部.md'],
    ['QV/_漫剧经验库/编辑部.md', 'QV/_漫剧经验库/编辑部.md'],
    ['，；', ''],
    [null, ''],
  ])('cleanSkillPath(%j) is %j', (input, expected) => {
    expect(cleanSkillPath(input)).toBe(expected);
  });

  it.each([
    ['「QV/references/2-编辑部/SKILL.md」§3.2', ['QV/references/2-编辑部/SKILL.md']],
    ['references/4-视觉部/SKILL.md', ['references/4-视觉部/SKILL.md', 'QV/references/4-视觉部/SKILL.md']],
    ['2-编辑部/SKILL.md', ['2-编辑部/SKILL.md', 'QV/references/2-编辑部/SKILL.md']],
    ['_共享内核/去AI味规范.md', ['_共享内核/去AI味规范.md', 'QV/references/_共享内核/去AI味规范.md']],
    ['产线/漫剧/SKILL.md', ['产线/漫剧/SKILL.md', 'QV/references/产线/漫剧/SKILL.md']],
    ['7-外部/SKILL.md', ['7-外部/SKILL.md']],
    ['SKILL.md', ['SKILL.md', 'QV/SKILL.md']],
    ['QV/_漫剧经验库/编辑部.md', ['QV/_漫剧经验库/编辑部.md', '_漫剧经验库/编辑部.md']],
    ['writer/SKILL.md', ['writer/SKILL.md']],
    ['', []],
  ])('skillPathCandidates(%j)', (input, expected) => {
    expect(skillPathCandidates(input)).toEqual(expected);
    expect(canonicalSkillPath(input)).toBe(expected.length ? expected[expected.length - 1] : '');
  });

  it('tells experience paths apart', () => {
    expect(isExperiencePath('_漫剧经验库/编辑部.md')).toBe(true);
    expect(isExperiencePath('QV/_漫剧养料库/manifest.json')).toBe(true);
    expect(isExperiencePath('QV/references/2-编辑部/SKILL.md')).toBe(false);
  });

  it('normalises and joins virtual paths', () => {
    expect(normalizeSkillPath(' \\a\\b/ ')).toBe('a/b');
    expect(normalizeSkillPath(undefined)).toBe('');
    expect(joinSkillPath('/a/', 'b\\c')).toBe('a/b/c');
    expect(joinSkillPath('', '/b')).toBe('b');
    expect(joinSkillPath('', '')).toBe('');
  });

  it('windows count code points and bound their size', () => {
    expect(sliceTextWindow('0123456789', 8, 5)).toEqual({
      content: '89',
      path: '',
      offset: 8,
      truncated: false,
      totalChars: 10,
    });
    const one = sliceTextWindow('0123456789', 0, 0);
    expect(one).toMatchObject({ content: '0', truncated: true, nextOffset: 1 });
    const emoji = sliceTextWindow('a😀b😀c', 1, 2);
    expect(emoji).toMatchObject({ content: '😀b', offset: 1, nextOffset: 3, totalChars: 5 });
    expect(sliceTextWindow('abc', -4, 2)).toMatchObject({ content: 'ab', offset: 0 });
    expect(sliceTextWindow('abc', 99)).toMatchObject({ content: '', offset: 3, truncated: false });
    expect(sliceTextWindow('x'.repeat(40_000), 0, 50_000).content.length).toBe(32_000);
  });

  it('records read progress only for windows without a gap', () => {
    const progress = new Map<string, number>();
    const path = 'QV/SKILL.md';
    expect(recordSkillReadProgress(progress, path, { offset: 1000, length: 1500, truncated: false })).toBe(false);
    expect(progress.size).toBe(0);
    expect(recordSkillReadProgress(progress, path, { offset: 0, length: 1500, truncated: true, nextOffset: 1000 })).toBe(false);
    expect(progress.get(path)).toBe(1000);
    expect(recordSkillReadProgress(progress, path, { offset: 1000, length: 1500, truncated: false })).toBe(true);
    for (const bad of [
      { offset: -1, length: 5, truncated: false },
      { offset: 0, length: 5, truncated: 'no' },
      { offset: 0, length: 5, truncated: true, nextOffset: 9 },
      { offset: 3, length: 5, truncated: true, nextOffset: 2 },
    ]) {
      expect(recordSkillReadProgress(progress, 'b.md', bad)).toBe(false);
    }
    expect(recordSkillReadProgress(progress, '', { offset: 0, length: 0, truncated: false })).toBe(false);
  });
});

describe('front matter', () => {
  it('finds the one-line description', () => {
    expect(frontMatterDescription('\uFEFF---  \r\nname: x\r\n  Description :  "写作助手" \r\n---\nbody')).toBe('写作助手');
    expect(frontMatterDescription('text\n---\ndescription: no\n---')).toBe('');
    expect(frontMatterDescription('---\nname: x\n---\n')).toBe('');
    expect(frontMatterDescription('')).toBe('');
  });

  it('reads block scalars, outputs and the hidden flag', () => {
    const folded = parseSkillFrontMatter(
      '---\nname: w\ndescription: >-\n  第一行\n\n  第二行\noutputs: [图片, "视频", \'\']\nhidden: FALSE\n---\n',
    );
    expect(folded).toEqual({ description: '第一行 第二行', outputs: ['图片', '视频'], hidden: false });
    const literal = parseSkillFrontMatter('---\ndescription: |\n  一\n  二\n\noutputs:\n  - 图片\n  - "视频"\nhidden: TRUE\n---');
    expect(literal).toEqual({ description: '一\n二', outputs: ['图片', '视频'], hidden: true });
    expect(parseSkillFrontMatter('no front matter')).toEqual({ description: '', outputs: [], hidden: false });
    expect(parseSkillFrontMatter("---\ndescription: 'quoted'\noutputs: 图片\n---").outputs).toEqual([]);
  });

  it('formats the catalogue and filters enabled skills', () => {
    const long = '长'.repeat(200);
    const text = formatSkillCatalog([
      { id: 'QV', name: 'Palvo 漫剧生产', desc: '总路由', outputs: ['剧本', '分镜'] },
      { name: 'writer', desc: long, outputs: [], source: 'app', writable: true },
    ]);
    expect(text.split('\n')).toEqual([
      '- Palvo 漫剧生产（read_skill 路径前缀用 QV/，如 QV/SKILL.md）：总路由；outputs=剧本, 分镜',
      '- writer：' + '长'.repeat(160) + '…',
    ]);
    const entries = [
      { id: 'QV', name: 'QV', desc: '', outputs: [] },
      { name: 'mine', desc: '', outputs: [], source: 'app' },
      { name: 'tool', desc: '', outputs: [], source: 'codex' },
      { name: 'other', desc: '', outputs: [], source: 'agents' },
    ];
    expect(filterEnabledSkills(entries, ['codex:tool']).map((e) => e.name)).toEqual(['QV', 'mine', 'tool']);
    expect(filterEnabledSkills(entries, []).map((e) => e.name)).toEqual(['QV', 'mine']);
  });
});
