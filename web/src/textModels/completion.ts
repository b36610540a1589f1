// One chat completion against a text binding: the URL, the request with its
// reasoning fields, the time-out, retries of network failures with a rebuilt
// request, and the reading of the answer. Every error it throws is free of
// the key.
import { apiFetch as gatewayFetch } from '@/net/apiFetch';
import { abortableSleep } from '@/shell/util';
import { type Obj, isObject } from '@/shell/values';
import { type DeltaCallback, readTextCompletionBody } from './sse';
import {
  EMPTY_ANSWER_TEXT,
  NO_BASE_URL_TEXT,
  NO_KEY_TEXT,
  TIMEOUT_BEFORE_TEXT,
  TIMEOUT_READING_TEXT,
  TextSiteError,
  abortError,
  unsupportedFactoryText,
} from './errors';
import { type ThinkingSettings, reasoningFields } from './thinking';
import { DEFAULT_MAX_TOKENS } from './contextWindow';

export const SUPPORTED_FACTORIES: readonly string[] = [
  'createOpenAI',
  'createOpenAICompatible',
  'createDeepSeek',
  'createZhipu',
  'createQwen',
  'createXai',
  'createMinimax',
];

/** Waits before network retry 1, 2, … of one completion. */
export const NETWORK_RETRY_DELAYS_MS: readonly number[] = [800, 1500, 3000, 6000, 12000, 18000, 24000, 30000, 36000, 45000];
export const DEFAULT_TIMEOUT_MS = 240_000;

export interface TextBindingLike {
  factory: string;
  baseUrl?: string;
  apiKey?: string;
  modelName: string;
  headers?: Record<string, string>;
  modelLimits?: { maxOutputTokens?: number };
}

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

export interface CompletionOptions {
  system?: string;
  user?: string;
  maxTokens?: number;
  timeoutMs?: number;
  signal?: AbortSignal;
  onDelta?: DeltaCallback;
  /** The road for the request; the gateway's `apiFetch` by default. */
  apiFetch?: FetchLike;
  /** How the layer waits between retries (tests pass a fake clock). */
  wait?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

export type ThinkingFields = Pick<ThinkingSettings, 'enabled' | 'effort' | 'requestFormat' | 'chatTemplateKwargs'>;

/** "…/v1" gets "/chat/completions"; anything else "/v1/chat/completions". */
export function chatCompletionsUrl(baseUrl: string): string {
  const base = baseUrl.trim().replace(/\/+$/, '');
  return /\/v1$/i.test(base) ? `${base}/chat/completions` : `${base}/v1/chat/completions`;
}

export function bearer(key: string): string {
  return /^bearer /i.test(key) ? key : `Bearer ${key}`;
}

const NETWORK = /fetch failed|network ?error|ERR_NETWORK|ECONNREFUSED|ECONNRESET|ENOTFOUND|EHOSTUNREACH|EAI_AGAIN|net::|failed to fetch|connection (?:error|refused|reset|closed|failed|aborted|timed out)|error sending request|dns error|unreachable|no working egress|timeout|ETIMEDOUT|deadline exceeded/i;

const isAbort = (e: unknown): boolean => isObject(e) && (e as { name?: unknown }).name === 'AbortError';

/** A failure of the network (the error and up to three causes), and no abort among them. */
export function isNetworkFailure(error: unknown): boolean {
  let current: unknown = error;
  let matched = false;
  for (let depth = 0; depth < 4 && current !== undefined && current !== null; depth++) {
    if (isAbort(current)) return false;
    const text = current instanceof Error ? `${current.name}: ${current.message}` : typeof current === 'string' ? current : String((current as Obj).message ?? '');
    if (NETWORK.test(text)) matched = true;
    current = isObject(current) || current instanceof Error ? (current as { cause?: unknown }).cause : undefined;
  }
  return matched;
}

function defaultWait(ms: number, signal?: AbortSignal): Promise<void> {
  return abortableSleep(ms, signal, abortError);
}

/** Replaces the key (with and without its scheme) in an error text. */
export function redactKey(text: string, key: string | undefined): string {
  if (!key) return text;
  let out = text;
  const bare = key.replace(/^bearer\s+/i, '');
  for (const secret of [key, bare]) if (secret.length >= 4) out = out.split(secret).join('***');
  return out;
}

function requestBody(binding: TextBindingLike, options: CompletionOptions, thinking: ThinkingFields | undefined): Obj {
  const limit = binding.modelLimits?.maxOutputTokens;
  const maxTokens =
    typeof options.maxTokens === 'number' && options.maxTokens > 0
      ? Math.floor(options.maxTokens)
      : typeof limit === 'number' && limit > 0
        ? limit
        : DEFAULT_MAX_TOKENS;
  return {
    model: binding.modelName,
    messages: [
      { role: 'system', content: options.system ?? '' },
      { role: 'user', content: options.user ?? '' },
    ],
    max_tokens: maxTokens,
    stream: true,
    ...(thinking ? reasoningFields(thinking) : {}),
  };
}

/** Streams one completion of `binding`; the answer text, trimmed. */
export async function requestCompletion(
  binding: TextBindingLike,
  options: CompletionOptions = {},
  thinking?: ThinkingFields,
): Promise<string> {
  const { signal } = options;
  if (signal?.aborted) throw abortError();
  if (!binding.apiKey) throw new TextSiteError(NO_KEY_TEXT);
  if (!binding.baseUrl) throw new TextSiteError(NO_BASE_URL_TEXT);
  if (!SUPPORTED_FACTORIES.includes(binding.factory)) throw new TextSiteError(unsupportedFactoryText(binding.factory));
  const key = binding.apiKey;
  try {
    return await run(binding, options, thinking);
  } catch (e) {
    if (isAbort(e)) throw e;
    if (e instanceof Error) {
      const clean = redactKey(e.message, key);
      if (clean !== e.message) {
        const copy = e instanceof TextSiteError ? new TextSiteError(clean) : new Error(clean);
        throw copy;
      }
    }
    throw e;
  }
}

async function run(binding: TextBindingLike, options: CompletionOptions, thinking: ThinkingFields | undefined): Promise<string> {
  const fetcher: FetchLike = options.apiFetch ?? ((u, i) => gatewayFetch(u, i));
  const wait = options.wait ?? defaultWait;
  const url = chatCompletionsUrl(binding.baseUrl!);
  const timeoutMs = typeof options.timeoutMs === 'number' && options.timeoutMs > 0 ? options.timeoutMs : DEFAULT_TIMEOUT_MS;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const onCallerAbort = (): void => controller.abort();
  options.signal?.addEventListener('abort', onCallerAbort, { once: true });
  let responded = false;
  try {
    let response: Response | undefined;
    for (let attempt = 0; ; attempt++) {
      // The request is rebuilt for every try: a body stream is used up by a send.
      const init: RequestInit = {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json',
          Accept: 'text/event-stream',
          ...(binding.headers ?? {}),
          Authorization: bearer(binding.apiKey!),
        },
        body: JSON.stringify(requestBody(binding, options, thinking)),
        signal: controller.signal,
      };
      try {
        response = await fetcher(url, init);
        break;
      } catch (e) {
        if (timedOut) throw new TextSiteError(TIMEOUT_BEFORE_TEXT);
        if (options.signal?.aborted) throw abortError();
        const delay = NETWORK_RETRY_DELAYS_MS[attempt];
        if (delay === undefined || !isNetworkFailure(e)) throw e;
        // The request's own signal: the time-out and the caller's abort both end the wait.
        await wait(delay, controller.signal).catch(() => undefined);
        if (timedOut) throw new TextSiteError(TIMEOUT_BEFORE_TEXT);
        if (options.signal?.aborted) throw abortError();
      }
    }
    responded = true;
    if (!response.ok) {
      let body = '';
      try {
        body = (await response.text()).replace(/\s+/g, ' ').trim().slice(0, 300);
      } catch {
        // the status alone says enough
      }
      throw new TextSiteError(`文本请求失败：HTTP ${response.status}${body ? `｜${body}` : ''}`);
    }
    const text = (await readTextCompletionBody(response, options.onDelta)).trim();
    if (!text) throw new TextSiteError(EMPTY_ANSWER_TEXT);
    return text;
  } catch (e) {
    if (timedOut && !(e instanceof TextSiteError && /^文本请求超时/.test(e.message))) {
      throw new TextSiteError(responded ? TIMEOUT_READING_TEXT : TIMEOUT_BEFORE_TEXT);
    }
    if (options.signal?.aborted) throw abortError();
    throw e;
  } finally {
    clearTimeout(timer);
    options.signal?.removeEventListener('abort', onCallerAbort);
  }
}
