// run_terminal and run_temp_script: commands run in the workspace through
// the host (a shell: /bin/sh -c on Linux, cmd /C on Windows), with the
// blocking rule for destructive commands.
import { Type } from 'typebox';
import { hostPlatform, invoke } from '@/host';
import { humanizeError } from '@/shell/humanizeError';
import type { AgentTool } from '@/pipeline/toolContract';
import { errorText, limitToolOutput, recoverableResult, requireDesktop, toolText } from '@/pipeline/failures';
import { listDir } from '@/works/files/walk';
import { type FileToolContext, rootFor } from './workspace';
import { deletePath, writeText } from '@/works/files/workFiles';
import { sleep } from '@/shell/util';

export interface TerminalRunResult {
  code: number;
  stdout: string;
  stderr: string;
}

const ALWAYS_BLOCKED: RegExp[] = [
  /\brm\s+-[a-z]*r[a-z]*f?\b/i,
  /\brmdir\s+\/s/i,
  /\brd\s+\/s/i,
  /\bdel\s+\/[sq]\b/i,
  /\bformat(-volume)?\s+[a-z]:/i,
  /\bdd\s+if=/,
  /\bcipher\s+\/w/i,
  /:\(\)\s*\{\s*:\s*\|\s*:/i,
  /\bRemove-Item\b[^;|&\n]*-Recurse/i,
  /\breg\s+delete\b/i,
  /\b(curl|wget|iwr|Invoke-WebRequest)\b[\s\S]*\|\s*(sh|bash|pwsh|powershell|cmd|iex|Invoke-Expression)/i,
  />\s*\/dev\/(?:sd|nvme|hd|vd|xvd|disk|mapper\/|mem\b|kmem\b|port\b)/i,
];
const FIND_ACTIONS = /(?:^|\s)-(?:exec|execdir|delete|ok|okdir)\b/i;
const READ_ONLY =
  /^(?:ls|ll|dir|cat|type|more|less|head|tail|nl|wc|find|findstr|grep|rg|tree|stat|file|du|df|echo|pwd|cd|where|which|whoami|hostname|date|true|fc|comp|sort|uniq|diff|basename|dirname|realpath|readlink|Get-(?:ChildItem|Content|Item|Location|Date)|Select-String|Test-Path|Measure-Object|Resolve-Path)\b/i;
const SYSTEM_BLOCKED: RegExp[] = [/\bmkfs(\.\w+)?\b/i, /\bdiskpart\b/i, /\b(shutdown|reboot|poweroff|halt)\b/i];

export const BLOCKED_PREFIX = '命令被安全策略拦截（疑似破坏性操作，已阻止执行）：';

/** Whether the command is stopped before it runs. */
export function isBlockedCommand(command: string): boolean {
  if (ALWAYS_BLOCKED.some((re) => re.test(command))) return true;
  const segments = command
    .split(/\|\||&&|\||&|;|\r?\n/)
    .map((s) => s.trim())
    .filter(Boolean);
  if (!FIND_ACTIONS.test(command) && segments.every((s) => READ_ONLY.test(s))) return false;
  return SYSTEM_BLOCKED.some((re) => re.test(command));
}

export function terminalText(r: TerminalRunResult): string {
  return limitToolOutput(`exit=${r.code}\n--- stdout ---\n${r.stdout}\n--- stderr ---\n${r.stderr}`);
}

const shellName = (): string => (hostPlatform() === 'windows' ? 'cmd /C' : '/bin/sh -c');

export function runTerminalTool(ctx: FileToolContext): AgentTool {
  return {
    name: 'run_terminal',
    label: '执行命令',
    get description() {
      return `在工作区内执行一条命令（本机通过 ${shellName()} 运行），返回退出码、标准输出和标准错误。用于验证与查看；删除、格式化、下载后直接执行等破坏性命令会被拦截。cwd 为相对工作区的目录，默认根目录。`;
    },
    parameters: Type.Object({
      command: Type.String({ description: '要执行的命令' }),
      cwd: Type.Optional(Type.String({ description: '相对工作区的工作目录，默认根目录' })),
    }),
    async execute(_id, params) {
      requireDesktop();
      const command = typeof params.command === 'string' ? params.command.trim() : '';
      if (!command) return recoverableResult('还没有提供要执行的命令。这不是故障：先明确验证或处理动作。', 'content_mismatch', 'command_missing', '提供命令后重新执行');
      if (isBlockedCommand(command)) throw new Error(BLOCKED_PREFIX + command);
      const got = await rootFor(ctx, '执行命令', '选择工作目录后重新执行命令');
      if ('result' in got) return got.result;
      const cwd = typeof params.cwd === 'string' && params.cwd.trim() ? params.cwd.trim().replace(/\\/g, '/') : null;
      const result = await invoke('run_terminal', { root: got.root, relCwd: cwd, command });
      return toolText(terminalText(result), { ...result });
    },
  };
}

const TMP_DIR = '.tmp';
const DELETE_PAUSES_MS = [300, 600, 900];

export function tempScriptName(name: unknown, now = Date.now()): string {
  const cleaned = (typeof name === 'string' ? name.trim() : '')
    .replace(/[^\p{L}\p{N}_-]+/gu, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60);
  return cleaned || `tmp-${now.toString(36)}`;
}

/** fs_delete with up to four tries; a missing file counts as deleted. */
async function deleteWithRetries(root: string, rel: string, wait = sleep): Promise<boolean> {
  for (let attempt = 0; ; attempt++) {
    try {
      await deletePath(root, rel);
      return true;
    } catch (e) {
      if (errorText(e).includes('目标不存在')) return true;
      const delay = DELETE_PAUSES_MS[attempt];
      if (delay === undefined) return false;
      await wait(delay);
    }
  }
}

export function runTempScriptTool(ctx: FileToolContext): AgentTool {
  return {
    name: 'run_temp_script',
    label: '跑临时脚本',
    description:
      '把一段 TypeScript 测试脚本写到 .tmp/ 下并用工作区里的 vitest 运行一次，运行后自动删除。脚本必须包含 describe/it 用例；导入工作区文件时用相对 .tmp/ 的路径（如 ../src/x）。工作区没有安装 vitest 时会直接报错，不会临时下载。',
    parameters: Type.Object({
      content: Type.String({ description: '完整的 TypeScript 测试文件内容' }),
      name: Type.Optional(Type.String({ description: '脚本名（不含扩展名）' })),
    }),
    async execute(_id, params) {
      requireDesktop();
      const content = typeof params.content === 'string' ? params.content : '';
      if (!content.trim()) return recoverableResult('脚本内容为空。', 'content_mismatch', 'empty_content', '提供脚本内容后重试');
      const got = await rootFor(ctx, '执行', '选择工作目录后重试', '临时脚本');
      if ('result' in got) return got.result;
      const { root } = got;
      try {
        for (const entry of await listDir(root, TMP_DIR)) {
          if (!entry.is_dir && entry.name.endsWith('.test.ts')) await deleteWithRetries(root, `${TMP_DIR}/${entry.name}`);
        }
      } catch {
        // no .tmp folder yet, or one that cannot be listed: nothing to clean
      }
      const name = tempScriptName(params.name);
      const file = `${TMP_DIR}/${name}.test.ts`;
      await writeText(root, file, content);
      let text: string;
      let exitCode: number;
      try {
        // "--no" keeps npx from downloading vitest when the workspace has none.
        const result = await invoke('run_terminal', {
          root,
          relCwd: null,
          command: `npx --no vitest run ${file} --reporter=verbose --no-cache`,
        });
        text = terminalText(result);
        exitCode = result.code;
      } catch (e) {
        text = '执行失败：' + humanizeError(e) + '\n（临时文件将在清理后删除）';
        exitCode = -1;
      }
      if (!(await deleteWithRetries(root, file))) text += `\n⚠ 临时文件 ${file} 删除失败，下次跑临时脚本时会自动清理`;
      return toolText(text, { name, exitCode, cleaned: true });
    },
  };
}
