// The context meter above the composer: how much of the model's window the
// conversation uses, and the lines of its tooltip.
import type { UsageCounts, UsageTotals } from '@/agent/sessions/runtimeState';

export interface MeterInput {
  last: UsageCounts | null;
  totals: UsageTotals;
  lastCompaction: { after: number } | null;
  /** Characters of the conversation's texts. */
  chars: number;
  /** The model's window in tokens; 0 when not declared. */
  window: number;
  compaction: { enabled: boolean; threshold: number };
}

/** Tokens as "12.3k" or, from a million, "1.2m". */
export function tokenText(n: number): string {
  if (n >= 1_000_000) return (n / 1_000_000).toFixed(1) + 'm';
  return (n / 1000).toFixed(1) + 'k';
}

export function contextMeter(o: MeterInput): { used: number; share: number; lines: string[] } {
  const fromLast = o.last ? o.last.input + o.last.cacheRead + o.last.cacheWrite : 0;
  const used = fromLast > 0 ? fromLast : o.lastCompaction ? o.lastCompaction.after : Math.ceil(o.chars / 4);
  const share = o.window > 0 ? Math.min(100, Math.round((used / o.window) * 100)) : 0;
  const t = o.totals;
  const all = t.input + t.cacheRead + t.cacheWrite;
  const rate = all > 0 ? ((t.cacheRead / all) * 100).toFixed(1) : '0.0';
  return {
    used,
    share,
    lines: [
      `窗口详情：${share}%已用(剩余${100 - share}%)`,
      `已用：${tokenText(used)}丨共 ${o.window > 0 ? tokenText(o.window) : '未声明'}`,
      `缓存命中：${tokenText(t.cacheRead)}（未命中${tokenText(t.input + t.cacheWrite)}）`,
      `缓存命中率：${rate}%,共${t.requests}次请求`,
      o.compaction.enabled ? `自动压缩：${o.compaction.threshold}%触发` : '自动压缩：已关闭',
    ],
  };
}
