// The two reference documents the prompt stage reads (the shot list and the
// cue list) and the shot-id list handed to the agent.
import { durationLabel } from './shots';
import { type NarrationShot, hasNarration } from '@/pipeline/narrationTimeline';
import type { Shot } from '@/records/projectRecord';
import { zeroPad } from '@/shell/text/digits';

export interface NarrationSource {
  sourceFileName?: string;
  sourceFormat?: string;
  cueCount?: number;
  timelineEndMs?: number;
  parserVersion?: string;
  sourceHash?: string;
  [key: string]: unknown;
}


/** "HH:MM:SS,mmm" (negative values as 0). */
export function narrationTimecode(ms: number): string {
  const t = Math.max(0, Math.floor(Number(ms) || 0));
  const h = Math.floor(t / 3_600_000);
  const m = Math.floor((t % 3_600_000) / 60_000);
  const s = Math.floor((t % 60_000) / 1000);
  return `${zeroPad(h)}:${zeroPad(m)}:${zeroPad(s)},${zeroPad(t % 1000, 3)}`;
}

const cell = (text: string): string => text.replace(/\|/g, '｜').replace(/[\r\n]+/g, ' ');

export function narrationShotListMarkdown(title: string, source: NarrationSource, shots: Shot[]): string {
  const rows = (shots.filter(hasNarration) as NarrationShot[]).sort((a, b) => a.index - b.index);
  const lines = [
    `# ${title} · 旁白分镜清单`,
    '',
    `- 字幕文件：\`${source.sourceFileName ?? ''}\`（${String(source.sourceFormat ?? '').toUpperCase()}，${source.cueCount ?? 0} 条字幕）`,
    `- 整片目标时长：${narrationTimecode(source.timelineEndMs ?? 0)}`,
    `- 镜头数：${rows.length}`,
    `- 解析器版本：${source.parserVersion ?? ''} · 字幕哈希：\`${String(source.sourceHash ?? '').slice(0, 16)}\``,
    '',
    '> 本清单由软件按字幕时间轴生成；镜头时间窗为只读真源，提示词阶段不得修改。',
    '> 提示词阶段默认用 `write_narration_shots` 的整份文本模式（`raw`）分批写入：每批 ≤20 镜、按员工模板分隔符排版，软件按镜头顺序落库；`shotId` 列仅结构化模式兜底需要。',
    '',
    '| 镜号 | shotId | 时间窗 | 时长 | 旁白 |',
    '| --- | --- | --- | --- | --- |',
    ...rows.map((s) => {
      const n = s.narration;
      return `| ${s.index} | ${s.id} | ${narrationTimecode(n.timelineStartMs)} → ${narrationTimecode(n.timelineEndMs)} | ${durationLabel(n.targetDurationMs)} | ${cell(n.voiceText ?? '')} |`;
    }),
    '',
  ];
  return lines.join('\n');
}

/** The cue document: pretty JSON and a line break. */
export function narrationCueJson(value: unknown): string {
  return JSON.stringify(value, null, 2) + '\n';
}

export function shotIdListForAgent(shots: Array<Pick<Shot, 'id' | 'index'>>, o: { maxEntries?: number } = {}): string {
  const list = shots.filter((s) => typeof s.id === 'string' && s.id).sort((a, b) => a.index - b.index);
  if (list.length === 0) return '【镜头 shotId 清单】项目暂无镜头（请先回立项书接入字幕）。';
  const max = Math.max(1, Math.floor(o.maxEntries ?? 120));
  const lines = [
    `【镜头 shotId 清单 · 只读真源】共 ${list.length} 镜。整份文本模式（raw）不需要 id、按镜头顺序落库；仅结构化模式需要 shotId，且必须逐字使用下列 id（每镜一个数组项：{shots:[{shotId:"…", content:"…"}]}），禁止自造 id、禁止用镜号代替：`,
    ...list.slice(0, max).map((s) => `${s.index} → ${s.id}`),
  ];
  if (list.length > max) {
    lines.push(`…（其余 ${list.length - max} 镜按同一编号规则连续递增，末镜 ${list[list.length - 1]!.id}；完整清单用 get_project_status 查）`);
  }
  return lines.join('\n');
}
