// The recognisers that find assets and voice rows: 〔〕 sections, asset
// blocks, Markdown asset tables, the voice-profile table, and (for texts
// without shots) the character and scene cards and the panel format.
import { emptyAsset, type Asset, type VoiceProfile } from '@/records/projectRecord';
import type { ShotMap } from './shotBlocks';
import { charCount, charactersByRoleLine, fillEmpty, nextPosition, positionsOf } from './text';

/** Adds an asset unless one of that name (any type) is already listed. */
function addAsset(assets: Asset[], names: Set<string>, asset: Asset): void {
  if (!asset.name || names.has(asset.name)) return;
  names.add(asset.name);
  assets.push(asset);
}

const VOICE_LABEL = /^[ \t]*(?:音色设计|声线锚点|音色|声线|声音)[ \t]*[：:][ \t]*(.*)$/mu;

/** The text after "label：" up to the first line that `stop` matches. */
function promptAfter(body: string, label: RegExp, stop: RegExp): string {
  const m = label.exec(body);
  if (!m) return '';
  const lines = body.slice(m.index + m[0].length).split('\n');
  const out = [lines[0]!];
  for (const line of lines.slice(1)) {
    if (stop.test(line)) break;
    out.push(line);
  }
  return out.join('\n').trim();
}

const cleanName = (raw: string): string =>
  raw
    .replace(/\*\*/gu, '')
    .replace(/（[^）]*）|\([^)]*\)/gu, '')
    .split(/[：:｜|，,]/u)[0]!
    .trim();

// ---- 〔〕 sections ----

const SECTION = /〔(角色|场景|道具|特效[^〕〔\n]*)〕/gu;
const SECTION_END = /\n═══|\n[ \t]*【(?:镜|宫格出图)/gu;
const ITEM = /^[ \t]*(\d+)[.、][ \t]*([^\n]*)$/gmu;
const SECTION_PROMPT_STOP = /^[ \t]*(?:定位|描述|音色设计|音色|声线|声音)[ \t]*[：:]/u;

function sectionType(label: string): string {
  if (label === '角色') return 'character';
  if (label === '场景') return 'scene';
  return 'prop';
}

function readSections(text: string, assets: Asset[], names: Set<string>): void {
  const sections = [...text.matchAll(SECTION)];
  const at = sections.map((m) => m.index!);
  const ends = positionsOf(text, SECTION_END);
  for (const m of sections) {
    const start = m.index! + m[0].length;
    const end = Math.min(nextPosition(at, start, text.length), nextPosition(ends, start, text.length));
    const section = text.slice(start, end);
    const items = [...section.matchAll(ITEM)];
    const type = sectionType(m[1]!);
    items.forEach((item, i) => {
      const from = item.index! + item[0].length;
      let body = section.slice(from, i + 1 < items.length ? items[i + 1]!.index : section.length);
      const bracket = body.indexOf('〔');
      if (bracket >= 0) body = body.slice(0, bracket);
      const asset = emptyAsset(type, cleanName(item[2]!));
      asset.role = /(?:一句话定位|定位)[ \t]*[：:][ \t]*([^\n]*)/u.exec(body)?.[1]!.trim() ?? '';
      asset.imagePrompt = promptAfter(body, /图片提示词[ \t]*[：:]/u, SECTION_PROMPT_STOP);
      if (type === 'character') asset.voiceProfile = VOICE_LABEL.exec(body)?.[1]!.trim() ?? '';
      addAsset(assets, names, asset);
    });
  }
}

// ---- asset blocks ----

const ASSET_BLOCK = /^[ \t]*【(角色|场景|道具)】[ \t]*([^\n]*)$/gmu;
const ASSET_BLOCK_END = /^(?:━━|#{1,3}[ \t])/gmu;
const BLOCK_PROMPT_STOP = /^[ \t]*(?:音色设计|音色|声线锚点|声线|出场集|详细描述|角色图|【|━━|═)/u;

function readAssetBlocks(text: string, assets: Asset[], names: Set<string>): void {
  const blocks = [...text.matchAll(ASSET_BLOCK)];
  const at = blocks.map((m) => m.index!);
  const ends = positionsOf(text, ASSET_BLOCK_END);
  for (const m of blocks) {
    const start = m.index! + m[0].length;
    const end = Math.min(nextPosition(at, start, text.length), nextPosition(ends, start, text.length));
    const body = text.slice(start, end);
    const type = sectionType(m[1]!);
    const asset = emptyAsset(type, cleanName(m[2]!));
    asset.role = /(?:一句话定位|定位)[ \t]*[：:][ \t]*([^\n]*)/u.exec(body)?.[1]!.trim() ?? '';
    asset.imagePrompt = promptAfter(body, /图片提示词[ \t]*[：:]/u, BLOCK_PROMPT_STOP);
    if (type === 'character') asset.voiceProfile = VOICE_LABEL.exec(body)?.[1]!.trim() ?? '';
    addAsset(assets, names, asset);
  }
}

// ---- Markdown tables ----

/** Table names the parser refuses: numbers, episode marks, markup, sentences, long texts. */
export function isTableName(name: string): boolean {
  if (!name || /^\d+$/u.test(name) || /^[ES]\d{1,3}$/iu.test(name)) return false;
  if (/[*_`#「」『』"'“”‘’。！？；→]/u.test(name)) return false;
  return charCount(name) <= 12;
}

const cellsOf = (line: string): string[] => {
  const cells = line.trim().split('|').map((c) => c.trim());
  if (cells[0] === '') cells.shift();
  if (cells[cells.length - 1] === '') cells.pop();
  return cells;
};

function readTables(text: string, assets: Asset[], names: Set<string>): void {
  const pieces = text.split(/\n(?=[#━【])/u);
  for (const piece of pieces) {
    const rows = piece.split('\n').filter((l) => l.trimStart().startsWith('|'));
    if (rows.length < 2 || !/name|名称|角色|场景|道具/iu.test(rows[0]!)) continue;
    const head = cellsOf(rows[0]!).map((c) => c.toLowerCase());
    const nameCol = Math.max(0, head.findIndex((c) => c.includes('name') || c.includes('名称')));
    const promptCol = head.findIndex((c) => c.includes('提示词') || c.includes('prompt'));
    if (promptCol < 0) continue;
    const descCol = head.findIndex((c) => /描述|定位|外貌/u.test(c));
    const lead = Array.from(piece).slice(0, 40).join('');
    const type = lead.includes('场景') ? 'scene' : /道具|特效/u.test(lead) ? 'prop' : 'character';
    for (const row of rows.slice(2)) {
      const cells = cellsOf(row);
      const name = (cells[nameCol] ?? '').trim();
      if (/^[-:\s]*$/u.test(name) || !isTableName(name)) continue;
      addAsset(assets, names, emptyAsset(type, name, descCol >= 0 ? (cells[descCol] ?? '') : '', cells[promptCol] ?? ''));
    }
  }
}

// ---- voice-profile table ----

const VOICE_TABLE = /【?声音档案表[ \t]*[：:】]?/gu;
const VOICE_TABLE_END = /^[ \t]*(?:剧本段\d|【(?!声音档案表)|#{1,6}[ \t]|════)/u;
const VOICE_ROW = /^[ \t]*[-*]?([^：:\n]+)[：:][ \t]*(.+)$/u;
const NOT_SPEAKERS = new Set(['对白', '声音', '对白声音', '剧情', '动作', '资产', '连续性', '原文覆盖']);

/** One voice row from "name：value" ("；" parts, "首次发声…"). */
export function voiceRowOf(name: string, value: string): VoiceProfile {
  let rest = value.replace(/[；;]/gu, ' + ').replace(/】\s*$/u, '');
  let firstDelivery = '';
  const first = /首次发声[ \t]*[：:]?[ \t]*([^+；;，,]*)/u.exec(rest);
  if (first) {
    firstDelivery = first[1]!.trim();
    rest = rest.slice(0, first.index) + rest.slice(first.index + first[0].length);
  }
  const parts = rest.split('+').map((p) => p.trim()).filter((p) => p);
  return {
    characterName: name.trim(),
    voiceType: parts[0] ?? '',
    ageFeel: parts[1] ?? '',
    texture: parts.slice(2).join(' + '),
    firstDelivery,
    notes: '',
  };
}

function readVoiceTables(text: string, voices: VoiceProfile[]): void {
  const tables = [...text.matchAll(VOICE_TABLE)];
  const starts = tables.map((t) => t.index!);
  for (const m of tables) {
    // A table ends at the next one at the latest, so each line is read once.
    const limit = nextPosition(starts, m.index! + 1, text.length);
    // Walks line by line so a table near the start never splits the whole text.
    let pos = m.index! + m[0].length;
    for (let i = 0; pos < limit; i++) {
      const nl = text.indexOf('\n', pos);
      const line = text.slice(pos, nl < 0 || nl > limit ? limit : nl);
      pos = nl < 0 ? text.length + 1 : nl + 1;
      if (i > 0 && VOICE_TABLE_END.test(line)) break;
      const row = VOICE_ROW.exec(line);
      if (!row) continue;
      const name = row[1]!.trim();
      if (!name || /[/|]/u.test(name) || NOT_SPEAKERS.has(name)) continue;
      voices.push(voiceRowOf(name, row[2]!));
    }
  }
}

export function readAssetSources(text: string, assets: Asset[], voices: VoiceProfile[]): void {
  const names = new Set(assets.map((a) => a.name));
  readSections(text, assets, names);
  readAssetBlocks(text, assets, names);
  readTables(text, assets, names);
  readVoiceTables(text, voices);
}

// ---- cards and panels (texts without shots) ----

function readCard(text: string, header: string, type: string, assets: Asset[]): void {
  const m = new RegExp(`^[ \\t]*【${header}】[ \\t]*$`, 'mu').exec(text);
  if (!m) return;
  for (const line of text.slice(m.index + m[0].length).split('\n').slice(1)) {
    if (/^[ \t]*【[^】]*】/u.test(line) || line.includes('════')) break;
    const row = /^[ \t]*[-*]?([^：:\n]+)[：:][ \t]*(.+)$/u.exec(line);
    if (row) assets.push(emptyAsset(type, row[1]!.trim(), row[2]!.trim()));
  }
}

const GRID_COPY = /####[ \t]*【👉[ \t]*复制去生成宫格图[^】【\n]*】/gu;
const GRID_COPY_END = /\n═{7}|## 🎬/gu;
const PANEL = /###[ \t]*Panel[ \t]*(\d+)[ \t]*→[ \t]*视频段[ \t]*\d+[^\n]*/giu;
const PANEL_COPY = /####[ \t]*【👉[ \t]*直接复制进 Grok[^】\n]*】/u;

export function readCardsAndPanels(text: string, shots: ShotMap, assets: Asset[]): void {
  readCard(text, '角色卡', 'character', assets);
  readCard(text, '场景卡', 'scene', assets);

  const gridEnds = positionsOf(text, GRID_COPY_END);
  let n = 0;
  for (const m of text.matchAll(GRID_COPY)) {
    const start = m.index! + m[0].length;
    const block = text.slice(start, nextPosition(gridEnds, start, text.length)).trim();
    const shot = shots.get(++n);
    fillEmpty(shot, 'gridPrompt', block);
    if (shot.characters.length === 0) shot.characters = charactersByRoleLine(block);
  }

  const panels = [...text.matchAll(PANEL)];
  const at = panels.map((p) => p.index!);
  const bars = positionsOf(text, /\n═{7}/gu);
  for (const p of panels) {
    const start = p.index! + p[0].length;
    const end = nextPosition(at, start, text.length);
    const span = text.slice(start, end);
    const marker = PANEL_COPY.exec(span);
    if (!marker) continue;
    const shot = shots.get(Number(p[1]));
    const from = start + marker.index + marker[0].length;
    const to = Math.min(end, nextPosition(bars, from, text.length));
    shot.content = text.slice(from, to).trim();
    const head = span.slice(0, marker.index);
    const secs = /本段时长[ \t]*[：:][ \t]*(\d+(?:\.\d+)?)[ \t]*秒/u.exec(head);
    if (secs) shot.duration = `${secs[1]}秒`;
    const tail = /本段尾帧[ \t]*[：:]([^\n|｜>]*)/u.exec(head);
    if (tail) fillEmpty(shot, 'tailFrameDescription', tail[1]!.trim());
    const cast = /出场角色[ \t]*[：:]([^\n]*)/u.exec(head);
    if (cast && shot.characters.length === 0) {
      shot.characters = cast[1]!
        .split(/[、,，]/u)
        .map((s) => s.replace(/（[^）]*）|\([^)]*\)/gu, '').trim())
        .filter((s) => s && charCount(s) <= 12)
        .slice(0, 6);
    }
  }
}
