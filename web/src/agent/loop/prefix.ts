// The context prefix each message to the model carries (the conversation
// shows only the user's text): the skill re-read reminder, the working
// folder of the agent line, and the workspace blocks of a work.
import type { ChatSessionState } from './types';

export const SKILL_REREAD_REMINDER =
  '【技能重读提醒】上下文刚发生压缩，生效技能正文可能已被摘要；动手前先 read_skill 重读系统提示「会话技能约束」中列出的生效技能。';

export interface WorkSummary {
  name: string;
  shots: number;
  assets: number;
  voiceProfiles: number;
}

export interface WorkspaceBlocks {
  lineLabel: string;
  lineRules: string;
  visualEmployee: string | null;
}

export function projectBlock(work: WorkSummary, blocks: WorkspaceBlocks): string {
  return (
    '【当前项目状态】\n' +
    `当前已打开作品「${work.name}」（${blocks.lineLabel}，分镜 ${work.shots} 个 / 资产 ${work.assets} 个 / 声音档案 ${work.voiceProfiles} 条）。需要落盘或读写本作品工作区文件可直接进行，无需再让用户新建项目。` +
    (blocks.lineRules ? '\n' + blocks.lineRules : '')
  );
}

/** The text sent to the model for a user's message. */
export function withContextPrefix(
  s: Pick<ChatSessionState, 'line' | 'cwdPath' | 'projectDigest' | 'goal'>,
  text: string,
  o: { reminder: boolean; work: WorkSummary | null; blocks: WorkspaceBlocks | null },
): string {
  const head = o.reminder ? SKILL_REREAD_REMINDER + '\n\n' : '';
  if (s.line === 'agent') {
    if (!s.cwdPath) return head + text;
    return `${head}【当前工作目录】\n${s.cwdPath}\n你在此目录里用文件 / 终端 / 检索工具完成用户交代的任务。\n\n${text}`;
  }
  const parts: string[] = [];
  if (o.work && o.blocks) parts.push(projectBlock(o.work, o.blocks));
  if (o.blocks?.visualEmployee) parts.push(o.blocks.visualEmployee);
  if (s.projectDigest) parts.push('【当前项目情况（供你了解进度，不必主动复述）】\n' + s.projectDigest);
  if (s.goal) parts.push(`【当前目标】\n${s.goal}\n请在规划、创作、生成、审核全流程中持续努力实现以上目标，不要偏离。`);
  return parts.length ? `${head}${parts.join('\n\n')}\n\n${text}` : head + text;
}
