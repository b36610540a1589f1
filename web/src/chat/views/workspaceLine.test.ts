import { describe, expect, it } from 'vitest';
import type { SessionIndexEntry } from '@/agent/sessions';
import { projectDigest } from './projectDigest';
import { autoConfirmText } from './kickoffCard';
import { ownedAssetsConfirmText } from '@/agent/stageDriver/kickoff';
import { withPlan } from '@/records/workPlan';

const entry = (id: string, over: Partial<SessionIndexEntry>): SessionIndexEntry => ({
  id, kind: 'chat', title: '对话' + id, createdAt: 1, updatedAt: 1, hasMessages: true, search: '', pipeline: false, line: 'workspace', ...over,
});

describe('projectDigest', () => {
  it('states the size, the plan as binding rules and the other sessions of the work', () => {
    const others = [
      entry('me', { projectId: 'w1' }),
      entry('a', { projectId: 'w1', goal: '写完第一集', updatedAt: 5 }),
      entry('b', { projectId: 'w1', updatedAt: 9 }),
      entry('c', { projectId: 'w2' }),
      ...Array.from({ length: 9 }, (_, i) => entry('x' + i, { projectId: 'w1', updatedAt: 0 })),
    ];
    const work = withPlan(
      { id: 'w1', name: '雪夜', shots: [{}, {}], assets: [{}], productType: 'palvo' },
      { aspectRatio: '9:16', shotDurationSec: 4, artStyle: '冷色写实', sourceKind: 'novel', genre: '悬疑', videoPromptEmployeeRef: { skillPackageId: 'QV', employeeId: 'e1' } },
    );
    const lines = projectDigest(work, others, 'me').split('\n');
    expect(lines.slice(0, 5)).toEqual([
      '作品「雪夜」：分镜 2 个、资产 1 个。',
      '【立项书 · 须严格遵循（除非用户明确要求修改立项书）】画幅 9:16 · 单镜 4s · 视觉氛围 冷色写实 · 全套技能包 QV/e1 · 题材 悬疑；原文类型 novel。后续所有产出不得擅自更改这些规格。',
      '已有 11 个相关对话：',
      '· 对话b',
      '· 对话a（目标：写完第一集）',
    ]);
    expect(lines).toHaveLength(3 + 8);
  });

  it('gives e-commerce works their own rules and a 30-second default length', () => {
    const digest = projectDigest(withPlan({ id: 'e', name: '保温杯', productType: 'ecom' }, { aspectRatio: '9:16', ecom: { platform: 'douyin', productName: '保温杯' } }), [], 'me');
    expect(digest.split('\n')[1]).toBe('【立项书 · 电商带货（须严格遵循）】画幅 9:16 · 成片时长 30 秒 · 平台 douyin · 商品 保温杯 · 视觉氛围 未定。镜数由脚本语义与镜类覆盖决定，不按固定镜长折算。');
    expect(digest.split('\n')[2]).toBe('后续所有产出不得擅自更改这些规格。');
  });
});

describe('autoConfirmText', () => {
  it("asks the owned-assets question only for works with their own assets outside e-commerce", () => {
    const card = { confirmation: '确认开始？' };
    const owned = { assetSource: 'user_owned' };
    expect([
      autoConfirmText(card, null),
      autoConfirmText(card, withPlan({ productType: 'palvo' }, {})),
      autoConfirmText(card, withPlan({ productType: 'palvo' }, owned)),
      autoConfirmText(card, withPlan({ productType: 'comic' }, owned)),
      autoConfirmText(card, withPlan({ productType: 'ecom' }, owned)),
    ]).toEqual(['确认开始？', '确认开始？', ownedAssetsConfirmText('palvo'), ownedAssetsConfirmText('comic'), '确认开始？']);
  });
});
