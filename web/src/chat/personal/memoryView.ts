// Pure rules of the personalisation dialog: the usage meter of a category.
import { MEMORY_CAPS, type MemoryCategory, type MemoryEntry } from '@/agent/memory';

export interface MemoryMeter {
  used: number;
  cap: number;
  percent: number;
  warn: boolean;
  text: string;
}

export function memoryMeter(category: MemoryCategory, entries: readonly MemoryEntry[]): MemoryMeter {
  const used = entries.reduce((n, e) => n + e.text.length, 0);
  const cap = MEMORY_CAPS[category];
  const percent = Math.min(100, Math.round((used / cap) * 100));
  return { used, cap, percent, warn: percent >= 90, text: `${used} / ${cap} 字` };
}

export const emptyCategoryText = (category: MemoryCategory): string =>
  ` 暂无${category === 'profile' ? '用户画像' : '笔记'}。在下方手动添加，或对 AI 说「记住：…」即可自动记录。 `;

/** The compaction slider: 9 or less switches compaction off, other values set the threshold (10 to 98). */
export function compactionFromSlider(value: number): { compactionEnabled: boolean; compactionThresholdPercent?: number } {
  const v = Math.round(Number(value));
  if (!Number.isFinite(v) || v <= 9) return { compactionEnabled: false };
  return { compactionEnabled: true, compactionThresholdPercent: Math.min(98, Math.max(10, v)) };
}
