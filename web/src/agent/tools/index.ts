// The agent's tool display names, diff and the nine workspace file tools.
import type { AgentTool } from '@/pipeline/toolContract';
import { deleteFileTool, listDirTool, readFileTool, strReplaceTool, writeFileTool } from './fileTools';
import { globTool, grepTool } from './searchTools';
import { runTempScriptTool, runTerminalTool } from './terminalTools';
import type { FileToolContext } from './workspace';

export * from './displayNames';
export * from './diff';
export { isBlockedCommand, BLOCKED_PREFIX, tempScriptName, type TerminalRunResult } from './terminalTools';
export { readWindow } from './fileTools';
export type { FileToolContext } from './workspace';

/** The nine workspace file tools of one conversation. */
export function createFileTools(ctx: FileToolContext & { grepBudgetMs?: number }): AgentTool[] {
  return [
    listDirTool(ctx),
    readFileTool(ctx),
    writeFileTool(ctx),
    strReplaceTool(ctx),
    globTool(ctx),
    grepTool(ctx),
    runTerminalTool(ctx),
    runTempScriptTool(ctx),
    deleteFileTool(ctx),
  ];
}
