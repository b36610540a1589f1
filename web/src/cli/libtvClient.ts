// The LibTV client as page functions: finding it, runs in a working folder
// with a run id, and cancelling a run. Arguments travel as a list, never
// through a shell.
import { invoke } from '@/host';
import { type CliRunResult, asRunResult } from './cliTypes';

export interface LibtvRunOptions {
  exePath?: string;
  cwd?: string;
  timeoutMs?: number;
  runId?: string;
}

export async function resolveLibtv(exePath = ''): Promise<string> {
  return String(await invoke('libtv_resolve', { exePath: exePath || null }));
}

export async function runLibtv(args: string[], options: LibtvRunOptions = {}): Promise<CliRunResult> {
  const answer = await invoke('run_libtv', {
    exePath: options.exePath || null,
    args,
    cwd: options.cwd ?? '',
    timeoutMs: options.timeoutMs ?? null,
    runId: options.runId || null,
  });
  return asRunResult(answer);
}

export async function cancelLibtv(runId: string): Promise<boolean> {
  try {
    return (await invoke('libtv_cancel', { runId })) === true;
  } catch {
    return false;
  }
}

/** The "libtv" folder of the host's state folder, created on demand; every run works there. */
export async function ensureLibtvWorkDir(): Promise<string> {
  let state = '';
  try {
    state = String((await invoke('state_dir')) ?? '');
  } catch {
    state = '';
  }
  if (!state) throw new Error('无法定位应用状态目录，LibTV 工作目录创建失败');
  let folder = '';
  try {
    folder = String((await invoke('fs_ensure_dir', { root: state, rel: 'libtv' })) ?? '');
  } catch {
    folder = '';
  }
  if (!folder) throw new Error('无法创建 LibTV 工作目录');
  return folder;
}

const UNINSTALL_COMMAND = 'rm -f -- "$HOME/.libtv/libtv" "$HOME/.libtv/credentials.json"';

/** Removes the client and its login on this machine (a fixed shell command in the client's working folder). */
export async function uninstallLibtv(): Promise<CliRunResult> {
  return asRunResult(await invoke('run_terminal', { root: await ensureLibtvWorkDir(), relCwd: '', command: UNINSTALL_COMMAND }));
}
