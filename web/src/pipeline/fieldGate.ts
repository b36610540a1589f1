// The shot field rules of the employee stages: a staged write may deliver
// only the fields of its stage (planning fields, the image prompt, or the
// video prompt), and never blanks out an existing prompt by accident.

/** The stages of a staged visual employee; a closed set, apart from pipeline stage ids. */
export type EmployeeStage =
  | 'storyboard_prompt'
  | 'storyboard_review'
  | 'image_prompt'
  | 'image_review'
  | 'video_prompt'
  | 'video_review';

/** What an employee delivers. */
export type EmployeeDelivery = 'image-video' | 'video-only' | 'image-only';

/** The fields the storyboard stages may write. */
export const PLANNING_FIELDS: readonly string[] = [
  'epIndex',
  'duration',
  'tailFrameDescription',
  'shotType',
  'cameraMovement',
  'coreLock',
  'scriptContent',
  'sceneNumber',
  'location',
  'characters',
  'sceneProps',
  'refIds',
  'firstFrame',
  'spatialBlocking',
  'beatBlueprint',
  'visualTone',
  'voiceSuggestions',
  'description',
];

function isBlankString(v: unknown): boolean {
  return typeof v === 'string' && v.trim() === '';
}

/** Raises the rule a shot object breaks for the stage and delivery; keys holding undefined do not count. */
export function stageFieldGate(stage: EmployeeStage, delivery: EmployeeDelivery | string, shot: unknown): void {
  const o = typeof shot === 'object' && shot !== null ? (shot as Record<string, unknown>) : {};
  const keys = Object.keys(o).filter((k) => o[k] !== undefined);
  const has = (k: string): boolean => keys.includes(k);
  if (stage === 'storyboard_prompt' || stage === 'storyboard_review') {
    if (has('gridPrompt')) throw new Error('分镜规划阶段不得写入 gridPrompt');
    if (has('content')) throw new Error('分镜规划阶段不得写入 content');
    const extra = keys.filter((k) => !PLANNING_FIELDS.includes(k));
    if (extra.length > 0) throw new Error('分镜规划阶段不得写入非规划字段：' + extra.join(', '));
    return;
  }
  if (stage === 'image_prompt' || stage === 'image_review') {
    if (has('content')) throw new Error('图片阶段不得写入 content');
    if (has('gridPrompt') && delivery === 'video-only') throw new Error('纯视频员工不得交付 gridPrompt');
    const extra = keys.filter((k) => k !== 'epIndex' && k !== 'gridPrompt');
    if (extra.length > 0) throw new Error('图片阶段只能写入 gridPrompt：' + extra.join(', '));
    if (has('gridPrompt') && isBlankString(o.gridPrompt)) {
      throw new Error(
        '图片阶段不得写入空的 gridPrompt：这会抹掉该镜已有的提示词正文。如确需清空，请用 update_shot 并在 clearFields 里显式点名 gridPrompt。',
      );
    }
    return;
  }
  if (has('gridPrompt')) throw new Error('视频阶段不得写入 gridPrompt');
  if (has('content') && delivery === 'image-only') throw new Error('纯图片员工不得交付 content');
  const extra = keys.filter((k) => k !== 'epIndex' && k !== 'content');
  if (extra.length > 0) throw new Error('视频阶段只能写入 content：' + extra.join(', '));
  if (has('content') && isBlankString(o.content)) {
    throw new Error(
      '视频阶段不得写入空的 content：这会抹掉该镜已有的提示词正文。如确需清空，请用 update_shot 并在 clearFields 里显式点名 content。',
    );
  }
}
