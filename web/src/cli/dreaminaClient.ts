// The Dreamina client as page functions: runs that a caller's abort cancels,
// the device-code login, credit, logout, version check and uninstall. The
// client is always started with an argument list, never through a shell.
import { hostFetch, invoke, isDesktopHost } from '@/host';
import { serviceAddresses } from '@/shell/serviceAddresses';
import { type CliRunResult, asRunResult } from './cliTypes';

export const DREAMINA_DESKTOP_ONLY_TEXT = '即梦 CLI 仅桌面版可用（当前为浏览器模式）';

export interface DreaminaLoginMaterial {
  verificationUri: string;
  userCode: string;
  deviceCode: string;
  pollInterval: string;
  expiresAt: string;
}

export interface DreaminaCredit {
  raw: string;
  credit?: number;
  userId?: string;
  userName?: string;
  vipLevel?: string;
}

export interface DreaminaVersionInfo {
  current: string;
  latest: string;
  releaseDate?: unknown;
  releaseNotes?: unknown;
  hasUpdate: boolean;
}

export interface DreaminaRunOptions {
  signal?: AbortSignal;
  timeoutMs?: number;
}

const VERSION_FETCH_LIMIT_MS = 8000;

/** "dm-" + time in base 36 + up to 6 random base-36 characters. */
export function dreaminaRunId(): string {
  return 'dm-' + Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}

/** The abort's reason when it is an error, else "已停止"; named "AbortError" either way. */
export function dreaminaAbortError(signal?: AbortSignal): Error {
  const reason: unknown = signal?.reason;
  const error = reason instanceof Error ? reason : new Error('已停止');
  try {
    error.name = 'AbortError';
  } catch {
    // a frozen reason keeps its own name
  }
  return error;
}

function requireDesktop(): void {
  if (!isDesktopHost()) throw new Error(DREAMINA_DESKTOP_ONLY_TEXT);
}

/** One client run with a fresh run id; the signal's abort cancels it in the host. */
export async function runDreamina(args: string[], exePath = '', options: DreaminaRunOptions = {}): Promise<CliRunResult> {
  requireDesktop();
  const { signal, timeoutMs } = options;
  if (signal?.aborted) throw dreaminaAbortError(signal);
  const runId = dreaminaRunId();
  const onAbort = (): void => {
    invoke('dreamina_cancel', { runId }).catch(() => {});
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    const answer = await invoke('run_dreamina', {
      exePath,
      args,
      ...(timeoutMs !== undefined ? { timeoutMs } : {}),
      runId,
    });
    if (signal?.aborted) throw dreaminaAbortError(signal);
    return asRunResult(answer);
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

export async function resolveDreamina(exePath = ''): Promise<string> {
  requireDesktop();
  return String(await invoke('dreamina_resolve', { exePath }));
}

const LOGIN_KEYS: Array<[keyof DreaminaLoginMaterial, string]> = [
  ['verificationUri', 'verification_uri'],
  ['userCode', 'user_code'],
  ['deviceCode', 'device_code'],
  ['pollInterval', 'poll_interval'],
  ['expiresAt', 'expires_at'],
];

/** The login material in the client's "key: value" lines; null without the three needed keys. */
export function parseLoginMaterial(text: string): DreaminaLoginMaterial | null {
  const lines = String(text ?? '').split('\n').map((l) => l.replace(/\r$/, ''));
  const valueOf = (key: string): string => {
    for (const line of lines) {
      const colon = line.indexOf(':');
      if (colon < 0) continue;
      if (line.slice(0, colon).trim() === key) return line.slice(colon + 1).trim();
    }
    return '';
  };
  const out = {} as DreaminaLoginMaterial;
  for (const [field, key] of LOGIN_KEYS) out[field] = valueOf(key);
  if (!out.verificationUri || !out.userCode || !out.deviceCode) return null;
  return out;
}

export async function dreaminaLogin(exePath = ''): Promise<DreaminaLoginMaterial> {
  const r = await runDreamina(['login', '--headless'], exePath);
  if (r.code !== 0) throw new Error(r.stderr.trim() || r.stdout.trim() || '发起即梦登录失败（无输出）');
  const material = parseLoginMaterial(r.stdout);
  if (!material) throw new Error('无法解析即梦登录授权材料，请更新即梦 CLI 后重试');
  return material;
}

const LOGIN_DONE = /OAuth\s*登录成功|登录成功|授权成功|login\s*success|authorized/i;

export async function dreaminaCheckLogin(deviceCode: string, poll = 30, exePath = ''): Promise<boolean> {
  const code = String(deviceCode ?? '').trim();
  if (!code) return false;
  const seconds = Math.max(0, Math.trunc(Number(poll) || 0));
  const r = await runDreamina(['login', 'checklogin', `--device_code=${code}`, `--poll=${seconds}`], exePath, {
    timeoutMs: (seconds + 15) * 1000,
  });
  if (r.code === 0) return true;
  return LOGIN_DONE.test(`${r.stdout}\n${r.stderr}`);
}

const textField = (v: unknown): string | undefined => {
  if (v === undefined || v === null) return undefined;
  const t = String(v).trim();
  return t ? t : undefined;
};

export async function dreaminaUserCredit(exePath = ''): Promise<DreaminaCredit> {
  const r = await runDreamina(['user_credit'], exePath);
  if (r.code !== 0) throw new Error(r.stderr.trim() || '查询失败：请先登录即梦 CLI');
  const raw = r.stdout.trim();
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { raw };
  }
  const o = (parsed && typeof parsed === 'object' ? parsed : {}) as Record<string, unknown>;
  const credit: DreaminaCredit = { raw };
  if (typeof o.total_credit === 'number' && Number.isFinite(o.total_credit)) credit.credit = o.total_credit;
  const userId = textField(o.user_id);
  const userName = textField(o.user_name);
  const vipLevel = textField(o.vip_level);
  if (userId) credit.userId = userId;
  if (userName) credit.userName = userName;
  if (vipLevel) credit.vipLevel = vipLevel;
  return credit;
}

export async function dreaminaIsLoggedIn(exePath = ''): Promise<boolean> {
  try {
    await dreaminaUserCredit(exePath);
    return true;
  } catch {
    return false;
  }
}

export async function dreaminaLogout(exePath = ''): Promise<void> {
  try {
    await runDreamina(['logout'], exePath);
  } catch {
    // the result does not matter: the view marks the user logged out
  }
}

export async function dreaminaLocalVersion(): Promise<string> {
  if (!isDesktopHost()) return '';
  try {
    const text = String((await invoke('dreamina_local_version')) ?? '').trim();
    if (!text) return '';
    const parsed = JSON.parse(text) as { version?: unknown };
    return typeof parsed?.version === 'string' || typeof parsed?.version === 'number' ? String(parsed.version).trim() : '';
  } catch {
    return '';
  }
}

/** The local version and the vendor's published one; an update is any difference. */
export async function dreaminaVersionInfo(): Promise<DreaminaVersionInfo> {
  const current = await dreaminaLocalVersion();
  const info: DreaminaVersionInfo = { current, latest: '', hasUpdate: false };
  if (isDesktopHost()) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), VERSION_FETCH_LIMIT_MS);
    try {
      const address = (await serviceAddresses()).dreaminaVersionUrl;
      if (address) {
        const res = await hostFetch(address, { method: 'GET', signal: controller.signal });
        if (res.ok) {
          const body = (await res.json()) as Record<string, unknown>;
          info.latest = typeof body.version === 'string' || typeof body.version === 'number' ? String(body.version).trim() : '';
          if (body.release_date !== undefined) info.releaseDate = body.release_date;
          if (body.release_notes !== undefined) info.releaseNotes = body.release_notes;
        }
      }
    } catch {
      // an unreachable vendor leaves "latest" empty
    } finally {
      clearTimeout(timer);
    }
  }
  info.hasUpdate = Boolean(info.current && info.latest && info.current !== info.latest);
  return info;
}

export async function uninstallDreamina(exePath = ''): Promise<string> {
  requireDesktop();
  return String(await invoke('dreamina_uninstall', { exePath }));
}
