// What the file tools know of their conversation, and the shared steps:
// getting the root (a missing working folder becomes a recovery result),
// and the hooks by which the works' source-text rules join the writes.
import { invoke } from '@/host';
import { type ToolResult, errorText, isNotDirectoryKind, isWorkspaceRequired, toolSoftFail, workspaceMissingText } from './contract';

export interface SourceFileRules {
  /** The refusal text when a file name joins several episodes or chapters; none when it does not. */
  mergedEpisodeText?(path: string): string | null;
  /** The adapted file name when `path` is an imported source text that must not be overwritten. */
  importedOriginal?(path: string): Promise<string | null> | string | null;
  /** Normalises text written to an adapted source file; other paths keep their text. */
  normalizeAdapted?(path: string, text: string): string;
  /** Runs after a successful write; true when the open work changed and must be saved. */
  afterWrite?(path: string, text: string, project: unknown): Promise<boolean> | boolean;
}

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
    return { result: toolSoftFail(workspaceMissingText(verb, target), 'workspace_required', 'workspace_not_selected', nextAction) };
  }
}

export const readText = (root: string, rel: string): Promise<string> => invoke('fs_read_text', { root, rel });
/** Replaces the file whole: a write cut short leaves the old version, never part of the new one. */
export const writeText = async (root: string, rel: string, content: string): Promise<void> => {
  await invoke('fs_write_text_atomic', { root, rel, content });
};
export const exists = (root: string, rel: string): Promise<boolean> => invoke('fs_exists', { root, rel });
export const deletePath = (root: string, rel: string): Promise<void> => invoke('fs_delete', { root, rel });

/** A tool path: trimmed, "\" read as "/". */
export const cleanPath = (v: unknown): string => (typeof v === 'string' ? v.trim().replace(/\\/g, '/') : '');

/** A path that names a folder where a file was expected: the not-a-folder class, or the host's "不是文件" for reading a folder. */
export const isFolderTarget = (e: unknown): boolean => isNotDirectoryKind(e) || errorText(e).includes('不是文件');

/** The note added to a write that is on disk when updating the work's story plan afterwards failed. */
export const planNotUpdatedNote = (error: string): string => `文件已写入，但故事规划未更新：${error}`;
