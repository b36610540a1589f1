// Token estimates of transcript messages, from their characters: a
// character outside ASCII (Chinese text) counts as one token, four ASCII
// characters as one. Images count a fixed amount.

export interface TranscriptMessage {
  role: string;
  [key: string]: unknown;
}

export interface CompactionSummaryMessage extends TranscriptMessage {
  role: 'compactionSummary';
  summary: string;
  tokensBefore: number;
  timestamp: number;
}

const IMAGE_TOKENS = 1200;
const MESSAGE_OVERHEAD = 4;

export function textTokens(text: string): number {
  let ascii = 0;
  let other = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 128) ascii++;
    else if (c < 0xdc00 || c > 0xdfff) other++; // a surrogate pair counts once
  }
  return Math.ceil(ascii / 4) + other;
}

function partTokens(part: unknown): number {
  if (typeof part === 'string') return textTokens(part);
  if (!part || typeof part !== 'object') return 0;
  const p = part as Record<string, unknown>;
  if (p.type === 'image') return IMAGE_TOKENS;
  if (p.type === 'toolCall') return textTokens(String(p.name ?? '')) + textTokens(JSON.stringify(p.arguments ?? {}));
  if (typeof p.text === 'string') return textTokens(p.text);
  if (typeof p.thinking === 'string') return textTokens(p.thinking);
  return 0;
}

export function estimateMessageTokens(message: TranscriptMessage): number {
  let n = MESSAGE_OVERHEAD;
  if (message.role === 'compactionSummary') return n + textTokens(String(message.summary ?? ''));
  const content = message.content;
  if (typeof content === 'string') n += textTokens(content);
  else if (Array.isArray(content)) for (const part of content) n += partTokens(part);
  return n;
}

export const sumEstimates = (messages: readonly TranscriptMessage[]): number =>
  messages.reduce((sum, m) => sum + estimateMessageTokens(m), 0);

function usageTotal(message: TranscriptMessage): number | undefined {
  if (message.role !== 'assistant' || !message.usage || typeof message.usage !== 'object') return undefined;
  const u = message.usage as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const total = num(u.totalTokens) || num(u.input) + num(u.output) + num(u.cacheRead) + num(u.cacheWrite);
  return total > 0 ? total : undefined;
}

/** The context size: the last reported usage plus estimates of the later messages, else the sum of estimates. */
export function estimateContextTokens(messages: readonly TranscriptMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i--) {
    const total = usageTotal(messages[i]!);
    if (total !== undefined) return total + sumEstimates(messages.slice(i + 1));
  }
  return sumEstimates(messages);
}
