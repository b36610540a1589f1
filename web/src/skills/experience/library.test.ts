import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { experienceRoot } from './environment';
import { useExperienceHost } from '@tests/support/fixtures/experienceFixture';
import {
  backupExperience,
  diffExperience,
  experienceForPrompt,
  experienceStats,
  formatExperience,
  listExperienceHistory,
  normalizeExperience,
  parseExperience,
  readExperience,
  readHistoryVersion,
  restoreExperience,
  utf8Size,
  writeExperienceEntries,
} from './library';

describe('experience files (pure)', () => {
  it('parses entries after any leading comment and formats them back', () => {
    const text = '\uFEFF<!-- 手写 -->\n\n前言被丢弃\n## 经验 ：钩子\n要点一\n### 小节留在正文\n\n## 经验：\n空标题被丢弃\n## 节奏\r\n快\r\n';
    expect(parseExperience(text)).toEqual([
      { title: '钩子', body: '要点一\n### 小节留在正文' },
      { title: '节奏', body: '快' },
    ]);
    const formatted = formatExperience('edit', [
      { title: ' 钩子 ', body: ' 要点 ' },
      { title: '  ', body: '跳过' },
      { title: '节奏', body: '快' },
    ]);
    expect(formatted).toMatch(/^<!-- AUTO-EVOLVED · 编辑部经验库 · 最近进化 \d{4}-\d{2}-\d{2} · 进化面板维护、可人工编辑 -->\n\n/);
    expect(formatted.endsWith('## 经验：钩子\n要点\n\n## 经验：节奏\n快\n')).toBe(true);
    expect(normalizeExperience('edit', '  没有标题的回答  ')).toBe('没有标题的回答');
    expect(formatExperience('nope', [])).toContain('策划部经验库');
  });

  it('diffs entries by title', () => {
    const old = [
      { title: 'A', body: '1' },
      { title: 'B', body: '2' },
      { title: 'C', body: '3' },
    ];
    const next = [
      { title: 'A', body: ' 1 ' },
      { title: 'B', body: '2+' },
      { title: 'D', body: '4' },
    ];
    expect(diffExperience(old, next)).toEqual({ states: ['kept', 'modified', 'new'], lost: [{ title: 'C', body: '3' }] });
  });
});

describe('experience files on disk', () => {
  const ex = useExperienceHost();

  async function writeDept(name: string, text: string): Promise<void> {
    const dir = path.join(await experienceRoot(), '_漫剧经验库');
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, name + '.md'), text);
  }

  it('measures the size limit in UTF-8 bytes', async () => {
    const head = '## 经验：a\n';
    await writeDept('编辑部', head + 'x'.repeat(8192 - utf8Size(head)));
    expect(await experienceStats('edit')).toEqual({ count: 1, bytes: 8192, over: false });
    await writeDept('编辑部', head + 'x'.repeat(8193 - utf8Size(head)));
    expect((await experienceStats('edit')).over).toBe(true);
    expect(await experienceStats('plan')).toEqual({ count: 0, bytes: 0, over: false });
  });

  it('keeps the five newest backups and never backs up a blank file', async () => {
    await writeDept('视觉部', '   ');
    expect(await backupExperience('visual')).toBeNull();
    expect(await listExperienceHistory('visual')).toEqual([]);
    for (let i = 0; i < 6; i++) {
      await writeDept('视觉部', '版本 ' + i);
      ex.clock.now += 60_000;
      await backupExperience('visual');
    }
    const history = await listExperienceHistory('visual');
    expect(history.map((h) => h.name)).toEqual([
      '视觉部-20260304-051207.md',
      '视觉部-20260304-051107.md',
      '视觉部-20260304-051007.md',
      '视觉部-20260304-050907.md',
      '视觉部-20260304-050807.md',
    ]);
    expect(await readHistoryVersion(history[0]!)).toBe('版本 5');
    expect(await readHistoryVersion(history[4]!)).toBe('版本 1');
  });

  it('restores a version so that restore and apply in one second keep every text', async () => {
    await writeDept('审核部', '## 经验：旧\n旧');
    const first = (await backupExperience('review'))!;
    await writeDept('审核部', '## 经验：当前\n当前');
    // The same second again: the restore's own backup takes the next free second.
    await restoreExperience('review', first);
    expect(await readExperience('review')).toBe('## 经验：旧\n旧');
    await backupExperience('review');
    const names = (await listExperienceHistory('review')).map((h) => h.name);
    expect(names).toEqual(['审核部-20260304-050609.md', '审核部-20260304-050608.md', '审核部-20260304-050607.md']);
    expect(await readHistoryVersion({ name: names[1]! })).toBe('## 经验：当前\n当前');

    const dir = path.join(await experienceRoot(), '_漫剧经验库/.history');
    writeFileSync(path.join(dir, '审核部-20200101-000000.md'), ' \n');
    await expect(restoreExperience('review', '审核部-20200101-000000.md')).rejects.toThrow('该历史版本内容为空，已取消恢复');
    await expect(restoreExperience('review', '../审核部.md')).rejects.toThrow('../审核部.md');
    await expect(restoreExperience('review', '视觉部-20200101-000000.md')).rejects.toThrow();
    expect(await readHistoryVersion({ name: '../../x.md' })).toBe('');
    expect(await readExperience('review')).toBe('## 经验：旧\n旧');
  });

  it('serves the prompt text from a cache refreshed in the background', async () => {
    await writeDept('广告部', '  ## 经验：卖点\n先说痛点  ');
    expect(experienceForPrompt('广告部')).toBe('');
    expect(experienceForPrompt('不存在的部门')).toBe('');
    await new Promise((r) => setTimeout(r, 200));
    expect(experienceForPrompt('广告部')).toBe('## 经验：卖点\n先说痛点');
    await writeExperienceEntries('ad', [{ title: '新', body: '写入即更新' }]);
    expect(experienceForPrompt('广告部')).toContain('## 经验：新\n写入即更新');
  });
});
