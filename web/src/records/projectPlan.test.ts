import { describe, expect, it } from 'vitest';
import { checkProjectSpec, defaultProjectSpec, normalizeProjectSpec, type ProjectSpec } from './projectPlan';

describe('plan defaults and check', () => {
  it.each([
    [{ productType: 'comic', aspectRatio: '9:16' }, '9:16'],
    [{ productType: 'comic', aspectRatio: '1:1' }, '3:4'],
    [{ productType: 'palvo', aspectRatio: '3:4' }, '9:16'],
    [{ productType: 'ecom', aspectRatio: '16:9' }, '16:9'],
  ] as const)('defaultProjectSpec(%o) has aspect ratio %s', (given, ratio) => {
    expect(defaultProjectSpec(given).aspectRatio).toBe(ratio);
  });

  it('gives each line its own defaults and keeps keys added later when read back', () => {
    expect(defaultProjectSpec({ productType: 'comic' }).comic).toEqual({ bubbleLang: 'zh', skillPackId: 'manhh', renameCharacters: false, rewriteKeepPercent: 70 });
    expect(defaultProjectSpec({ productType: 'ecom', shotDurationSec: -1 })).toMatchObject({ shotDurationSec: 10, ecom: { platform: 'douyin', videoLenSec: 30 } });
    const stored = {
      ...defaultProjectSpec({ productType: 'comic' }),
      comic: { issueStem: '第1话', issueCurrent: 2 },
      videoPromptEmployeeRef: { skillPackageId: 'qv', employeeId: 'e1', displayName: '编剧' },
      assetSource: 'user_owned',
      shotDurationSec: 'ten',
    };
    const back = normalizeProjectSpec(JSON.parse(JSON.stringify(stored)));
    expect(back).toMatchObject({ comic: { issueStem: '第1话', issueCurrent: 2 }, videoPromptEmployeeRef: { displayName: '编剧' }, assetSource: 'user_owned' });
    expect(back.shotDurationSec).toBeUndefined();
  });

  const employee = { videoPromptEmployeeRef: { skillPackageId: 'qv', employeeId: 'e1' } };
  it.each([
    ['palvo narration without subtitles', { sourceKind: 'narration', aspectRatio: '9:16', shotDurationSec: 10, ...employee }, ['配音字幕文件']],
    ['palvo without anything', { productType: 'palvo' }, ['画面比例', '单镜时长', '全套技能包', '数量模式']],
    ['comic fixed without count', { productType: 'comic', aspectRatio: '3:4', narrativePlan: { mode: 'fixed' } }, ['计划总话数']],
    ['palvo fixed with 0', { aspectRatio: '9:16', shotDurationSec: 5, ...employee, narrativePlan: { mode: 'fixed', targetCount: 0 } }, ['计划总集数']],
    [
      'ecom with "p1-" duplicates',
      { productType: 'ecom', aspectRatio: '9:16', shotDurationSec: 10, ...employee, ecom: { products: [{ id: 'p1', name: 'P1-面霜' }, { id: 'p2', name: '面 霜' }] } },
      ['产品名不能重复'],
    ],
    ['ecom with duplicate ids and no employee', { productType: 'ecom', aspectRatio: '9:16', ecom: { products: [{ id: 'p1', name: 'A' }, { id: 'p1', name: 'B' }] } }, ['产品编号不能重复', '每镜时长', '视频提示词技能包']],
    ['ecom without products', { productType: 'ecom', aspectRatio: '9:16', shotDurationSec: 10, ...employee }, ['产品名']],
  ] as const)('checkProjectSpec: %s', (_, plan, missing) => {
    expect(checkProjectSpec(plan as ProjectSpec)).toEqual({ ok: (missing as readonly string[]).length === 0, missing });
  });
});
