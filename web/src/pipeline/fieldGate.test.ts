import { describe, expect, it } from 'vitest';
import { FIELD_RULE_STAGES, stageFieldGate, type EmployeeStage, type PipelineStageId } from '.';

describe('stage field gate', () => {
  it.each<[EmployeeStage, string, Record<string, unknown>, string | null]>([
    ['storyboard_prompt', 'image-video', { epIndex: 1, duration: '5', description: 'x' }, null],
    ['storyboard_review', 'image-video', { gridPrompt: 'x' }, '分镜规划阶段不得写入 gridPrompt'],
    ['storyboard_prompt', 'image-video', { content: 'x' }, '分镜规划阶段不得写入 content'],
    ['storyboard_prompt', 'image-video', { duration: '5', gridKey: 'k', status: 'x' }, '分镜规划阶段不得写入非规划字段：gridKey, status'],
    ['storyboard_prompt', 'image-video', { content: undefined, duration: '5' }, null],
    ['image_prompt', 'image-video', { epIndex: 2, gridPrompt: '雨夜' }, null],
    ['image_review', 'image-video', { content: 'x', gridPrompt: 'y' }, '图片阶段不得写入 content'],
    ['image_prompt', 'video-only', { gridPrompt: 'y' }, '纯视频员工不得交付 gridPrompt'],
    ['image_prompt', 'image-video', { gridPrompt: 'y', duration: '5' }, '图片阶段只能写入 gridPrompt：duration'],
    ['image_prompt', 'image-video', { gridPrompt: '  ' }, '图片阶段不得写入空的 gridPrompt：这会抹掉该镜已有的提示词正文。如确需清空，请用 update_shot 并在 clearFields 里显式点名 gridPrompt。'],
    ['video_prompt', 'image-video', { gridPrompt: 'y' }, '视频阶段不得写入 gridPrompt'],
    ['video_review', 'image-only', { content: 'y' }, '纯图片员工不得交付 content'],
    ['video_prompt', 'video-only', { content: 'y', refIds: [] }, '视频阶段只能写入 content：refIds'],
    ['video_prompt', 'video-only', { content: '' }, '视频阶段不得写入空的 content：这会抹掉该镜已有的提示词正文。如确需清空，请用 update_shot 并在 clearFields 里显式点名 content。'],
  ])('%s (%s) %j', (stage, delivery, shot, message) => {
    const call = () => stageFieldGate(stage, delivery, shot);
    if (message === null) expect(call).not.toThrow();
    else expect(call).toThrow(new Error(message));
  });

  it('takes employee stages, not pipeline stage ids', () => {
    const stage: PipelineStageId = 'image_prompt_review';
    // @ts-expect-error a pipeline stage id is no employee stage; the type check refuses it
    stageFieldGate(stage, 'image-video', { epIndex: 1 });
    expect(() => stageFieldGate(FIELD_RULE_STAGES[stage]!, 'image-video', { gridPrompt: 'x' })).not.toThrow();
  });
});
