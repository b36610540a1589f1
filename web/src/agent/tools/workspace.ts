// What the file tools know of their conversation, and the shared steps:
// getting the root (a missing working folder becomes a recovery result),
// a tool path cleaned, and a folder named where a file was expected.
import { workspaceMissingText } from '@/pipeline/toolContract';
import { errorText, isNotDirectoryKind, isWorkspaceRequired, recoverableResult, type ToolResult } from '@/pipeline/failures';
import type { SourceFileRules } from '@/works/source/rules';

export interface FileToolContext {
  /** The conversation's working folder; throws a no-working-folder error when none is open. */
  getWsRoot(): Promise<string> | string;
  getProject(): unknown;
  persist(): Promise<void> | void;
  sourceRules?: SourceFileRules;
}

export type RootOrResult = { root: string } | { result: ToolResult };

/** The root, or the workspace-required recovery result; other errors propagate. */
export async function rootFor(ctx: FileToolContext, verb: string, nextAction: string, target = ''): Promise<RootOrResult> {
  try {
    const root = await ctx.getWsRoot();
    if (!root) throw new Error('还没打开工作目录');
    return { root };
  } catch (e) {
    if (!isWorkspaceRequired(e)) throw e;
    return { result: recoverableResult(workspaceMissingText(verb, target), 'workspace_required', 'workspace_not_selected', nextAction) };
  }
}

/** A tool path: trimmed, "\" read as "/". */
export const cleanPath = (v: unknown): string => (typeof v === 'string' ? v.trim().replace(/\\/g, '/') : '');

/** A path that names a folder where a file was expected: the not-a-folder class, or the host's "不是文件" for reading a folder. */
export const isFolderTarget = (e: unknown): boolean => isNotDirectoryKind(e) || errorText(e).includes('不是文件');
