// The work digest's list of written outputs, read from a real work folder
// through the test host: each file with its brief, the reading hint of the
// moment, and nothing for a work that has written nothing yet.
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { openWork } from '@tests/support/fixtures/projectToolsFixture';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { OUTPUTS_HINT_READ, OUTPUTS_HINT_SOURCE, projectDigest, workOutputBriefs } from './projectDigest';

const w = useWorksHost();

describe('project digest outputs', () => {
  it('lists the written outputs with their briefs and the hint of the run\'s stage', async () => {
    const { record } = await openWork(w, { name: '雪夜来信' });
    expect(await workOutputBriefs(record)).toEqual([]);
    expect(projectDigest(record, [], 'me')).not.toContain('本作品已落盘的产物文件');

    const outputs = path.join(w.workDir(record.name), 'outputs');
    w.writeFile(path.join(outputs, '02_编辑部', '剧本.md'), '\n# 第一集 · 雪夜来信\n\n沈遥在站台等信。');
    w.writeFile(path.join(outputs, '04_视觉部', '资产.md'), '- 沈遥：二十岁女子，黑色长发\n');
    w.writeFile(path.join(outputs, '04_视觉部', '空白.md'), '   \n');
    w.writeFile(path.join(outputs, '.废弃', '旧剧本.md'), '旧稿');
    w.writeFile(path.join(outputs, '02_编辑部', '图.png'), 'not text');

    const briefs = await workOutputBriefs(record);
    const lines = projectDigest(record, [], 'me', briefs).split('\n');
    expect(lines.slice(-3)).toEqual([
      '本作品已落盘的产物文件（' + OUTPUTS_HINT_READ + '）：',
      '· outputs/02_编辑部/剧本.md —— 第一集 · 雪夜来信',
      '· outputs/04_视觉部/资产.md —— 沈遥：二十岁女子，黑色长发',
    ]);
    // While an import run splits the source into episodes, the source is read through its own tools.
    const splitting = projectDigest(record, [], 'me', briefs, { mode: 'import', stage: 'episode_plan' }).split('\n');
    expect(splitting.at(-3)).toBe('本作品已落盘的产物文件（当前处于结构化分集阶段：原文必须使用 get_source_manifest/read_source_chunks；不要用 read_file 读取原文。）：');
    expect(OUTPUTS_HINT_SOURCE).toContain('get_source_manifest');
    expect(projectDigest(record, [], 'me', briefs, { mode: 'greenfield', stage: 'episode_plan' })).toContain(OUTPUTS_HINT_READ);
  });
});
