// Distillation: the user's text model turns feeds into the next version of
// a department's experience file. Texts are cut into chunks sized from the
// model's context window; long feeds are digested once and the digest is
// kept on disk for every department.
import { invoke } from '@/host';
import { apiFetch } from '@/net/apiFetch';
import { digestRel, department } from './departments';
import { type ModelChoice, type TextProvider, env } from './environment';
import { type FeedRecord, manifestStep, readFeedText, readText, writeText } from './feeds';
import { backupExperience, normalizeExperience, readExperience, writeExperienceText } from './library';
import {
  DEPARTMENT_SCOPES,
  DIGEST_SYSTEM_PROMPT,
  compressSystemPrompt,
  compressUserMessage,
  distillSystemPrompt,
  distillUserMessage,
} from './prompts';

export const CHUNK_SEPARATOR = '\n\n---\n\n';
export const LONG_FEED_CHARS = 6_000;
export const MAX_PASSES = 6;
export const SKILL_EXCERPT_CHARS = 1_800;
export const METHOD_MAX_CHARS = 32_000;
export const METHODS_FOLDER = '_zlss';
const CHARS_PER_TOKEN = 0.7;
const OVERHEAD_TOKENS = 600;
const SAFETY = 0.8;
const SMALLEST_BUDGET = 4_000;
const DEFAULT_CONTEXT = 128_000;
const DEFAULT_OUTPUT = 65_536;

export const CANCELLED_TEXT = '已取消';
export const NO_KEY_TEXT = '文本渠道未配置 API Key，请先在「API 设置」填写';
export const EMPTY_ANSWER_TEXT = '蒸馏返回为空（模型名 / 渠道可能异常）';
const OVERSIZE_HINT = '（养料可能过大、超出模型上下文上限；已自动分段仍失败时，请减少选中养料或改用上下文更大的模型）';

export type DistillPhase = 'digest' | 'single' | 'map' | 'reduce';
export interface DistillProgress {
  phase: DistillPhase;
  done: number;
  total: number;
}
export type OnDistillProgress = (progress: DistillProgress) => void;

export function abortError(): Error {
  const error = new Error(CANCELLED_TEXT);
  error.name = 'AbortError';
  return error;
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError' && error.message === CANCELLED_TEXT;
}

function checkSignal(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

// ---- chunks ----------------------------------------------------------------

/** The characters of feed text one call may carry beside `fixedChars` of fixed text. */
export function distillBudget(provider: Pick<TextProvider, 'contextWindow' | 'maxTokens'>, fixedChars = 0): number {
  const c = provider.contextWindow && provider.contextWindow > 0 ? provider.contextWindow : DEFAULT_CONTEXT;
  const m = provider.maxTokens && provider.maxTokens > 0 ? provider.maxTokens : DEFAULT_OUTPUT;
  const f = Math.ceil(fixedChars / CHARS_PER_TOKEN) + OVERHEAD_TOKENS;
  return Math.max(SMALLEST_BUDGET, Math.floor(Math.floor((c - m - f) * SAFETY) * CHARS_PER_TOKEN));
}

/** Cuts a text into pieces of at most `budget` characters, at paragraph or line ends where it can. */
export function splitToBudget(text: string, budget: number): string[] {
  if (budget <= 0 || text.length <= budget) return [text];
  const pieces: string[] = [];
  const half = Math.floor(budget / 2);
  let pos = 0;
  while (text.length - pos > budget) {
    const limit = pos + budget;
    let cut = text.lastIndexOf('\n\n', limit) - pos;
    if (cut < half) cut = text.lastIndexOf('\n', limit) - pos;
    if (cut < half || cut <= 0) cut = budget;
    pieces.push(text.slice(pos, pos + cut));
    pos += cut;
  }
  const rest = text.slice(pos);
  if (rest.trim() !== '') pieces.push(rest);
  return pieces;
}

/** Splits every non-empty text to the budget and packs the pieces, in order, into chunks. */
export function packToBudget(texts: readonly string[], budget: number): string[] {
  const chunks: string[] = [];
  let current: string | null = null;
  for (const text of texts) {
    if (!text) continue;
    for (const piece of splitToBudget(text, budget)) {
      if (current !== null && current.length + CHUNK_SEPARATOR.length + piece.length <= budget) {
        current += CHUNK_SEPARATOR + piece;
      } else {
        if (current !== null) chunks.push(current);
        current = piece;
      }
    }
  }
  if (current !== null) chunks.push(current);
  return chunks;
}

// ---- the model call --------------------------------------------------------

export function chatCompletionsUrl(baseUrl: string): string {
  const base = baseUrl.replace(/\/+$/, '');
  return /\/v1$/i.test(base) ? base + '/chat/completions' : base + '/v1/chat/completions';
}

function excerptOf(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, 300);
}

const FENCED = /^```[\w-]*\r?\n([\s\S]*?)\r?\n```\s*$/;

export async function distillChat(provider: TextProvider, system: string, user: string, signal?: AbortSignal): Promise<string> {
  checkSignal(signal);
  if (!provider.apiKey) throw new Error(NO_KEY_TEXT);
  const auth = /^bearer\s/i.test(provider.apiKey) ? provider.apiKey : 'Bearer ' + provider.apiKey;
  let answer: string;
  try {
    const response = await apiFetch(chatCompletionsUrl(provider.baseUrl), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: auth },
      body: JSON.stringify({
        model: provider.model,
        messages: [
          { role: 'system', content: system },
          { role: 'user', content: user },
        ],
        max_tokens: provider.maxTokens,
        stream: true,
      }),
      signal,
    });
    if (!response.ok) {
      let body = '';
      try {
        body = excerptOf(await response.text());
      } catch {
        // The status alone is reported.
      }
      const hint = response.status === 400 || response.status === 413 ? OVERSIZE_HINT : '';
      throw new Error('蒸馏失败：HTTP ' + response.status + hint + (body ? '｜' + body : ''));
    }
    answer = (await env.readCompletionBody(response, signal)).trim();
  } catch (error) {
    if (signal?.aborted) throw abortError();
    throw error;
  }
  if (!answer) throw new Error(EMPTY_ANSWER_TEXT);
  const fenced = FENCED.exec(answer);
  return fenced ? fenced[1]!.trim() : answer;
}

// ---- digests ---------------------------------------------------------------

export async function digestFeed(
  provider: TextProvider,
  text: string,
  onProgress: OnDistillProgress = () => {},
  signal?: AbortSignal,
): Promise<string> {
  const budget = distillBudget(provider, 0);
  const ask = (chunk: string): Promise<string> => distillChat(provider, DIGEST_SYSTEM_PROMPT, chunk, signal);
  const chunks = packToBudget([text], budget);
  if (chunks.length <= 1) {
    onProgress({ phase: 'digest', done: 0, total: 1 });
    const result = (await ask(chunks[0] ?? '')).trim();
    onProgress({ phase: 'digest', done: 1, total: 1 });
    return result;
  }
  const askAll = async (list: string[], report: boolean): Promise<string[]> => {
    const out: string[] = [];
    for (let i = 0; i < list.length; i++) {
      if (report) onProgress({ phase: 'digest', done: i, total: list.length });
      const r = (await ask(list[i]!)).trim();
      if (r) out.push(r);
    }
    if (report) onProgress({ phase: 'digest', done: list.length, total: list.length });
    return out;
  };
  let results = await askAll(chunks, true);
  if (results.length === 0) return '';
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const packed = packToBudget(results, budget);
    if (packed.length === 1) return (await ask(packed[0]!)).trim();
    const next = await askAll(packed, false);
    if (next.length > 0) results = next;
  }
  return (await ask(results.join(CHUNK_SEPARATOR).slice(0, budget))).trim();
}

/** The text a feed contributes: itself, or for a long feed its (cached) digest. */
export async function feedTextForDistill(
  provider: TextProvider,
  record: FeedRecord,
  onProgress: OnDistillProgress = () => {},
  signal?: AbortSignal,
): Promise<string> {
  const text = await readFeedText(record);
  if (!text) return '';
  if (text.length < LONG_FEED_CHARS) return text;
  const rel = digestRel(record.id);
  const cached = await readText(rel);
  if (cached.trim()) return cached;
  const digest = await digestFeed(provider, text, onProgress, signal);
  if (!digest.trim()) return text;
  await writeText(rel, digest);
  const at = env.now();
  await manifestStep((manifest) => {
    const found = manifest.feeds.find((r) => r.id === record.id);
    if (found) {
      found.digestRel = rel;
      found.digestedAt = at;
    }
  });
  return digest;
}

// ---- methods ---------------------------------------------------------------

export interface DistillMethod {
  rel: string;
  name: string;
}

export async function listDistillMethods(): Promise<DistillMethod[]> {
  try {
    const entries = await invoke('qv_list_dir', { path: METHODS_FOLDER });
    return entries
      .filter((e) => !e.is_dir && /\.md$/i.test(e.name))
      .map((e) => ({ rel: METHODS_FOLDER + '/' + e.name, name: e.name.replace(/\.md$/i, '') }))
      .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  } catch {
    return [];
  }
}

async function readQvText(path: string, maxChars: number): Promise<string> {
  const window = await invoke('qv_read_file', { path, offset: 0, maxChars });
  return String(window?.content ?? '').trim();
}

export async function readMethodText(methodRel: string | null | undefined): Promise<string> {
  if (!methodRel) return '';
  try {
    return await readQvText(methodRel, METHOD_MAX_CHARS);
  } catch {
    return '';
  }
}

// ---- distillation ----------------------------------------------------------

export async function distillDepartment(
  deptId: unknown,
  feeds: readonly FeedRecord[],
  onProgress: OnDistillProgress = () => {},
  modelChoice?: ModelChoice,
  methodRel?: string | null,
  signal?: AbortSignal,
): Promise<string> {
  checkSignal(signal);
  const dept = department(deptId);
  let excerpt = '';
  try {
    excerpt = (await readQvText(dept.skillRel, SKILL_EXCERPT_CHARS)).slice(0, SKILL_EXCERPT_CHARS);
  } catch (error) {
    console.warn(`[evolution] 读取「${dept.name}」职责定调失败（${dept.skillRel}），本次蒸馏不带定调：`, error);
  }
  const library = await readExperience(dept.id);
  const method = await readMethodText(methodRel);
  const provider = await env.resolveTextProvider(modelChoice);
  const system = distillSystemPrompt(dept.name, DEPARTMENT_SCOPES[dept.id], method);
  const ask = (lib: string | undefined, chunk: string): Promise<string> =>
    distillChat(provider, system, distillUserMessage(excerpt, lib, chunk), signal);

  const blocks: string[] = [];
  for (const feed of feeds) {
    checkSignal(signal);
    const text = await feedTextForDistill(provider, feed, onProgress, signal);
    if (text) blocks.push('【养料：' + feed.title + '（来源：' + feed.source + '）】\n' + text);
  }
  const budget = distillBudget(provider, excerpt.length + library.length);
  const chunks = packToBudget(blocks, budget);

  if (chunks.length <= 1) {
    onProgress({ phase: 'single', done: 0, total: 1 });
    const result = normalizeExperience(dept.id, await ask(library, chunks[0] ?? ''));
    onProgress({ phase: 'single', done: 1, total: 1 });
    return result;
  }

  // Map: each chunk alone; the library joins only the final merge.
  let results: string[] = [];
  for (let i = 0; i < chunks.length; i++) {
    onProgress({ phase: 'map', done: i, total: chunks.length });
    const r = (await ask(undefined, chunks[i]!)).trim();
    if (r) results.push(r);
  }
  onProgress({ phase: 'map', done: chunks.length, total: chunks.length });
  if (results.length === 0) return library ? normalizeExperience(dept.id, library) : '';

  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const packed = packToBudget(results, budget);
    if (packed.length === 1) {
      onProgress({ phase: 'reduce', done: 0, total: 1 });
      const result = normalizeExperience(dept.id, await ask(library, packed[0]!));
      onProgress({ phase: 'reduce', done: 1, total: 1 });
      return result;
    }
    const next: string[] = [];
    for (let i = 0; i < packed.length; i++) {
      onProgress({ phase: 'reduce', done: i, total: packed.length });
      const r = (await ask(undefined, packed[i]!)).trim();
      if (r) next.push(r);
    }
    if (next.length > 0) results = next;
  }
  return normalizeExperience(dept.id, await ask(library, results.join(CHUNK_SEPARATOR).slice(0, budget)));
}

export async function compressExperience(
  deptId: unknown,
  text: string,
  modelChoice?: ModelChoice,
  methodRel?: string | null,
  signal?: AbortSignal,
): Promise<string> {
  if (!text.trim()) return text;
  const dept = department(deptId);
  const method = await readMethodText(methodRel);
  const provider = await env.resolveTextProvider(modelChoice);
  const answer = await distillChat(
    provider,
    compressSystemPrompt(dept.name, DEPARTMENT_SCOPES[dept.id], method),
    compressUserMessage(text),
    signal,
  );
  return normalizeExperience(dept.id, answer);
}

/** Backs up the department's file, writes the new text and marks the feeds absorbed. */
export async function applyEvolution(deptId: unknown, text: string, feedIds: readonly string[] = []): Promise<void> {
  const dept = department(deptId);
  await backupExperience(dept.id);
  await writeExperienceText(dept.id, text);
  if (feedIds.length === 0) return;
  const ids = new Set(feedIds);
  const at = env.now();
  await manifestStep((manifest) => {
    for (const record of manifest.feeds) {
      if (ids.has(record.id)) record.absorbedBy = { ...record.absorbedBy, [dept.id]: at };
    }
  });
}
