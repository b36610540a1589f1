// The agent's persisted state as the chat loop needs it: the two runtime
// profiles, the transcript's persistability check and sanitising, usage
// accounting and the turn operations used by edit and delete.
// Minimal stand-in: the sessions module owns these functions; once it lands,
// this file re-exports its versions and is removed.
import type { ToolOperation } from '../gate/ledger';
import type { AgentTool } from '../tools/contract';
import type { ChatMessage, Line } from './types';

export type ProfileId = 'general' | 'production';

export interface RuntimeProfile {
  id: ProfileId;
  version: 1;
  line: Line;
  promptKind: 'general' | 'production';
  compactionInstructions: string;
}

export const GENERAL_PROFILE: RuntimeProfile = Object.freeze({
  id: 'general',
  version: 1,
  line: 'agent',
  promptKind: 'general',
  compactionInstructions:
    '这是通用 Agent 工作对话。在默认结构化摘要之外，务必额外保证：①逐字保留用户目标与验收标准、关键决策、约束条件、未决问题与用户明确偏好；②在「Critical Context」段附上一份【产物路径清单】——把本会话已写入磁盘的每个文件都列出文件路径（相对路径，如 outputs/xxx、src/xxx），并标注各文件承载的内容；③摘要正文不要凭记忆复述这些文件的大段原文；明确写出「需要精确内容时用 read_file 从上述路径读取」，因为磁盘才是权威源、不会因压缩失真；④保留继续执行所需的命令、错误信息与验证结果。摘要须领域中立、准确、可直接接续。⑤用户当前指定的生效技能引用（技能名与 read_skill 入口路径）必须逐字保留。',
}) as RuntimeProfile;

export const PRODUCTION_PROFILE: RuntimeProfile = Object.freeze({
  id: 'production',
  version: 1,
  line: 'workspace',
  promptKind: 'production',
  compactionInstructions:
    '这是创作工作台对话（可能是漫剧 / 漫画 / 小说 / 民间故事 / 电商带货 / 爆款逆向等任一产线），摘要将作为后续创作的记忆锚点。在默认结构化摘要之外，务必额外保证：①【创作连续性】完整保留当前产线的核心创作对象与规则——例如角色设定（姓名 / 外貌 / 性格 / 关系 / 口癖）、世界观与设定规则、已确定的分镜 / 分页 / 逐秒口播脚本与剧情或卖点走向、Hook-PAS-CTA 等脚本框架、产品 Brief（人群 / 痛点 / 卖点）、用户明确的创作偏好与禁用项、当前创作进度（第几集 / 第几话 / 第几镜 / 第几页）、已完成的审核结论与回炉要求、当前流水线阶段；具体保留哪些取决于本会话实际所在产线；②【产物路径清单】在「Critical Context」段附上一份清单——把已落盘的每个创作产物引用列出相对路径并标注内容，例如「角色卡 → outputs/角色/主角.md」「分镜 → outputs/分镜/第3集.md」「带货脚本 → outputs/02_剧本/xxx_带货脚本.md」；注意分镜 / 资产等结构化产物常经 write_shots / write_assets 存入创作区分区，也要在清单里指明其定位；③摘要不要凭记忆复述对白原话、镜头 / 分页画面描述、口播词、提示词措辞等易失真的精确文本；明确写出「需要精确原文时用 read_file 从上述路径读取（结构化产物用对应读取工具）」，落盘产物是权威源；④对尚未落盘、仍只存在于对话中的关键约定（如临时敲定的一段对白 / 口播、风格锚点），才在摘要里尽量保留其原文要点。创作连续性是命脉，宁可写详细也不要丢。⑤用户当前指定的生效技能引用（技能名与 read_skill 入口路径）必须逐字保留。',
}) as RuntimeProfile;

export const profileForLine = (line: Line): RuntimeProfile => (line === 'workspace' ? PRODUCTION_PROFILE : GENERAL_PROFILE);

export const PRODUCTION_ONLY_TOOLS: readonly string[] = [
  'import_shots', 'get_source_manifest', 'read_source_chunks', 'write_story_plan', 'audit_assets', 'audit_pages',
  'audit_asset_refs', 'write_shots', 'commit_ecom_draft', 'write_assets', 'append_new_assets', 'write_voice_profiles',
  'update_shot', 'gen_shot_grid', 'gen_shot_video', 'gen_asset_image', 'batch_generate', 'export_jianying', 'review_gate',
  'save_output', 'get_work_manifest', 'rename_work', 'init_workspace',
];
export const GENERAL_TOOLS: readonly string[] = [
  'update_todos', 'ask_user', 'list_dir', 'read_file', 'write_file', 'str_replace', 'glob', 'grep', 'run_terminal',
  'list_skills', 'read_skill', 'save_memory', 'web_search', 'get_project_status', 'list_shots', 'get_run_log',
];
export const GENERAL_EXTRAS: readonly string[] = [
  'list_projects', 'open_project', 'open_folder', 'spawn_agent', 'send_message', 'followup_task', 'interrupt_agent', 'wait_agent', 'list_agents',
];

/** The tools a profile receives: production takes all; general its set, MCP tools and the extras that were built. */
export function filterToolsForProfile(profile: RuntimeProfile, tools: readonly AgentTool[], extras: readonly AgentTool[] = []): AgentTool[] {
  if (profile.id === 'production') return [...tools];
  const out = tools.filter(
    (t) => !PRODUCTION_ONLY_TOOLS.includes(t.name) && (GENERAL_TOOLS.includes(t.name) || t.name.startsWith('mcp__')),
  );
  for (const t of extras) {
    if (GENERAL_EXTRAS.includes(t.name) && !out.some((o) => o.name === t.name)) out.push(t);
  }
  return out;
}

// ---- usage ------------------------------------------------------------------------

export interface UsageCounts {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  totalTokens: number;
}

export interface UsageLedger {
  last?: UsageCounts;
  totals: UsageCounts & { requests: number };
  lastCompaction?: { before: number; after: number; at: number };
}

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

export const emptyUsage = (): UsageLedger => ({ totals: { requests: 0, input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0 } });

/** Adds one request's usage; false (and nothing changes) when it carried no input. */
export function addUsage(ledger: UsageLedger, usage: unknown): boolean {
  const u = (usage ?? {}) as Record<string, unknown>;
  const input = count(u.input);
  const output = count(u.output);
  const cacheRead = count(u.cacheRead);
  const cacheWrite = count(u.cacheWrite);
  if (input + cacheRead + cacheWrite <= 0) return false;
  const last = { input, output, cacheRead, cacheWrite, totalTokens: input + output + cacheRead + cacheWrite };
  ledger.last = last;
  const t = ledger.totals;
  t.requests += 1;
  t.input += input;
  t.output += output;
  t.cacheRead += cacheRead;
  t.cacheWrite += cacheWrite;
  t.totalTokens += last.totalTokens;
  return true;
}

/** input + cacheRead + cacheWrite of the last request. */
export const lastInputTokens = (ledger: UsageLedger | null | undefined): number =>
  ledger?.last ? ledger.last.input + ledger.last.cacheRead + ledger.last.cacheWrite : 0;

// ---- runtime state ----------------------------------------------------------------

export type TranscriptEntry = Record<string, unknown> & { role: string };

export interface AgentRuntimeState {
  schemaVersion: 2;
  runtimeProfile: ProfileId;
  runtimeProfileVersion: 1;
  providerId: string;
  modelId: string;
  thinkingLevel: string;
  messages: TranscriptEntry[];
  toolOperations: ToolOperation[];
  usage?: UsageLedger;
  savedAt: number;
}

/** Throws when a value cannot be stored as JSON (functions, big integers, symbols, cycles). */
export function assertPersistable(value: unknown, path = '$', seen: Set<object> = new Set()): void {
  if (typeof value === 'function') throw new Error('Runtime function is not persistable at ' + path);
  if (typeof value === 'bigint' || typeof value === 'symbol') throw new Error('Non-JSON runtime value is not persistable at ' + path);
  if (value === null || typeof value !== 'object') return;
  if (seen.has(value)) throw new Error('Cyclic runtime value is not persistable at ' + path);
  seen.add(value);
  if (Array.isArray(value)) value.forEach((v, i) => assertPersistable(v, `${path}[${i}]`, seen));
  else for (const [k, v] of Object.entries(value)) assertPersistable(v, `${path}.${k}`, seen);
  seen.delete(value);
}

export function isPersistable(value: unknown): boolean {
  try {
    assertPersistable(value);
    return true;
  } catch {
    return false;
  }
}

const toolCallIds = (m: TranscriptEntry): string[] =>
  m.role === 'assistant' && Array.isArray(m.content)
    ? (m.content as Array<Record<string, unknown>>).filter((c) => c?.type === 'toolCall').map((c) => String(c.id ?? ''))
    : [];

/** Cuts the transcript before any tool step that is not fully answered, so the model never resumes half-way. */
export function sanitizeTranscript(messages: readonly TranscriptEntry[]): TranscriptEntry[] {
  let open: Set<string> | null = null;
  let openedAt = -1;
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i]!;
    if (open && open.size > 0) {
      if (m.role === 'toolResult' && open.has(String(m.toolCallId ?? ''))) {
        open.delete(String(m.toolCallId));
        continue;
      }
      return messages.slice(0, openedAt);
    }
    if (m.role === 'toolResult') return messages.slice(0, i);
    const ids = toolCallIds(m);
    if (ids.length) {
      open = new Set(ids);
      openedAt = i;
    } else open = null;
  }
  return open && open.size > 0 ? messages.slice(0, openedAt) : [...messages];
}

/** Keeps the operations whose call is still in the transcript, plus unfinished ones. */
export function pruneOperations(ops: readonly ToolOperation[], messages: readonly TranscriptEntry[]): ToolOperation[] {
  const ids = new Set<string>();
  for (const m of messages) {
    for (const id of toolCallIds(m)) ids.add(id);
    if (m.role === 'toolResult') ids.add(String(m.toolCallId ?? ''));
  }
  return ops.filter((op) => op.status === 'started' || op.status === 'interrupted' || op.resultPending || ids.has(op.toolCallId));
}

/** The validated, persistable form of a runtime, or null when it cannot be stored. */
export function validateRuntime(rt: AgentRuntimeState | null | undefined): AgentRuntimeState | null {
  if (!rt || rt.schemaVersion !== 2) return null;
  if (!isPersistable(rt)) return null;
  const messages = sanitizeTranscript(Array.isArray(rt.messages) ? rt.messages : []);
  return {
    ...rt,
    runtimeProfile: rt.runtimeProfile === 'production' ? 'production' : 'general',
    messages,
    toolOperations: pruneOperations(Array.isArray(rt.toolOperations) ? rt.toolOperations : [], messages),
  };
}

// ---- turn operations --------------------------------------------------------------

const turnIndex = (messages: readonly TranscriptEntry[], turn: string): number =>
  messages.findIndex((m) => m.role === 'user' && m.appTurnId === turn);

/** The transcript before turn T, or null when T is not there. */
export function cutBeforeTurn(messages: readonly TranscriptEntry[], turn: string): TranscriptEntry[] | null {
  const i = turnIndex(messages, turn);
  return i < 0 ? null : messages.slice(0, i);
}

function cutRange(messages: readonly TranscriptEntry[], turn: string, next: string | undefined, keepUser: boolean): TranscriptEntry[] | null {
  const i = turnIndex(messages, turn);
  if (i < 0) return null;
  let end = messages.length;
  if (next) {
    end = turnIndex(messages, next);
    if (end < 0 || end < i) return null;
  }
  return [...messages.slice(0, keepUser ? i + 1 : i), ...messages.slice(end)];
}

export const deleteTurn = (m: readonly TranscriptEntry[], turn: string, next?: string) => cutRange(m, turn, next, false);
export const deleteReply = (m: readonly TranscriptEntry[], turn: string, next?: string) => cutRange(m, turn, next, true);

/** The compaction summary a transcript starts from, if any. */
export const summaryOf = (messages: readonly TranscriptEntry[]): TranscriptEntry | undefined =>
  messages.find((m) => m.role === 'compactionSummary');

/**
 * Sessions saved before turn ids: matches the transcript's user messages in
 * order with the chat's; when they agree, gives the edited chat message's
 * transcript twin a new turn id and answers it (null when no mapping exists).
 */
export function legacyTurnFor(
  transcript: TranscriptEntry[],
  chat: readonly ChatMessage[],
  messageId: string,
  sessionId: string,
  now: number,
): string | null {
  const users = transcript.filter((m) => m.role === 'user');
  const chatUsers = chat.filter((m) => m.role === 'user');
  if (users.length !== chatUsers.length) return null;
  for (let i = 0; i < users.length; i++) {
    const have = users[i]!.appTurnId;
    const want = (chatUsers[i] as { modelTurnId?: string }).modelTurnId;
    if ((have || want) && have !== want) return null;
  }
  const at = chatUsers.findIndex((m) => m.id === messageId);
  if (at < 0) return null;
  const id = `${sessionId}:legacy:${now}`;
  users[at]!.appTurnId = id;
  return id;
}

/** A transcript from the visible conversation alone; user messages without a turn id get one. */
export function rebuildTranscript(chat: readonly ChatMessage[], sessionId: string, now: number): { messages: TranscriptEntry[]; assigned: Record<string, string> } {
  const messages: TranscriptEntry[] = [];
  const assigned: Record<string, string> = {};
  let n = 0;
  for (const m of chat) {
    if (m.role === 'user') {
      n += 1;
      const turn = m.modelTurnId || `${sessionId}:legacy:${now}:${n}`;
      if (!m.modelTurnId) assigned[m.id] = turn;
      messages.push({ role: 'user', content: [{ type: 'text', text: m.text }], appTurnId: turn, timestamp: now });
    } else if (m.role === 'assistant' && m.text) {
      messages.push({
        role: 'assistant',
        content: [{ type: 'text', text: m.text }],
        api: 'openai-completions',
        provider: 'custom',
        model: '',
        usage: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0, cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 } },
        stopReason: 'stop',
        timestamp: now,
      });
    }
  }
  return { messages, assigned };
}
