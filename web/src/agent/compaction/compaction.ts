// Context compaction: before a model turn, when the context has reached the
// threshold share of the window, the older part of the transcript becomes a
// summary and the recent part stays verbatim; when summarising is impossible
// or fails, the oldest messages are dropped. Also the recognition of
// providers' context-overflow errors.
import type { AgentModel } from '@/textModels/agentModel';
import type { ThinkingLevelOrOff } from '@/textModels/thinking';
import { type CompactionSummaryMessage, type TranscriptMessage, estimateContextTokens, estimateMessageTokens, sumEstimates } from './estimate';
import { type CompactionSettings, compactionDefaults, resolveCompactionSettings, toEstimateBudget } from './settings';
import { type SummarizeRequest, createCompactionModels, summarizeMessages } from './summarizer';
import { errorText } from '@/host';

const OVERFLOW: RegExp[] = [
  /context[_\s-]*length[_\s-]*exceed/i,
  /context[_\s-]*window[_\s-]*exceed/i,
  /maximum\s+context\s+length/i,
  /model'?s?\s+maximum\s+context/i,
  /prompt\s+(is\s+)?too\s+long/i,
  /input\s+(is\s+)?too\s+long/i,
  /too\s+many\s+tokens/i,
  /token[_ count\s-]*limit[_ count\s-]*exceed/i,
  /exceed.*token.*limit/i,
  /requested\s+\d+\s+tokens?\s+exceed/i,
  /上下文.*(超限|超出|过长|太大|溢出|长度)/i,
  /长度.*(超限|超出|过大|过长)/i,
  /超过.*(上下文|最大长度)/i,
  /token.*超/i,
  /上文过长/i,
];

export function isContextOverflowError(error: unknown): boolean {
  let text: string;
  if (error instanceof Error) text = `${error.message}\n${String((error as { cause?: unknown }).cause ?? '')}`;
  else text = String(error ?? '');
  const t = text.trim();
  if (!t || t === 'undefined' || t === 'null') return false;
  return OVERFLOW.some((re) => re.test(text));
}

const isToolResult = (m: TranscriptMessage | undefined): boolean => m?.role === 'toolResult';

export function findFirstKeptIndex(messages: readonly TranscriptMessage[], keepBudget: number): number {
  if (messages.length === 0) return 0;
  let sum = 0;
  let stop = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    sum += estimateMessageTokens(messages[i]!);
    if (sum >= keepBudget) {
      stop = i;
      break;
    }
  }
  for (let i = stop; i < messages.length; i++) if (!isToolResult(messages[i])) return i;
  for (let i = stop - 1; i >= 1; i--) {
    if (messages[i]!.role === 'user') break;
    if (messages[i]!.role === 'assistant') return i;
  }
  return 0;
}

function fallbackCut(messages: readonly TranscriptMessage[]): number {
  for (let i = messages.length - 1; i > 0; i--) if (messages[i]!.role === 'user') return i;
  for (let i = messages.length - 1; i > 0; i--) if (!isToolResult(messages[i])) return i;
  return 0;
}

/** Removes the first message and the tool results right after it, keeping at least one message. */
function dropOldest(list: TranscriptMessage[], from = 0): boolean {
  if (list.length - from <= 1) return false;
  let n = 1;
  while (from + n < list.length - 1 && isToolResult(list[from + n])) n++;
  list.splice(from, n);
  return true;
}

export function trimMessagesToFit(messages: readonly TranscriptMessage[], budget: number, actualTokens = 0): TranscriptMessage[] {
  const total = sumEstimates(messages);
  const effective = actualTokens > 0 ? toEstimateBudget(budget, total, actualTokens) : budget;
  const list = [...messages];
  const from = list[0]?.role === 'compactionSummary' ? 1 : 0;
  let dropped = false;
  while (list.length - from > 1 && sumEstimates(list) > effective) {
    if (!dropOldest(list, from)) break;
    dropped = true;
  }
  if (!dropped) {
    const keep = Math.max(1, Math.ceil(messages.length / 2));
    while (list.length > keep && dropOldest(list, from)) dropped = true;
  }
  return dropped ? list : [...messages];
}

export interface MaybeCompactOptions {
  model: AgentModel;
  apiKey: string;
  signal?: AbortSignal;
  summaryInstructions?: string;
  thinkingLevel?: ThinkingLevelOrOff;
  lastUpstreamInputTokens?: number;
  settings?: CompactionSettings;
  summarize?: (request: SummarizeRequest) => Promise<string>;
  now?: () => number;
  /** The road of the summariser's request (the gateway by default). */
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
  onCompactionStart?(e: { before: number }): void;
  onCompactionEnd?(): void;
  onCompacted?(e: { before: number; after: number }): void;
  onCompactionFailed?(e: { before: number; error: string }): void;
}

export const TOO_FEW_MESSAGES_TEXT = '消息条数过少，压缩无法降低占用（系统提示词或工具定义可能已占满窗口），请新开对话或精简技能';

export async function maybeCompact(messages: readonly TranscriptMessage[], o: MaybeCompactOptions): Promise<TranscriptMessage[] | undefined> {
  const settings = o.settings ?? resolveCompactionSettings(o.model, compactionDefaults());
  if (!settings.enabled || messages.length < 4) return undefined;
  const upstream = Math.max(0, Math.floor(Number(o.lastUpstreamInputTokens) || 0));
  const tokens = Math.max(estimateContextTokens(messages), upstream);
  if (tokens < settings.triggerTokens) return undefined;
  const total = sumEstimates(messages);
  const keepBudget = toEstimateBudget(settings.keepRecentTokens, total, tokens);
  const triggerBudget = toEstimateBudget(settings.triggerTokens, total, tokens);
  let cut = findFirstKeptIndex(messages, keepBudget);
  if (cut === 0) cut = fallbackCut(messages);

  const trimOr = (error: string): TranscriptMessage[] | undefined => {
    const trimmed = trimMessagesToFit(messages, settings.triggerTokens, tokens);
    if (trimmed.length < messages.length) {
      o.onCompacted?.({ before: tokens, after: sumEstimates(trimmed) });
      return trimmed;
    }
    o.onCompactionFailed?.({ before: tokens, error });
    return undefined;
  };
  if (cut === 0) return trimOr(TOO_FEW_MESSAGES_TEXT);

  o.onCompactionStart?.({ before: tokens });
  const older = messages.slice(0, cut);
  const previous = [...older].reverse().find((m) => m.role === 'compactionSummary') as CompactionSummaryMessage | undefined;
  let summary: string;
  try {
    summary = await (o.summarize ?? summarizeMessages)({
      messages: older,
      models: createCompactionModels(o.model, o.apiKey),
      model: o.model,
      reserveTokens: settings.summaryReserveTokens,
      signal: o.signal,
      instructions: o.summaryInstructions,
      previousSummary: previous?.summary,
      thinkingLevel: o.thinkingLevel,
      fetch: o.fetch,
    });
  } catch (e) {
    o.onCompactionEnd?.();
    return trimOr(errorText(e, { fallback: '未知错误' }));
  }
  const head: CompactionSummaryMessage = { role: 'compactionSummary', summary, tokensBefore: tokens, timestamp: (o.now ?? Date.now)() };
  const list: TranscriptMessage[] = [head, ...messages.slice(cut)];
  while (sumEstimates(list) > triggerBudget && dropOldest(list, 1)) {
    // dropped the oldest kept message and its tool results
  }
  const after = sumEstimates(list);
  o.onCompacted?.({ before: tokens, after });
  return list;
}
