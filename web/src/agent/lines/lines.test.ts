// @vitest-environment node
// Line task lists: templates, seeding and synchronisation with the pipeline; state recovery.
import { describe, expect, it } from 'vitest';
import type { TodoItem } from '../subagents/todos';
import { editCopy, lineTaskList, recoverPipelineState, shouldSeedTaskList, syncTaskList } from './index';

const statuses = (list: TodoItem[] | null) => list?.map((i) => i.status);

describe('line task lists', () => {
  it('builds each line list with ids and the first item in progress', () => {
    const comic = lineTaskList('comic', 'user_owned');
    expect(comic.map((i) => i.id)).toEqual(['comic-1', 'comic-2', 'comic-3', 'comic-4', 'comic-5', 'comic-6']);
    expect(comic[2]!.content).toBe('差集补卡（append_new_assets，禁止覆盖已有卡）');
    expect(statuses(comic)).toEqual(['in_progress', 'pending', 'pending', 'pending', 'pending', 'pending']);
    expect(lineTaskList('ecom', 'user_owned')[0]!.content).toBe('同一回合写完卖点 Brief 和带货脚本');
    expect(lineTaskList('palvo', 'pipeline_extract', 'narration')[2]!.content).toBe('按锁定镜头整份写提示词并校验资产引用（write_narration_shots）');
  });

  it.each([
    ['帮我一键做完', false, true],
    ['帮我一键做完', true, false],
    ['开始制作全流程', false, true],
    ['把第三集改短一点', false, false],
    ['   ', false, false],
  ])('seeds on %s (unfinished %s): %s', (msg, unfinished, want) => expect(shouldSeedTaskList(msg, unfinished)).toBe(want));
});

describe('synchronisation', () => {
  it.each([
    ['palvo at assets_review', lineTaskList('palvo'), { mode: 'import', stage: 'assets_review' }, ['completed', 'in_progress', 'pending', 'pending']],
    ['ecom at an aliased stage', lineTaskList('ecom'), { mode: 'greenfield', stage: 'ecom_video_prompt' }, ['completed', 'in_progress', 'pending']],
    ['a failed comic stage', lineTaskList('comic'), { mode: 'import', stage: 'failed', failedStage: 'comic_asset_images' }, ['completed', 'completed', 'completed', 'completed', 'in_progress', 'pending']],
  ] as const)('%s', (_n, list, state, want) => {
    expect(statuses(syncTaskList(list, state))).toEqual(want);
  });

  it('marks the done items in edit state and leaves the last one not in progress', () => {
    const list = lineTaskList('comic').map((i, n) => (n === 5 ? { ...i, status: 'in_progress' as const } : { ...i, status: 'pending' as const }));
    expect(statuses(syncTaskList(list, { mode: 'edit', stage: 'handoff_edit' }))).toEqual(['completed', 'completed', 'completed', 'completed', 'completed', 'pending']);
  });

  it('switches a palvo list to the narration texts and leaves foreign or unchanged lists alone', () => {
    const synced = syncTaskList(lineTaskList('palvo'), { mode: 'import', stage: 'narration_assets' })!;
    expect(synced.map((i) => i.content)[0]).toBe('字幕接入与镜头时间窗锁定（软件完成）');
    expect(statuses(synced)).toEqual(['completed', 'in_progress', 'pending', 'pending']);
    const mixed = [...lineTaskList('palvo').slice(0, 2), lineTaskList('comic')[0]!];
    expect(syncTaskList(mixed, { stage: 'assets_review' })).toBeNull();
    expect(syncTaskList(synced, { mode: 'import', stage: 'narration_assets' })).toBeNull();
    expect(syncTaskList(lineTaskList('palvo'), { stage: 'unknown_stage' })).toBeNull();
  });
});

describe('pipeline state recovery', () => {
  it('takes the work state for an idle conversation and for a broken one', () => {
    const work = { pipelineMeta: { mode: 'greenfield', stage: 'assets_extract', failedStage: 'x', error: 'e' } };
    expect(recoverPipelineState(null, work)).toEqual({ state: { mode: 'greenfield', stage: 'assets_extract' }, fromWork: true });
    const broken = { mode: 'edit', stage: 'failed', failedStage: 'failed' };
    expect(recoverPipelineState(broken, work).fromWork).toBe(true);
    expect(recoverPipelineState(broken, {})).toEqual({ state: broken, fromWork: false });
    expect(recoverPipelineState({ mode: 'off' }, { pipelineMeta: { mode: 'edit', stage: 'synced' } })).toEqual({ state: { mode: 'off' }, fromWork: false });
    expect(editCopy({ mode: 'off', stage: 'handoff_edit' })).toEqual({ mode: 'edit', stage: 'handoff_edit' });
    expect(editCopy({ mode: 'import', stage: 'failed' })).toBeNull();
  });
});
