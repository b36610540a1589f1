// The MCP server editor's text forms: arguments one per line, variables as
// KEY=VALUE lines, and the entry a save writes from the two variable areas.
import type { McpServerEntry, McpServerView } from '@/agent/mcp';

export const SECRETS_UNREADABLE_TEXT =
  '该 server 的密钥暂时读取失败（凭据库不可用）：敏感变量区显示为空，但真实密钥仍在。不输入新值直接保存不会清掉已存密钥。';

export interface PluginForm {
  name: string;
  command: string;
  /** One argument per line. */
  args: string;
  secretEnv: string;
  publicEnv: string;
  enabled: boolean;
}

/**
 * Arguments split at line feeds only: an argument may hold commas
 * (`--allow=a,b`, JSON), so a comma never splits one.
 */
export function parseArgs(text: string): string[] {
  return String(text ?? '')
    .split(/\r?\n/)
    .map((a) => a.trim())
    .filter(Boolean);
}

export const formatArgs = (args: readonly string[]): string => args.join('\n');

/** KEY=VALUE lines; blanks, "#" comments and lines without a key are skipped, a later key wins. */
export function parseEnv(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const raw of String(text ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const eq = line.indexOf('=');
    if (eq <= 0) continue;
    const key = line.slice(0, eq).trim();
    if (!key) continue;
    out[key] = line.slice(eq + 1).trim();
  }
  return out;
}

export const formatEnv = (env: Record<string, string>): string =>
  Object.entries(env)
    .map(([k, v]) => `${k}=${v}`)
    .join('\n');

export const emptyForm = (): PluginForm => ({ name: '', command: '', args: '', secretEnv: '', publicEnv: '', enabled: true });

/** The editor's fields for an entry: public variables by its key list, the rest sensitive. */
export function formOf(entry: McpServerView): PluginForm {
  const pub: Record<string, string> = {};
  const secret: Record<string, string> = {};
  for (const [k, v] of Object.entries(entry.env ?? {})) (entry.publicEnvKeys.includes(k) ? pub : secret)[k] = v;
  return {
    name: entry.name,
    command: entry.command,
    args: formatArgs(entry.args ?? []),
    secretEnv: entry.secretsUnavailable ? '' : formatEnv(secret),
    publicEnv: formatEnv(pub),
    enabled: entry.enabled,
  };
}

export interface SaveRequest {
  entry: Partial<McpServerEntry> & { env: Record<string, string> };
  preserveStoredSecrets: boolean;
}

/**
 * What a save writes: the public variables overlaid by the sensitive ones (a
 * key in both is sensitive), and stored secrets kept when they could not be
 * read and the sensitive area is empty.
 */
export function saveRequestOf(form: PluginForm, editing: McpServerView | null): SaveRequest {
  const pub = parseEnv(form.publicEnv);
  const secret = parseEnv(form.secretEnv);
  return {
    entry: {
      id: editing?.id ?? '',
      name: form.name.trim(),
      command: form.command.trim(),
      args: parseArgs(form.args),
      env: { ...pub, ...secret },
      publicEnvKeys: Object.keys(pub).filter((k) => !(k in secret)),
      enabled: form.enabled,
    },
    preserveStoredSecrets: !!editing?.secretsUnavailable && Object.keys(secret).length === 0,
  };
}

/** The command line a row shows. */
export const commandLine = (entry: Pick<McpServerEntry, 'command' | 'args'>): string => [entry.command, ...(entry.args ?? [])].join(' ');
