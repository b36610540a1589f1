// State of the command-line platforms' installs that outlives their views:
// whether an install runs and its log, shared by every mount of a view. The
// Dreamina install streams through "cli-log"/"cli-done"; the subscription is
// the page's, so an install that finishes while its view is closed still
// ends here, and the view shows the outcome when it is open.
import { reactive } from 'vue';
import { type ServiceAddresses } from '@/shell/serviceAddresses';
import { invoke, listen } from '@/host';

export interface InstallState {
  running: boolean;
  log: string[];
  /** The id of the running Dreamina install stream. */
  streamId: string;
  /** Set when a Dreamina install ended: its exit code; null while none ended since the last start. */
  lastCode: number | null;
}

export const MAX_LOG_LINES = 5000;
/** Old lines are dropped in batches, so a long run does not re-render the whole log per line. */
const LOG_TRIM_BATCH = 500;

export const cliInstallState = reactive<Record<'jimeng' | 'libtv', InstallState>>({
  jimeng: { running: false, log: [], streamId: '', lastCode: null },
  libtv: { running: false, log: [], streamId: '', lastCode: null },
});

export const INSTALL_DIGEST_MISMATCH_TEXT = '安装脚本校验失败，已停止：摘要与预期不符';
export const INSTALL_SCRIPT_ADDRESS_TEXT = '即梦安装脚本地址无效：只接受 https 地址';
const INSTALL_DIGEST_EXIT = 3;

function appendLine(state: InstallState, line: string): void {
  state.log.push(line);
  if (state.log.length > MAX_LOG_LINES + LOG_TRIM_BATCH) state.log.splice(0, state.log.length - MAX_LOG_LINES);
}

/** A text as one single-quoted shell word. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

/** curl's protocol rule for the script address: https, or plain http on this machine (tests only); else null. */
function protoFor(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol === 'https:') return '=https';
  if (url.protocol === 'http:' && (url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.hostname === '[::1]')) return '=http';
  return null;
}

/**
 * The bash command that downloads the install script into the run folder,
 * logs its sha256, compares it when a digest is configured, and runs the
 * saved file only after a complete download. A script left by an earlier
 * install is removed first, so a failed download never runs an old one.
 */
export function dreaminaInstallCommand(address: string, expectedSha256: string): string {
  const proto = protoFor(address);
  if (!proto) throw new Error(INSTALL_SCRIPT_ADDRESS_TEXT);
  const expected = expectedSha256.trim().toLowerCase();
  const file = 'dreamina-install.sh';
  const steps = [
    `rm -f ${file} ${file}.part`,
    `curl --fail --silent --show-error --location --proto ${shellQuote(proto)} --proto-redir ${shellQuote(proto)} -o ${file}.part ${shellQuote(address)}`,
    `mv ${file}.part ${file}`,
    `sha256sum ${file}`,
  ];
  if (expected) {
    steps.push(
      `{ [ "$(sha256sum ${file} | cut -d' ' -f1)" = ${shellQuote(expected)} ] || { echo ${shellQuote(INSTALL_DIGEST_MISMATCH_TEXT)} >&2; rm -f ${file}; exit ${INSTALL_DIGEST_EXIT}; }; }`,
    );
  }
  steps.push(`bash ${file}`);
  return steps.join(' && ');
}

let stopListening: (() => void) | null = null;

async function ensureListening(): Promise<void> {
  if (stopListening) return;
  const offLog = await listen<{ id?: string; line?: string }>('cli-log', (p) => {
    const s = cliInstallState.jimeng;
    if (s.running && p?.id === s.streamId) appendLine(s, String(p.line ?? ''));
  });
  const offDone = await listen<{ id?: string; code?: number }>('cli-done', (p) => {
    const s = cliInstallState.jimeng;
    if (!s.running || p?.id !== s.streamId) return;
    s.running = false;
    s.lastCode = typeof p.code === 'number' ? p.code : -1;
  });
  stopListening = () => {
    offLog();
    offDone();
  };
}

/** Starts the Dreamina install stream; resolves once it has started, rejects when it could not. */
export async function startDreaminaInstall(addresses: Pick<ServiceAddresses, 'dreaminaInstallScriptUrl' | 'dreaminaInstallScriptSha256'>): Promise<void> {
  const s = cliInstallState.jimeng;
  if (s.running) return;
  const command = dreaminaInstallCommand(addresses.dreaminaInstallScriptUrl, addresses.dreaminaInstallScriptSha256);
  await ensureListening();
  s.log.splice(0);
  s.lastCode = null;
  s.streamId = `dm-install-${Date.now().toString(36)}`;
  s.running = true;
  try {
    await invoke('run_terminal_stream', { id: s.streamId, cwd: '', command, shell: 'bash' });
  } catch (error) {
    s.running = false;
    throw error;
  }
}

/** The failure text of an ended Dreamina install, or null when it succeeded. */
export function dreaminaInstallFailure(state: InstallState): string | null {
  if (state.lastCode === null || state.lastCode === 0) return null;
  if (state.lastCode === INSTALL_DIGEST_EXIT && state.log.some((l) => l.includes(INSTALL_DIGEST_MISMATCH_TEXT))) return INSTALL_DIGEST_MISMATCH_TEXT;
  return `安装脚本失败（退出码 ${state.lastCode}），请展开运行记录查看原因`;
}

const INSTALLER_LINES: Array<[RegExp, (rest: string) => string]> = [
  [/^Resolving latest version:(.*)$/i, (r) => `正在解析最新版本：${r.trim()}`],
  [/^Downloading:(.*)$/i, (r) => `正在下载：${r.trim()}`],
  [/^Installed:(.*)$/i, (r) => `已安装到：${r.trim()}`],
  [/^User PATH already contains:(.*)$/i, (r) => `用户 PATH 已包含：${r.trim()}`],
  [/^Added to user PATH:(.*)$/i, (r) => `已写入用户 PATH：${r.trim()}`],
  [/^Uninstalling/i, () => '正在卸载…'],
  [/^Done\.?$/i, () => '完成'],
];

/** One LibTV installer line as the user reads it. */
export function translateInstallerLine(line: string): string {
  for (const [pattern, show] of INSTALLER_LINES) {
    const m = pattern.exec(line);
    if (m) return show(m[1] ?? '');
  }
  return line;
}

/** The last 40 translated, non-empty output lines of a run (stdout, then stderr). */
export function installerLog(stdout: string, stderr: string): string[] {
  return `${stdout}\n${stderr}`
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
    .map(translateInstallerLine)
    .slice(-40);
}

export function resetCliInstallStateForTest(): void {
  stopListening?.();
  stopListening = null;
  for (const s of Object.values(cliInstallState)) Object.assign(s, { running: false, log: [], streamId: '', lastCode: null });
}
