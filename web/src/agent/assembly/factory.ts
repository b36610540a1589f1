// The one agent factory: a library agent over the text-model layer, whose
// turn preparation re-reads the session's model (so a switch applies at the
// next model turn, even inside a run) and compacts the transcript when it
// has grown past the trigger.
import { Agent, type AgentMessage, type BeforeToolCallContext, type BeforeToolCallResult, type StreamFn } from '@mariozechner/pi-agent-core';
import type { Message } from '@mariozechner/pi-ai';
import { compactionDefaults, maybeCompact, resolveCompactionSettings, type TranscriptMessage } from '../compaction';
import { NO_MODEL_TEXT, buildModel, getTextProvider, streamAgentText, type AgentModel, type TextProvider } from '@/textModels';
import type { AgentTool } from '@/pipeline/toolContract';
import type { RuntimeProfile } from '../sessions/profiles';
import { type TranscriptMessage as TranscriptEntry, sanitizeTranscript } from '../sessions/runtimeState';
import type { SessionModel } from '../loop/types';
import { errorText } from '@/host';

export const NO_KEY_FACTORY_TEXT = '当前 API 站点未配置 API 密钥，请先在「API 设置」选择站点并填写密钥。';
export const SUMMARY_PREFIX = '【此前对话的摘要】\n';

export interface CompactionCallbacks {
  onStart?(e: { before: number }): void;
  onEnd?(): void;
  onFailed?(e: { before: number; error: string }): void;
  onCompacted?(e: { before: number; after: number }, messages: TranscriptEntry[]): void;
}

export interface AgentFactoryInput {
  profile: RuntimeProfile;
  tools: AgentTool[];
  sessionId: string;
  modelRef: SessionModel | null;
  /** The session's model now; read again before every model turn. */
  currentModelRef(): SessionModel | null;
  messages: readonly TranscriptEntry[];
  systemPrompt?: string;
  compaction?: CompactionCallbacks;
  lastInputTokens?(): number;
  beforeToolCall?(context: BeforeToolCallContext, signal?: AbortSignal): Promise<BeforeToolCallResult | undefined>;
  /** The compaction settings of the configuration (true and 90 when unreadable). */
  compactionSettings?(): { enabled: boolean; thresholdPercent: number };
  /** Replaces the text layer's stream (scripted tests). */
  streamFn?: StreamFn;
  /** The summariser of the compactor (tests). */
  summarize?: Parameters<typeof maybeCompact>[1]['summarize'];
}

export type AgentFactoryResult = { agent: Agent } | { error: string };

/** The library's conversion, with a compaction summary handed to the model as a user message. */
export function convertToLlm(messages: AgentMessage[]): Message[] {
  const out: Message[] = [];
  for (const m of messages as unknown as Array<{ role: string; summary?: unknown; timestamp?: number }>) {
    if (m.role === 'user' || m.role === 'assistant' || m.role === 'toolResult') out.push(m as unknown as Message);
    else if (m.role === 'compactionSummary') {
      out.push({ role: 'user', content: [{ type: 'text', text: SUMMARY_PREFIX + String(m.summary ?? '') }], timestamp: m.timestamp ?? 0 });
    }
  }
  return out;
}

async function providerFor(ref: SessionModel | null): Promise<TextProvider> {
  return getTextProvider(ref && ref.siteId && ref.modelName ? ref : null);
}

function readSettings(input: AgentFactoryInput): { enabled: boolean; thresholdPercent: number } {
  try {
    return input.compactionSettings?.() ?? compactionDefaults();
  } catch {
    return { enabled: true, thresholdPercent: 90 };
  }
}

export async function createAgent(input: AgentFactoryInput): Promise<AgentFactoryResult> {
  let provider: TextProvider;
  try {
    provider = await providerFor(input.modelRef);
  } catch (e) {
    return { error: errorText(e) };
  }
  if (!provider.model) return { error: NO_MODEL_TEXT };
  if (!provider.apiKey) return { error: NO_KEY_FACTORY_TEXT };

  const stream: StreamFn = input.streamFn ?? ((model, context, options) => streamAgentText(model as AgentModel, context, options as never));
  // A compaction inside a run replaces the transcript; later turns of the same run start from it.
  let compacted: { source: readonly AgentMessage[]; replaced: AgentMessage[] } | null = null;

  const agent: Agent = new Agent({
    initialState: {
      systemPrompt: input.systemPrompt ?? '',
      model: buildModel(provider),
      thinkingLevel: provider.thinkingLevel as never,
      tools: input.tools as never,
      messages: sanitizeTranscript(input.messages) as unknown as AgentMessage[],
    },
    sessionId: input.sessionId,
    convertToLlm,
    beforeToolCall: input.beforeToolCall,
    getApiKey: async () => (await providerFor(input.currentModelRef())).apiKey || undefined,
    // Turn preparation: the fresh model and thinking level, then compaction.
    transformContext: async (messages, signal) => {
      const fresh = await providerFor(input.currentModelRef());
      if (!fresh.model) throw new Error(NO_MODEL_TEXT);
      const model = buildModel(fresh);
      agent.state.model = model;
      agent.state.thinkingLevel = fresh.thinkingLevel as never;
      let list = messages;
      if (compacted && messages.length >= compacted.source.length && messages[compacted.source.length - 1] === compacted.source.at(-1)) {
        list = [...compacted.replaced, ...messages.slice(compacted.source.length)];
      }
      const cb = input.compaction ?? {};
      let stats = { before: 0, after: 0 };
      const next = await maybeCompact(list as unknown as TranscriptMessage[], {
        model,
        apiKey: fresh.apiKey,
        signal,
        summaryInstructions: input.profile.compactionInstructions,
        thinkingLevel: fresh.thinkingLevel,
        lastUpstreamInputTokens: input.lastInputTokens?.() ?? 0,
        settings: resolveCompactionSettings(model, readSettings(input)),
        summarize: input.summarize,
        onCompactionStart: (e) => cb.onStart?.(e),
        onCompactionEnd: () => cb.onEnd?.(),
        onCompactionFailed: (e) => cb.onFailed?.(e),
        onCompacted: (e) => (stats = e),
      });
      if (!next) return list;
      const replaced = next as unknown as AgentMessage[];
      compacted = { source: messages.slice(), replaced };
      agent.state.messages = replaced;
      cb.onEnd?.();
      cb.onCompacted?.(stats, replaced as unknown as TranscriptEntry[]);
      return replaced;
    },
  });
  agent.streamFn = (_model, context, options) =>
    stream(agent.state.model, { ...context, systemPrompt: agent.state.systemPrompt }, { ...options, reasoning: agent.state.thinkingLevel as never });
  // A new run starts from the agent's own transcript: forget the last run's compaction.
  agent.subscribe((event) => {
    if (event.type === 'agent_start') compacted = null;
  });
  return { agent };
}
