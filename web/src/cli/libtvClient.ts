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
