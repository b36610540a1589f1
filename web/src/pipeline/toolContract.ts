// The contract every agent tool follows: the tool form of the agent library
// with our result shape, and the texts the file tools share for a missing
// working folder and a missing target. Results, truncation, the desktop-only
// guard and the failure tests are the failure vocabulary's
// (`pipeline/failures.ts`).
import type { AgentTool as LibraryAgentTool, AgentToolResult } from '@mariozechner/pi-agent-core';
import type { TSchema } from 'typebox';

export type { AgentToolResult };

export type ToolParams = Record<string, unknown>;
export type ToolDetails = Record<string, unknown>;

/**
 * An agent tool: the library's form with our result shape. Arguments come
 * from the model, so tools read them as a loose record and check each one.
 */
export type AgentTool<P extends TSchema = TSchema> = Omit<LibraryAgentTool<P, ToolDetails>, 'execute'> & {
  execute: (
    toolCallId: string,
    params: ToolParams,
    signal?: AbortSignal,
    onUpdate?: (partial: AgentToolResult<ToolDetails>) => void,
  ) => Promise<AgentToolResult<ToolDetails>>;
};

/** The no-working-folder text. */
export function workspaceMissingText(verb: string, target = ''): string {
  return `暂时不能${verb}「${target || '当前工作区'}」：还没有打开工作目录。这不是故障；请用“打开文件夹”或“打开项目”选择目录。选择前仍可继续分析需求、读取内置技能并起草内容。`;
}

/** The not-found text. */
export function notFoundText(kind: string, target: string): string {
  return `没有找到${kind}「${target}」。这不是故障：我会先检查目录和旧路径，也可以改为创建 / 补写该内容。`;
}
