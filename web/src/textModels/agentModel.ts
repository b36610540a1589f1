// The model record and the streaming function the agent library runs the
// agent's turns with, and the re-routing of the libraries' HTTP: requests to
// other machines go through the gateway, loopback ones through the page's
// own fetch.
import type { Api, AssistantMessage, AssistantMessageEvent, AssistantMessageEventStream, Context, Model, SimpleStreamOptions } from '@mariozechner/pi-ai';
import { streamSimpleOpenAICompletions } from '@mariozechner/pi-ai/openai-completions';
import { streamSimpleOpenAIResponses } from '@mariozechner/pi-ai/openai-responses';
import { apiFetch } from '@/net/apiFetch';
import type { ModelRef } from '@/shell/appConfig';
import { type Obj, isObject } from '@/shell/values';
import { NO_MODEL_TEXT, TextSiteError } from './errors';
import { type TextProvider, getTextProvider } from './provider';
import type { ThinkingLevelName, ThinkingLevelOrOff } from './thinking';

const MUSE_SPARK = /^muse-spark(?:[-._]\d+(?:\.\d+)*)?(?:-contributor(?:-free)?)?$/;
const CLAUDE = /^claude|(^|[/\-_])claude[-_]/i;

export function isMuseSpark(name: string): boolean {
  const last = String(name ?? '').split('/').pop() ?? '';
  return MUSE_SPARK.test(last.toLowerCase());
}

/** Our levels in the library's map; "max" and "ultra" ride on the library's top level (see streamAgentText). */
export type AgentModel = Model<Api> & {
  siteId: string;
  thinkingLevelMap: Record<string, string | null>;
  compat: Obj;
};

export function buildModel(p: TextProvider): AgentModel {
  const api = isMuseSpark(p.model) ? 'openai-responses' : 'openai-completions';
  return {
    siteId: p.siteId,
    id: p.model,
    name: p.model,
    api,
    provider: 'custom',
    baseUrl: p.baseUrl,
    reasoning: p.reasoning,
    thinkingLevelMap: { ...p.thinkingLevelMap },
    input: p.input.filter((x): x is 'text' | 'image' => x === 'text' || x === 'image'),
    ...(p.headers && Object.keys(p.headers).length ? { headers: { ...p.headers } } : {}),
    cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
    contextWindow: p.contextWindow,
    maxTokens: p.maxTokens,
    compat: {
      supportsDeveloperRole: false,
      supportsReasoningEffort: true,
      thinkingFormat: p.thinkingRequestFormat,
      chatTemplateKwargs: p.chatTemplateKwargs,
      ...(CLAUDE.test(p.model) ? { cacheControlFormat: 'anthropic' } : {}),
    },
  } as AgentModel;
}

/** The part of an agent the model setter touches. */
export interface ModelHolder {
  state: { model?: unknown; thinkingLevel?: unknown };
}

/** Puts the provider's model and thinking level of a reference (or the active model) into an agent. */
export async function setAgentModel(agent: ModelHolder, ref?: ModelRef | null): Promise<void> {
  const provider = await getTextProvider(ref ?? null);
  if (!provider.model) throw new TextSiteError(NO_MODEL_TEXT);
  agent.state.model = buildModel(provider);
  agent.state.thinkingLevel = provider.thinkingLevel;
}

// ---- the streaming function ---------------------------------------------------

const LIBRARY_FORMAT: Record<string, string> = { 'chat-template': 'qwen-chat-template' };
const CACHE_SITE = 'tkapi';
const CACHE_MODEL = /^gpt-5\.6(?:-|$)/i;
const STREAM_END_TEXT = 'Stream ended without finish_reason';

export interface AgentStreamOptions extends Omit<SimpleStreamOptions, 'reasoning'> {
  reasoning?: ThinkingLevelOrOff;
}

/** Marks the first system or developer message for explicit prompt caching; true when a mark was set. */
function markCacheBreakpoint(payload: Obj): boolean {
  const messages = Array.isArray(payload.messages) ? payload.messages : Array.isArray(payload.input) ? payload.input : [];
  const first = messages.find((m: unknown) => isObject(m) && (m.role === 'system' || m.role === 'developer')) as Obj | undefined;
  if (!first) return false;
  const mark = { mode: 'explicit' };
  if (typeof first.content === 'string' && first.content !== '') {
    first.content = [{ type: 'text', text: first.content, prompt_cache_breakpoint: mark }];
    return true;
  }
  if (Array.isArray(first.content)) {
    for (let i = first.content.length - 1; i >= 0; i--) {
      const part = first.content[i];
      if (isObject(part) && typeof part.text === 'string') {
        part.prompt_cache_breakpoint = mark;
        return true;
      }
    }
  }
  return false;
}

function hasContent(message: AssistantMessage): boolean {
  return message.content.some(
    (c) => (c.type === 'text' && c.text !== '') || (c.type === 'thinking' && c.thinking !== '') || c.type === 'toolCall',
  );
}

/** Turns an end without a finish reason after real content into a normal end. */
function repairStreamEnd(inner: AssistantMessageEventStream): AssistantMessageEventStream {
  const out = new RepairedStream();
  void (async () => {
    for await (const event of inner) {
      if (event.type === 'error' && event.reason === 'error' && String(event.error.errorMessage ?? '').includes(STREAM_END_TEXT) && hasContent(event.error)) {
        const toolUse = event.error.content.some((c) => c.type === 'toolCall');
        const message: AssistantMessage = { ...event.error, stopReason: toolUse ? 'toolUse' : 'stop' };
        delete message.errorMessage;
        out.push({ type: 'done', reason: toolUse ? 'toolUse' : 'stop', message });
        continue;
      }
      out.push(event);
    }
    out.end();
  })();
  return out as unknown as AssistantMessageEventStream;
}

/** A stream of the library's events with its final message, as the agent loop reads it. */
class RepairedStream implements AsyncIterable<AssistantMessageEvent> {
  private readonly queue: AssistantMessageEvent[] = [];
  private waiting: ((r: IteratorResult<AssistantMessageEvent>) => void) | null = null;
  private finished = false;
  private final: AssistantMessage | undefined;
  private readonly resolvers: ((m: AssistantMessage) => void)[] = [];

  push(event: AssistantMessageEvent): void {
    if (event.type === 'done') this.settle(event.message);
    else if (event.type === 'error') this.settle(event.error);
    if (this.waiting) {
      const w = this.waiting;
      this.waiting = null;
      w({ value: event, done: false });
    } else this.queue.push(event);
  }

  end(): void {
    this.finished = true;
    if (this.waiting) {
      const w = this.waiting;
      this.waiting = null;
      w({ value: undefined, done: true });
    }
  }

  private settle(message: AssistantMessage): void {
    this.final = message;
    for (const r of this.resolvers.splice(0)) r(message);
  }

  result(): Promise<AssistantMessage> {
    return this.final ? Promise.resolve(this.final) : new Promise((r) => this.resolvers.push(r));
  }

  [Symbol.asyncIterator](): AsyncIterator<AssistantMessageEvent> {
    return {
      next: () => {
        const event = this.queue.shift();
        if (event) return Promise.resolve({ value: event, done: false });
        if (this.finished) return Promise.resolve({ value: undefined, done: true });
        return new Promise((r) => (this.waiting = r));
      },
    };
  }
}

/** The agent library's simple stream for our model records. */
export function streamAgentText(model: AgentModel, context: Context, options: AgentStreamOptions = {}): AssistantMessageEventStream {
  installFetchRouting();
  const map: Record<string, string | null> = { ...(model.thinkingLevelMap ?? {}) };
  let reasoning = options.reasoning;
  if (reasoning === 'ultra' || reasoning === 'max') {
    // The library's top level carries ours: the effort text of max (or ultra) is sent.
    map.xhigh = reasoning === 'ultra' ? (map.ultra ?? 'ultra') : (map.max ?? 'max');
    reasoning = 'xhigh';
  }
  const format = String(model.compat?.thinkingFormat ?? 'openai');
  const libModel = {
    ...model,
    thinkingLevelMap: map,
    compat: { ...model.compat, thinkingFormat: LIBRARY_FORMAT[format] ?? format },
  } as Model<Api>;
  const cacheKey =
    model.siteId === CACHE_SITE && CACHE_MODEL.test(model.id) && options.sessionId ? options.sessionId.trim().slice(0, 64) : '';
  const kwargs = isObject(model.compat?.chatTemplateKwargs) ? model.compat.chatTemplateKwargs : undefined;
  const callerHook = options.onPayload;
  const onPayload = async (payload: unknown, m: Model<Api>): Promise<unknown> => {
    const own = (p: unknown): unknown => {
      if (!isObject(p)) return p;
      if (cacheKey) {
        p.prompt_cache_key = cacheKey;
        if (markCacheBreakpoint(p)) p.prompt_cache_options = { mode: 'explicit' };
      }
      if (format === 'chat-template' && reasoning && reasoning !== 'off' && kwargs && isObject(p.chat_template_kwargs)) {
        // The library only sets enable_thinking; the model's own template keys are added.
        for (const [k, v] of Object.entries(kwargs)) {
          if (isObject(v) && v.$var === 'thinking.effort') p.chat_template_kwargs[k] = map[reasoning as ThinkingLevelName] ?? reasoning;
          else if (!isObject(v)) p.chat_template_kwargs[k] = v;
        }
      }
      return p;
    };
    let p = own(payload);
    if (callerHook) {
      const changed = await callerHook(p, m);
      if (changed !== undefined) p = own(changed);
    }
    return p;
  };
  const libOptions: SimpleStreamOptions = {
    ...options,
    reasoning: reasoning && reasoning !== 'off' ? (reasoning as SimpleStreamOptions['reasoning']) : undefined,
    onPayload,
  };
  const responses = model.api === 'openai-responses' || isMuseSpark(model.id);
  const inner = responses
    ? streamSimpleOpenAIResponses(libModel as Model<'openai-responses'>, context, libOptions)
    : streamSimpleOpenAICompletions(libModel as Model<'openai-completions'>, context, libOptions);
  return repairStreamEnd(inner);
}

// ---- HTTP of the libraries -----------------------------------------------------

let routed = false;

function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase().replace(/^\[/, '').replace(/\]$/, '');
  return h === 'localhost' || h.endsWith('.localhost') || h.startsWith('127.') || h === '0.0.0.0' || h === '::1';
}

/** Whether the libraries' request to `url` goes through the gateway. */
export function routesThroughGateway(url: string, pageOrigin: string | undefined): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return false;
  if (pageOrigin && parsed.origin === pageOrigin) return false;
  return !isLoopbackHost(parsed.hostname);
}

/** Replaces the page's global fetch once: outside addresses go through `apiFetch`. */
export function installFetchRouting(): void {
  if (routed || typeof globalThis.fetch !== 'function') return;
  routed = true;
  const own = globalThis.fetch.bind(globalThis);
  globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!routesThroughGateway(url, globalThis.location?.origin)) return own(input, init);
    let next = init;
    if (typeof init?.body === 'string' && /"stream"\s*:\s*true/.test(init.body)) {
      const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
      if (!headers.has('accept')) {
        headers.set('accept', 'text/event-stream');
        next = { ...init, headers };
      }
    }
    return apiFetch(input as string | URL | Request, next ?? {});
  };
}
