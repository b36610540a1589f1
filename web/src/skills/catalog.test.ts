import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { formatSkillCatalog, listSkillCatalog } from './catalog';
import { skillDoc, useSkillsHost, writeTree } from '@tests/support/fixtures/skillsFixture';

describe('skill catalogue over the real host', () => {
  const fx = useSkillsHost();

  it('lists QV first, then visible user and home-folder skills with their front matter', async () => {
    writeTree(await fx.appRoot(), {
      'writer/SKILL.md': '---\nname: writer\ndescription: >\n  长篇写作\n  助手\noutputs: [图片, "视频"]\n---\n',
      'secret/SKILL.md': skillDoc('藏起来', 'hidden: TRUE\n'),
      'plain/SKILL.md': '---\ndescription: "一行"\noutputs:\n  - 文本\n---\n',
      'nodoc/readme.md': 'x',
      '_drafts/SKILL.md': skillDoc('草稿'),
      'VLR/SKILL.md': skillDoc('冒名'),
      'QV/SKILL.md': skillDoc('冒名'),
    });
    writeTree(path.join(fx.host.home, '.codex', 'skills'), { 'tool/SKILL.md': skillDoc('外部工具') });
    const entries = await listSkillCatalog(await fx.roots());
    const qv = entries[0]!;
    expect(qv.id).toBe('QV');
    expect(qv.source).toBeUndefined();
    expect(qv.name).not.toBe('');
    expect(qv.desc).not.toBe('');
    const rest = Object.fromEntries(entries.slice(1).map((e) => [e.name, e]));
    expect(Object.keys(rest).sort()).toEqual(['nodoc', 'plain', 'tool', 'writer']);
    expect(rest.writer).toEqual({ name: 'writer', desc: '长篇写作 助手', outputs: ['图片', '视频'], source: 'app', writable: true });
    expect(rest.plain).toMatchObject({ desc: '一行', outputs: ['文本'] });
    expect(rest.nodoc).toMatchObject({ desc: '', outputs: [] });
    expect(rest.tool).toMatchObject({ source: 'codex', writable: false, desc: '外部工具' });

    const text = formatSkillCatalog(entries);
    expect(text.split('\n')[0]).toContain('（read_skill 路径前缀用 QV/，如 QV/SKILL.md）');
    expect(text).toContain('- writer：长篇写作 助手；outputs=图片, 视频');

    const withoutQv = await listSkillCatalog(await fx.roots(false), false);
    expect(withoutQv.map((e) => e.name).sort()).toEqual(['nodoc', 'plain', 'writer']);
  });

  it('passes on failures other than missing files', async () => {
    const root = path.join(fx.dir, 'skills');
    writeTree(root, { 'odd/SKILL.md/inner.txt': 'a folder where the document should be' });
    await expect(
      listSkillCatalog([{ path: root, source: 'app', writable: true, available: true }], false),
    ).rejects.toBeTruthy();
  });
});
