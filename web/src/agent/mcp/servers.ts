// MCP tool servers the user configured: stored in local storage under
// "palvo.mcp.servers" with only their public environment values; secret
// values live in the credential store under the server's id. Also the
// one-time migration of secrets still held in local storage, and the launch
// configuration for the host's MCP commands.
import { invoke, isDesktopHost } from '@/host';
import { isObject } from '@/shell/values';

export const MCP_STORAGE_KEY = 'palvo.mcp.servers';
export const MCP_DESKTOP_ONLY_TEXT = 'MCP 仅桌面版可用（当前为浏览器模式）';
const SECRET_NAME = /(api[_-]?key|token|secret|password|passwd|authorization|auth|credential|private[_-]?key|pat|dsn|conn|webhook|url|cert)/i;

export interface McpServerEntry {
  id: string;
  name: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  publicEnvKeys: string[];
  enabled: boolean;
}

export interface McpServerView extends McpServerEntry {
  secretsUnavailable?: boolean;
}

export interface McpServerCfg {
  command: string;
  args: string[];
  env: Record<string, string>;
}

export function newServerId(now = Date.now()): string {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `mcp_${now.toString(36)}${tail}`;
}

export function normalizeEnv(env: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObject(env)) return out;
  for (const [rawKey, value] of Object.entries(env)) {
    const key = rawKey.trim();
    if (!key) continue;
    out[key] = value === undefined || value === null ? '' : String(value);
  }
  return out;
}

/** The names of the public variables of a stored entry, by its lists or the secret-name test. */
export function publicKeysOf(raw: Record<string, unknown>, env: Record<string, string>): string[] {
  let keys: string[];
  if (Array.isArray(raw.publicEnvKeys)) keys = raw.publicEnvKeys.filter((k): k is string => typeof k === 'string');
  else if (Array.isArray(raw.secretEnvKeys)) {
    const secret = raw.secretEnvKeys.filter((k): k is string => typeof k === 'string');
    keys = Object.keys(env).filter((k) => !secret.includes(k));
  } else keys = Object.keys(env).filter((k) => !SECRET_NAME.test(k));
  return [...new Set(keys.map((k) => k.trim()).filter(Boolean))].sort();
}

function splitEnv(env: Record<string, string>, publicKeys: readonly string[]) {
  const pub: Record<string, string> = {};
  const secret: Record<string, string> = {};
  for (const [k, v] of Object.entries(env)) (publicKeys.includes(k) ? pub : secret)[k] = v;
  return { pub, secret };
}

/** A stored record as an entry holding the public values only, and the secret values it still carries. */
function normalizeStored(raw: Record<string, unknown>): { entry: McpServerEntry; leftover: Record<string, string> } {
  const env = normalizeEnv(raw.env);
  const publicEnvKeys = publicKeysOf(raw, env);
  const { pub, secret } = splitEnv(env, publicEnvKeys);
  const entry: McpServerEntry = {
    id: typeof raw.id === 'string' && raw.id ? raw.id : newServerId(),
    name: typeof raw.name === 'string' ? raw.name.trim() : '',
    command: typeof raw.command === 'string' ? raw.command.trim() : '',
    args: Array.isArray(raw.args) ? raw.args.filter((a): a is string => typeof a === 'string') : [],
    env: pub,
    publicEnvKeys,
    enabled: raw.enabled !== false,
  };
  return { entry, leftover: secret };
}

function readStoredRaw(): Record<string, unknown>[] {
  try {
    const parsed: unknown = JSON.parse(globalThis.localStorage?.getItem(MCP_STORAGE_KEY) ?? '');
    return Array.isArray(parsed) ? parsed.filter(isObject) : [];
  } catch {
    return [];
  }
}

function writeStored(entries: McpServerEntry[]): void {
  globalThis.localStorage?.setItem(MCP_STORAGE_KEY, JSON.stringify(entries));
}

const getSecrets = (serverId: string) => invoke('get_mcp_server_secrets', { serverId });
const setSecrets = (serverId: string, secrets: Record<string, string>) => invoke('set_mcp_server_secrets', { serverId, secrets });
const clearSecrets = (serverId: string) => invoke('clear_mcp_server_secrets', { serverId });

let migrated = false;

/** Test support: lets the next listing migrate again. */
export function resetMcpMigrationForTest(): void {
  migrated = false;
}

/** Moves secret values still held in local storage into the credential store, once per page load. */
export async function migrateStoredSecrets(): Promise<void> {
  if (migrated || !isDesktopHost()) return;
  migrated = true;
  const stored = readStoredRaw().map(normalizeStored);
  let changed = false;
  for (const { entry, leftover } of stored) {
    const held = Object.fromEntries(Object.entries(leftover).filter(([, v]) => v !== ''));
    if (Object.keys(held).length === 0) continue;
    changed = true;
    try {
      let existing: Record<string, string> = {};
      try {
        existing = await getSecrets(entry.id);
      } catch {
        existing = {};
      }
      const fresh = Object.keys(held).some((k) => !(k in existing));
      if (fresh) await setSecrets(entry.id, { ...held, ...existing });
    } catch {
      // marked as changed anyway: the values leave local storage
    }
  }
  if (changed) writeStored(stored.map((s) => s.entry));
}

/** The entries for the views, with their secret values merged in. */
export async function listMcpServers(): Promise<McpServerView[]> {
  await migrateStoredSecrets();
  const entries = readStoredRaw().map((r) => normalizeStored(r).entry);
  const out: McpServerView[] = [];
  for (const entry of entries) {
    try {
      const secrets = isDesktopHost() ? await getSecrets(entry.id) : {};
      out.push({ ...entry, env: { ...entry.env, ...secrets } });
    } catch {
      out.push({ ...entry, secretsUnavailable: true });
    }
  }
  return out;
}

/** Saves an entry: public values in local storage, secrets in the credential store. */
export async function saveMcpServer(
  input: Partial<McpServerEntry> & { env?: Record<string, unknown> },
  options: { preserveStoredSecrets?: boolean } = {},
): Promise<McpServerView> {
  const env = normalizeEnv(input.env);
  const publicEnvKeys = [...new Set((input.publicEnvKeys ?? []).map((k) => String(k).trim()).filter(Boolean))].sort();
  const { pub, secret } = splitEnv(env, publicEnvKeys);
  const entry: McpServerEntry = {
    id: typeof input.id === 'string' && input.id ? input.id : newServerId(),
    name: typeof input.name === 'string' ? input.name.trim() : '',
    command: typeof input.command === 'string' ? input.command.trim() : '',
    args: Array.isArray(input.args) ? input.args.filter((a): a is string => typeof a === 'string') : [],
    env: pub,
    publicEnvKeys,
    enabled: input.enabled !== false,
  };
  if (!options.preserveStoredSecrets) {
    // The credential store holds no empty values: a blank secret is simply not stored.
    const filled = Object.fromEntries(Object.entries(secret).filter(([, v]) => v !== ''));
    if (Object.keys(filled).length) await setSecrets(entry.id, filled);
    else await clearSecrets(entry.id);
  }
  const list = readStoredRaw().map((r) => normalizeStored(r).entry);
  const at = list.findIndex((e) => e.id === entry.id);
  if (at >= 0) list[at] = entry;
  else list.push(entry);
  writeStored(list);
  return { ...entry, env: { ...pub, ...secret } };
}

export async function deleteMcpServer(id: string): Promise<void> {
  writeStored(readStoredRaw().map((r) => normalizeStored(r).entry).filter((e) => e.id !== id));
  if (!isDesktopHost()) return;
  try {
    await clearSecrets(id);
  } catch {
    // a store entry left behind is harmless; the server is gone from the list
  }
}

/** The launch configuration: public values overlaid by the stored secrets (none when they cannot be read). */
export async function launchConfig(entry: McpServerEntry): Promise<McpServerCfg> {
  let secrets: Record<string, string> = {};
  try {
    secrets = await getSecrets(entry.id);
  } catch {
    secrets = {};
  }
  return { command: entry.command, args: entry.args ?? [], env: { ...entry.env, ...secrets } };
}

export interface McpToolInfo {
  name?: unknown;
  description?: unknown;
  inputSchema?: unknown;
}

export async function listServerTools(entry: McpServerEntry): Promise<McpToolInfo[]> {
  if (!isDesktopHost()) throw new Error(MCP_DESKTOP_ONLY_TEXT);
  const answer = await invoke('mcp_list_tools', { server: await launchConfig(entry) });
  return Array.isArray(answer?.tools) ? (answer.tools as McpToolInfo[]) : [];
}

export async function callServerTool(entry: McpServerEntry, tool: string, args?: unknown): Promise<unknown> {
  if (!isDesktopHost()) throw new Error(MCP_DESKTOP_ONLY_TEXT);
  return invoke('mcp_call_tool', { server: await launchConfig(entry), tool, args: args ?? {} });
}
