// The step folder a named step lands in, and the field check of parsed
// storyboard results.
import { describe, expect, it } from 'vitest';
import { STEP_FOLDERS, resolveStepFolder } from './steps';
import { fieldCheckReport } from './storyboardImport';

describe('step folders', () => {
  it.each([
    ['分镜', 'palvo', '04_视觉部/02_漫剧制作/01_分镜规划', true],
    ['剧本', 'palvo', '02_编辑部/04_剧本', true],
    ['02_编辑部/04_剧本', 'palvo', '02_编辑部/04_剧本', false],
    ['立项', 'comic', '01_策划部/01_立项', true],
    ['01_策划立项', 'comic', '01_策划立项', false],
    ['视频提示词', 'ecom', '06_广告部/05_视频提示词', true],
    ['杂项/../笔记', 'palvo', '杂项/笔记', false],
  ] as const)('%s in a %s work goes to %s', (step, line, folder, mapped) => {
    expect(resolveStepFolder(step, STEP_FOLDERS[line])).toEqual({ folder, mapped });
  });
});

it('reports missing fields of parsed shots and assets', () => {
  const report = fieldCheckReport({
    type: 'all',
    voiceProfiles: [],
    shots: [{ index: 1, content: 'x', gridPrompt: '', duration: '5', characters: [] } as never],
    assets: [{ name: '老周', imagePrompt: 'p', role: '主角' } as never],
  });
  expect(report).toBe('字段校验：1/2 条齐全，1 条缺字段：\n· 镜1 缺：分镜图提示词、出场角色');
});
