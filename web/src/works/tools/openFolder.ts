// open_folder: makes a folder the agent's working folder. Folders inside the
// works root or a registered external root are set at once; any other folder
// needs the user's approval, because the model's choice can be steered by text
// it read. The file-system root and the home folder are never accepted.
import { Type } from 'typebox';
import { invoke } from '@/host';
import type { AgentTool } from '@/pipeline/toolContract';
import { isNotDirectoryKind, isNotFound, recoverableResult, requireDesktop, toolText } from '@/pipeline/failures';

export interface FolderToolContext {
  setFolderCwd(path: string): void | Promise<void>;
  /** The works root and the registered external roots. */
  trustedRoots(): string[] | Promise<string[]>;
  homeDir(): string | Promise<string>;
  /** Asks the user through the tool gate; true when approved. */
  approveFolder(path: string): Promise<boolean>;
}

const trimSlashes = (p: string): string => (p.length > 1 ? p.replace(/[\\/]+$/, '') : p);
const inside = (path: string, root: string): boolean => {
  const r = trimSlashes(root);
  return !!r && (path === r || path.startsWith(r + '/') || path.startsWith(r + '\\'));
};

export const ROOT_REFUSED_TEXT = '出于安全考虑，不能把根目录或主目录设为工作目录';

export function createOpenFolderTool(ctx: FolderToolContext): AgentTool {
  return {
    name: 'open_folder',
    label: '打开文件夹',
    description: '把一个文件夹设为工作目录（仅桌面版）；作品目录以外的文件夹需要用户确认。',
    parameters: Type.Object({ path: Type.String() }),
    async execute(_id, params) {
      requireDesktop();
      const path = trimSlashes(typeof params.path === 'string' ? params.path.trim() : '');
      if (!path) return recoverableResult('缺少 path：请传要打开的文件夹路径。', 'content_mismatch', 'folder_path_missing', '传入文件夹路径后重试');
      const notFound = (text: string) => recoverableResult(text, 'resource_missing', 'folder_not_found', '核对路径后重试');
      if (/^([A-Za-z]:)?[\\/]?$/.test(path) || path === trimSlashes(await ctx.homeDir())) return notFound(ROOT_REFUSED_TEXT);
      try {
        await invoke('fs_list_dir', { root: path, rel: '' });
      } catch (e) {
        if (isNotFound(e) || isNotDirectoryKind(e)) return notFound(`文件夹「${path}」不存在。请核对路径，或用 list_projects 选择已有项目。`);
        throw e;
      }
      const trusted = (await ctx.trustedRoots()).some((r) => inside(path, r));
      if (!trusted && !(await ctx.approveFolder(path))) {
        return recoverableResult(`用户未同意把「${path}」设为工作目录，工作目录保持不变。`, 'validation_blocked', 'folder_not_approved', '继续使用当前工作目录');
      }
      await ctx.setFolderCwd(path);
      return toolText(`已把文件夹「${path}」设为工作目录。`, { root: path });
    },
  };
}
