// Compaction runs of a conversation: automatic before a send, manual from
// "立即压缩" and emergency after an overflow, over the compactor of
// agent/compaction, with the toasts each outcome shows.
import { estimateContextTokens, maybeCompact, resolveCompactionSettings, summarizeMessages, type TranscriptMessage } from '../compaction';
import type { AssemblyServices, ToastKind } from '../assembly/services';
import type { AgentFactoryInput } from '../assembly/factory';
import { buildModel, getTextProvider } from '@/textModels';
import { profileForLine } from '../sessions/profiles';
import { type TranscriptMessage as TranscriptEntry, lastInputTokens } from '../sessions/runtimeState';
import type { ChatSessionState, SessionModel } from './types';
import { errorText } from '@/host';

const COMPACTION_TOAST_QUIET_MS = 5 * 60_000;
const COMPACTION_WAIT_MS = 120_000;

/** Thousands of tokens, rounded. */
export const k = (n: number) => Math.round(n / 1000);

export interface CompactionContext {
  svc: AssemblyServices;
  toast(text: string, kind: ToastKind): void;
  timers: { setTimeout: typeof setTimeout };
  summarize?: AgentFactoryInput['summarize'];
  resolveModel(s: ChatSessionState): SessionModel | null;
  transcript(s: ChatSessionState): TranscriptEntry[];
  replaceTranscript(s: ChatSessionState, messages: TranscriptEntry[]): void;
  checkpoint(id: string, immediate: boolean): void;
  clearSkillReading(s: ChatSessionState): void;
}

export type CompactionOutcome = 'compacted' | 'trimmed' | 'unnecessary' | 'failed' | 'disabled';

export function createCompactionRunner(ctx: CompactionContext) {
  const { svc, toast, timers, resolveModel, transcript, replaceTranscript, checkpoint, clearSkillReading } = ctx;

function quietToast(s: ChatSessionState, text: string, kind: ToastKind): void {
  const now = svc.now();
  if (now - (s.compactionToastAt[text] ?? -Infinity) < COMPACTION_TOAST_QUIET_MS) return;
  s.compactionToastAt[text] = now;
  toast(text, kind);
}

function compactionFinished(s: ChatSessionState, before: number, after: number): void {
  toast(`上下文已自动压缩（约 ${k(before)}k→${k(after)}k token），关键信息与最近对话已保留`, 'ok');
  s.usage.last = undefined;
  s.lastCompaction = { before, after, at: svc.now() };
  if (before > 0 && after > 0) s.usage.lastCompaction = { ...s.lastCompaction };
  clearSkillReading(s);
  if (s.activeSkills.length) s.compactionSkillReminderPending = true;
}

function overCompactionTrigger(s: ChatSessionState): boolean {
  const model = s.agent?.state.model as { contextWindow?: number } | undefined;
  if (!model) return false;
  const settings = resolveCompactionSettings(model, { enabled: true, thresholdPercent: svc.config().compactionThresholdPercent });
  return Math.max(estimateContextTokens(transcript(s) as TranscriptMessage[]), lastInputTokens(s.usage)) >= settings.triggerTokens;
}

async function runCompaction(s: ChatSessionState, kind: 'auto' | 'manual' | 'emergency'): Promise<{ outcome: CompactionOutcome; tokens?: number; trigger?: number }> {
  const cfg = svc.config();
  if (kind === 'auto' && !cfg.compactionEnabled) return { outcome: 'disabled' };
  let provider;
  try {
    provider = await getTextProvider(resolveModel(s));
  } catch (e) {
    toast('压缩失败：文本渠道不可用：' + errorText(e), 'err');
    return { outcome: 'failed' };
  }
  if (!provider.model) return { outcome: 'failed' };
  if (!provider.apiKey) {
    toast('压缩失败：当前 API 站点未配置 API 密钥', 'err');
    return { outcome: 'failed' };
  }
  const model = buildModel(provider);
  const settings = resolveCompactionSettings(model, { enabled: true, thresholdPercent: cfg.compactionThresholdPercent });
  const messages = transcript(s) as TranscriptMessage[];
  const tokens = Math.max(estimateContextTokens(messages), lastInputTokens(s.usage));
  if (tokens < settings.triggerTokens) return { outcome: 'unnecessary', tokens, trigger: settings.triggerTokens };
  let summaryError = '';
  let failure = '';
  let stats = { before: tokens, after: 0 };
  s.compacting = true;
  let next: TranscriptMessage[] | undefined;
  try {
    next = await maybeCompact(messages, {
      model,
      apiKey: provider.apiKey,
      summaryInstructions: profileForLine(s.line).compactionInstructions,
      thinkingLevel: provider.thinkingLevel,
      lastUpstreamInputTokens: lastInputTokens(s.usage),
      settings,
      summarize: async (r) => {
        try {
          return await (ctx.summarize ?? summarizeMessages)(r);
        } catch (e) {
          summaryError = errorText(e);
          throw e;
        }
      },
      onCompacted: (e) => (stats = e),
      onCompactionFailed: (e) => (failure = e.error),
    });
  } finally {
    s.compacting = false;
  }
  if (next) {
    const summarized = next[0]?.role === 'compactionSummary' && next[0] !== messages[0];
    replaceTranscript(s, next as unknown as TranscriptEntry[]);
    checkpoint(s.sessionId, true);
    if (summarized && !summaryError) {
      compactionFinished(s, stats.before, stats.after);
      return { outcome: 'compacted' };
    }
    s.usage.last = undefined;
    s.lastCompaction = { before: stats.before, after: stats.after, at: svc.now() };
    const cut = messages.length - next.length;
    let text = `自动摘要失败，已紧急裁掉最早 ${cut} 条消息保住会话（无摘要、不可恢复）。关键结论请让 AiMirel 重新确认后再继续。`;
    if (summaryError) text += `（摘要失败原因：${summaryError.length > 140 ? summaryError.slice(0, 140) + '…' : summaryError}）`;
    toast(text, 'warn');
    return { outcome: 'trimmed' };
  }
  const text = failure ? `压缩失败：${failure}。请新开对话，或换更大窗口的模型。` : '压缩失败：无可裁剪空间。请新开对话，或换更大窗口的模型后点「立即压缩」。';
  if (kind === 'auto') quietToast(s, text, 'err');
  else toast(text, 'err');
  return { outcome: 'failed' };
}

async function compactBeforeSend(s: ChatSessionState): Promise<void> {
  const started = svc.now();
  while (s.compacting && svc.now() - started < COMPACTION_WAIT_MS) await new Promise((r) => timers.setTimeout(r, 50));
  if (s.busy || s.compacting || !transcript(s).length) return;
  await runCompaction(s, 'auto').catch(() => {});
}

async function emergencyCompaction(s: ChatSessionState): Promise<void> {
  toast('上下文占用过高，正在紧急压缩，完成后请重新发送…', 'warn');
  const r = await runCompaction(s, 'emergency');
  if (r.outcome === 'compacted' || r.outcome === 'trimmed') toast('紧急压缩完成，上下文已回落：请重新发送上一条消息', 'ok');
}

  return { quietToast, compactionFinished, overCompactionTrigger, runCompaction, compactBeforeSend, emergencyCompaction };
}
