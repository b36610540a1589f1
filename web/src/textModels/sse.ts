// Reading a chat-completion answer: an event stream of deltas or one JSON
// document, decided by the first non-blank character. The finish reason is
// judged at the end: a cut or filtered answer fails even when text arrived.
import { BAD_BODY_TEXT, FILTERED_TEXT, NO_BODY_TEXT, TRUNCATED_TEXT, TextSiteError } from './errors';

export type DeltaCallback = (piece: string, textSoFar: string) => void;

/** Fails for a finish reason that means an incomplete answer. */
export function checkFinishReason(reason: unknown): void {
  if (reason === undefined || reason === null || reason === '' || reason === 'stop') return;
  if (reason === 'length' || reason === 'max_tokens') throw new TextSiteError(TRUNCATED_TEXT);
  if (reason === 'content_filter') throw new TextSiteError(FILTERED_TEXT);
  throw new TextSiteError(`文本输出异常结束（finish_reason=${String(reason)}），结果不完整`);
}

interface FirstChoice {
  delta?: { content?: unknown };
  message?: { content?: unknown };
  finish_reason?: unknown;
}

/**
 * The provider's own text of an error document (`{"error": "…"}` or
 * `{"error": {"message": "…"}}`), at most 300 characters; empty when the
 * document carries no error.
 */
function providerError(doc: unknown): string {
  const error = (doc as { error?: unknown } | null)?.error;
  if (error === undefined || error === null || error === false) return '';
  const message = typeof error === 'object' ? (error as { message?: unknown }).message : error;
  const text = typeof message === 'string' && message.trim() ? message : JSON.stringify(error);
  return Array.from(text.replace(/\s+/g, ' ').trim()).slice(0, 300).join('');
}

/** Fails with the provider's error text when the answer carried one. */
function checkProviderError(text: string): void {
  if (text) throw new TextSiteError(`文本请求失败：${text}`);
}

function firstChoice(doc: unknown): FirstChoice | undefined {
  const choices = (doc as { choices?: unknown } | null)?.choices;
  return Array.isArray(choices) && typeof choices[0] === 'object' && choices[0] !== null ? (choices[0] as FirstChoice) : undefined;
}

/** The whole answer text of a chat-completion response, reporting stream pieces as they come. */
export async function readTextCompletionBody(response: Response, onDelta?: DeltaCallback): Promise<string> {
  if (!response.body) throw new TextSiteError(NO_BODY_TEXT);
  const reader = response.body.getReader();
  const decoder = new TextDecoder('utf-8');
  let mode = 'unknown' as 'unknown' | 'json' | 'sse';
  let pending = '';
  let text = '';
  let finish: unknown;
  let failure = '';

  const line = (raw: string): void => {
    const t = raw.trim();
    if (!t.startsWith('data:')) return;
    const payload = t.slice(5).trim();
    if (payload === '' || payload === '[DONE]') return;
    let choice: FirstChoice | undefined;
    try {
      const doc: unknown = JSON.parse(payload);
      // A stream that breaks off mid-answer ends with an error event instead of a finish reason.
      failure = providerError(doc) || failure;
      choice = firstChoice(doc);
    } catch {
      return;
    }
    if (!choice) return;
    const piece = choice.delta?.content;
    if (typeof piece === 'string' && piece !== '') {
      text += piece;
      onDelta?.(piece, text);
    }
    if (choice.finish_reason !== undefined && choice.finish_reason !== null) finish = choice.finish_reason;
  };

  const feed = (chunk: string): void => {
    pending += chunk;
    if (mode === 'unknown') {
      const first = pending.trimStart()[0];
      if (first === undefined) return;
      mode = first === '[' || first === '{' ? 'json' : 'sse';
    }
    if (mode !== 'sse') return;
    let start = 0;
    let nl = pending.indexOf('\n', start);
    while (nl !== -1) {
      line(pending.slice(start, nl));
      start = nl + 1;
      nl = pending.indexOf('\n', start);
    }
    pending = start === 0 ? pending : pending.slice(start);
  };

  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    feed(decoder.decode(value, { stream: true }));
  }
  feed(decoder.decode());
  if ((mode as string) === 'json') {
    let doc: unknown;
    try {
      doc = JSON.parse(pending);
    } catch {
      throw new TextSiteError(BAD_BODY_TEXT);
    }
    const choice = firstChoice(doc);
    if (!choice) checkProviderError(providerError(doc));
    const content = choice?.message?.content;
    text = typeof content === 'string' ? content : '';
    if (text) onDelta?.(text, text);
    checkFinishReason(choice?.finish_reason);
    return text;
  }
  if (pending) line(pending);
  checkProviderError(failure);
  checkFinishReason(finish);
  return text;
}
