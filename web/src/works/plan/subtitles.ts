// Subtitle files (SRT, WebVTT) of narration works: timed cues, or every issue
// found; never throws. The hash names the normalised text the cues came from.
import { sha256HexAsync } from '@/shell/text/sha256';
import { zeroPad } from '@/shell/text/digits';
import { stripBom } from '@/shell/text/bom';

export type SubtitleFormat = 'srt' | 'vtt';

export interface SubtitleCue {
  id: string;
  index: number;
  startMs: number;
  endMs: number;
  text: string;
  rawText: string;
  settings?: string;
  speaker?: string;
}

export type SubtitleIssueCode = 'empty_file' | 'bad_vtt_header' | 'bad_timecode' | 'end_before_start' | 'empty_text' | 'no_cues' | 'overlap';

export interface SubtitleIssue {
  code: SubtitleIssueCode;
  message: string;
  block?: number;
  cue?: number;
  range?: string;
}

export type SubtitleResult =
  | { ok: true; format: SubtitleFormat; cues: SubtitleCue[]; timelineEndMs: number; warnings: string[] }
  | { ok: false; format: SubtitleFormat | ''; cues: []; issues: SubtitleIssue[] };

export const NARRATION_PARSER_VERSION = 'narration-parser/1';

/** The text without a byte-order mark, with "\n" line ends. */
export function normalizeSubtitleText(text: string): string {
  return stripBom(String(text ?? '')).replace(/\r\n?/gu, '\n');
}


/** "HH:MM:SS,mmm" (the separator given). */
export function formatTimecode(ms: number, separator = ','): string {
  const t = Math.max(0, Math.round(ms));
  return `${zeroPad(Math.floor(t / 3_600_000), 2)}:${zeroPad(Math.floor(t / 60_000) % 60, 2)}:${zeroPad(Math.floor(t / 1000) % 60, 2)}${separator}${zeroPad(t % 1000, 3)}`;
}

const rangeOf = (a: number, b: number): string => `${formatTimecode(a)} --> ${formatTimecode(b)}`;

const TIME = /^(?:(\d{1,3}):)?(\d{1,2}):(\d{1,2})[,.](\d{1,})$/u;

function parseTime(t: string): number | null {
  const m = TIME.exec(t.trim());
  if (!m) return null;
  const h = m[1] ? Number(m[1]) : 0;
  const min = Number(m[2]);
  const s = Number(m[3]);
  if (min >= 60 || s >= 60) return null;
  const ms = Number(m[4]!.slice(0, 3).padEnd(3, '0'));
  return ((h * 60 + min) * 60 + s) * 1000 + ms;
}

function parseTimeLine(line: string): { start: number; end: number; settings: string } | null {
  const m = /^\s*(\S+)\s*-->\s*(\S+)(?:\s+(.*))?$/u.exec(line);
  if (!m) return null;
  const start = parseTime(m[1]!);
  const end = parseTime(m[2]!);
  if (start === null || end === null) return null;
  return { start, end, settings: (m[3] ?? '').trim() };
}

const ENTITIES: Record<string, string> = { '&nbsp;': ' ', '&lt;': '<', '&gt;': '>', '&amp;': '&' };

function cleanText(lines: string[]): { text: string; speaker?: string } {
  let speaker: string | undefined;
  const out: string[] = [];
  for (const line of lines) {
    const voice = /<v(?:\.[^\s>]*)?\s+([^>]+)>/u.exec(line);
    if (voice && speaker === undefined) speaker = voice[1]!.trim();
    const t = line
      .replace(/<\d{1,3}:\d{2}(?::\d{2})?\.\d{1,3}>/gu, '')
      .replace(/<[^>]*>/gu, '')
      .replace(/&(?:nbsp|lt|gt|amp);/gu, (e) => ENTITIES[e]!)
      .replace(/\s+/gu, ' ')
      .trim();
    if (t) out.push(t);
  }
  return speaker ? { text: out.join('\n'), speaker } : { text: out.join('\n') };
}

export function parseSubtitles({ fileName, text }: { fileName: string; text: string }): SubtitleResult {
  const body = normalizeSubtitleText(text);
  const fail = (format: SubtitleFormat | '', issues: SubtitleIssue[]): SubtitleResult => ({ ok: false, format, cues: [], issues });
  if (body.trim() === '') {
    return fail('', [{ code: 'empty_file', message: '字幕文件是空的：请上传带时间轴的 .srt / .vtt 文件。' }]);
  }
  const name = String(fileName ?? '').toLowerCase();
  const firstLine = body.split('\n', 1)[0]!.trim();
  const hasHeader = /^WEBVTT(?:[ \t].*)?$/u.test(firstLine);
  let format: SubtitleFormat;
  if (hasHeader || name.endsWith('.vtt')) format = 'vtt';
  else if (name.endsWith('.srt') || /^[ \t]*\d+:\d+:\d+,\d+[ \t]*-->/mu.test(body)) format = 'srt';
  else {
    return fail('', [
      { code: 'bad_vtt_header', message: '无法识别字幕格式：既不是 SRT 时间码，也没有 WEBVTT 头。请确认上传的是 .srt / .vtt 文件。' },
    ]);
  }
  if (format === 'vtt' && !hasHeader) {
    return fail(format, [{ code: 'bad_vtt_header', message: 'VTT 文件缺少 WEBVTT 头：第一行必须是 WEBVTT。请用正确的 .vtt 文件，或改成 .srt。' }]);
  }

  let blocks = body
    .split(/\n[ \t]*\n/u)
    .map((b) => b.split('\n').filter((l, i, all) => !(l.trim() === '' && (i === 0 || i === all.length - 1))))
    .filter((b) => b.some((l) => l.trim() !== ''));
  if (format === 'vtt') {
    blocks = blocks.slice(1).filter((b) => !/^(?:NOTE|STYLE|REGION)(?:[ \t]|$)/u.test(b[0]!.trim()));
  }

  const issues: SubtitleIssue[] = [];
  const cues: SubtitleCue[] = [];
  blocks.forEach((lines, i) => {
    const n = i + 1;
    const at = lines.findIndex((l) => l.includes('-->'));
    if (at < 0) {
      issues.push({ code: 'bad_timecode', message: `第 ${n} 个字幕块没有时间码行（缺少 -->）。`, block: n });
      return;
    }
    const time = parseTimeLine(lines[at]!);
    if (!time) {
      issues.push({ code: 'bad_timecode', message: `第 ${n} 个字幕块的时间码无法解析：${lines[at]!.trim()}`, block: n });
      return;
    }
    const range = rangeOf(time.start, time.end);
    if (time.end <= time.start) {
      issues.push({ code: 'end_before_start', message: `第 ${n} 条字幕结束时间不晚于开始时间（${range}）。`, cue: n, range });
      return;
    }
    const header = at > 0 ? lines[at - 1]!.trim() : '';
    const numbered = /^\d+$/u.test(header) && Number(header) > 0 ? Number(header) : n;
    const raw = lines.slice(at + 1);
    const cleaned = cleanText(raw);
    if (!cleaned.text) {
      issues.push({ code: 'empty_text', message: `第 ${n} 条字幕正文为空（${range}）。`, cue: n, range });
      return;
    }
    const cue: SubtitleCue = { id: '', index: numbered, startMs: time.start, endMs: time.end, text: cleaned.text, rawText: raw.join('\n') };
    if (format === 'vtt' && time.settings) cue.settings = time.settings;
    if (cleaned.speaker) cue.speaker = cleaned.speaker;
    cues.push(cue);
  });

  if (cues.length === 0 && issues.length === 0) {
    const message = blocks.length === 0 ? '文件里没有字幕块：请确认这是标准的 SRT / VTT 文件。' : '没有解析出任何有效字幕：请检查时间码与正文格式。';
    issues.push({ code: 'no_cues', message });
  }
  const sorted = cues.map((c, i) => ({ c, i })).sort((a, b) => a.c.startMs - b.c.startMs || a.i - b.i).map((x) => x.c);
  for (let k = 1; k < sorted.length; k++) {
    const a = sorted[k - 1]!;
    const b = sorted[k]!;
    if (b.startMs < a.endMs) {
      issues.push({
        code: 'overlap',
        message: `字幕重叠：第 ${a.index} 条（${rangeOf(a.startMs, a.endMs)}）与第 ${b.index} 条（${rangeOf(b.startMs, b.endMs)}）时间范围重叠，请先修正字幕时间轴。`,
        cue: b.index,
        range: rangeOf(b.startMs, b.endMs),
      });
    }
  }
  if (issues.length) return fail(format, issues);
  sorted.forEach((c, i) => {
    c.id = `cue-${zeroPad(i + 1, 4)}`;
  });
  return { ok: true, format, cues: sorted, timelineEndMs: sorted[sorted.length - 1]!.endMs, warnings: [] };
}

/** Lower-case hex SHA-256 of the UTF-8 bytes of the normalised text. */
export function subtitleHash(text: string): Promise<string> {
  return sha256HexAsync(normalizeSubtitleText(text));
}

export function narrationSpecOf(fileName: string, format: SubtitleFormat, hash: string, cueCount: number, timelineEndMs: number) {
  return {
    sourceFileName: fileName,
    sourceFormat: format,
    sourceHash: hash,
    parserVersion: NARRATION_PARSER_VERSION,
    cueCount,
    timelineEndMs,
    overlapPolicy: 'reject' as const,
  };
}
