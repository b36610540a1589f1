// Preference distillation: every few user turns a single completion proposes
// up to three stable preferences from the conversation, which wait as profile
// candidates for the user to accept. It never throws.
import { completeText } from '@/textModels/oneShot';
import { NO_KEY_TEXT, NO_MODEL_TEXT } from '@/textModels/errors';
import type { MemoryStore } from './store';
import { errorText } from '@/host';

export const DISTILL_SYSTEM = [
  '你是「个性化偏好提炼器」。从对话中提炼 0-3 条用户的**稳定偏好**（口味 / 格式 / 禁忌 / 工作习惯），拒绝一次性任务指令；每条 ≤60 字；无可提炼输出空数组。',
  '判定硬标准：',
  '- 稳定偏好＝换一个任务仍然成立的口味 / 格式 / 禁忌 / 工作习惯（如「偏好快节奏爽文改编」「回复用中文大白话」）。',
  '- 一次性任务指令（只对当前任务有效，如「把第 3 集改成 90 秒」）、可从上下文直接得到的事实、缺乏依据的猜测，一律不要输出。',
  '输出格式硬约束：只输出一个 JSON 字符串数组（如 ["偏好一","偏好二"]），不要代码围栏、不要解释、不要输出任何其他文本；无可提炼时输出 []。',
].join('\n');

export const DISTILL_EVERY_TURNS = 4;
export const DISTILL_MIN_INTERVAL_MS = 600_000;
const TRANSCRIPT_BUDGET = 6000;

export interface DistillMessage {
  role: 'user' | 'assistant' | string;
  text: string;
}

export interface DistillerOptions {
  store: MemoryStore;
  /** One completion with the active text model; null when there is no model or key (default: `activeModelCompletion`). */
  complete?(request: { system: string; user: string; signal?: AbortSignal }): Promise<string | null>;
  now?: () => number;
  warn?: (...args: unknown[]) => void;
}

const cut = (t: string, n: number): string => Array.from(t.trim()).slice(0, n).join('');

/** The newest user messages, then the newest assistant messages, within the budget, in conversation order. */
export function distillTranscript(messages: DistillMessage[]): string {
  const items = messages
    .map((m, i) => ({ i, role: m.role, text: cut(String(m.text ?? ''), m.role === 'user' ? 1200 : 600) }))
    .filter((m) => (m.role === 'user' || m.role === 'assistant') && m.text !== '');
  let left = TRANSCRIPT_BUDGET;
  const kept = new Set<number>();
  for (const role of ['user', 'assistant']) {
    const own = items.filter((m) => m.role === role).reverse();
    for (const m of own) {
      const cost = m.text.length + 4;
      if (cost > left) break;
      left -= cost;
      kept.add(m.i);
    }
  }
  return items
    .filter((m) => kept.has(m.i))
    .map((m) => (m.role === 'user' ? '用户：' : '助手：') + m.text)
    .join('\n');
}

/** The candidates in a model answer, or null when it is not an array of texts. */
export function parseDistillAnswer(answer: string): string[] | null {
  let t = answer.trim();
  const fence = /^```[a-zA-Z]*\s*\n?([\s\S]*?)\n?```$/.exec(t);
  if (fence) t = fence[1]!.trim();
  let parsed: unknown;
  try {
    parsed = JSON.parse(t);
  } catch {
    const a = t.indexOf('[');
    const b = t.lastIndexOf(']');
    if (a < 0 || b <= a) return null;
    try {
      parsed = JSON.parse(t.slice(a, b + 1));
    } catch {
      return null;
    }
  }
  if (!Array.isArray(parsed)) return null;
  return parsed
    .filter((x): x is string => typeof x === 'string' && x.trim() !== '')
    .slice(0, 3)
    .map((x) => cut(x, 60));
}

export function createDistiller(options: DistillerOptions) {
  const now = options.now ?? Date.now;
  const warn = options.warn ?? console.warn;
  const last = new Map<string, { at: number; count: number }>();

  /** Distils after a turn when due; answers how many new candidates were added. */
  return async function distill(conversationId: string, messages: DistillMessage[]): Promise<number> {
    try {
      const count = messages.filter((m) => m.role === 'user' && String(m.text ?? '').trim() !== '').length;
      const prev = last.get(conversationId);
      if (count - (prev?.count ?? 0) < DISTILL_EVERY_TURNS) return 0;
      if (prev && now() - prev.at < DISTILL_MIN_INTERVAL_MS) return 0;
      if (!(await options.store.load()).enabled) return 0;
      last.set(conversationId, { at: now(), count });
      const transcript = distillTranscript(messages);
      if (!transcript) return 0;
      let answer: string | null;
      try {
        answer = await (options.complete ?? activeModelCompletion)({ system: DISTILL_SYSTEM, user: transcript });
      } catch (e) {
        warn('[memoryDistill] 提炼请求失败（静默放弃）：', e instanceof Error ? e.message : e);
        return 0;
      }
      if (answer === null) return 0;
      const found = parseDistillAnswer(answer);
      if (!found) {
        warn('[memoryDistill] 提炼输出不是 JSON 字符串数组，已放弃：', answer.slice(0, 200));
        return 0;
      }
      return await options.store.addCandidates(found);
    } catch (e) {
      warn('[memoryDistill] 自动偏好提炼失败（静默放弃）：', e);
      return 0;
    }
  };
}

/** One completion with the active text model; null (distillation skipped quietly) when no model or key is set. */
export async function activeModelCompletion(request: { system: string; user: string; signal?: AbortSignal }): Promise<string | null> {
  try {
    return await completeText(request);
  } catch (e) {
    const message = errorText(e);
    if (message.includes(NO_MODEL_TEXT) || message.includes(NO_KEY_TEXT)) return null;
    throw e;
  }
}
