// Merging parsed text into a work: a paste or an import (`mergeParsedIntoProject`)
// and the re-import of the work's text outputs (`mergeOutputTexts`).
import { isComicRecord, renumberShots, voiceProfileLine, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { isAutoDerivedText } from './derivedMark';
import { parseStoryboardText, type ParsedStoryboard } from './storyboard';

const blank = (v: unknown): boolean => (Array.isArray(v) ? v.length === 0 : typeof v !== 'string' || v.trim() === '');

/** The parsed shot's episode: its own, else the current one, else the first; "" without episodes. */
function targetEpisode(record: ProjectRecord, own?: string): string {
  if (own) return own;
  const episodes = record.episodes ?? [];
  if (record.currentEpisodeId && episodes.some((e) => e.id === record.currentEpisodeId)) return record.currentEpisodeId;
  return episodes[0]?.id ?? '';
}

/** The episode a work shot belongs to: its own, else the only episode, else none. */
function episodeOfShot(record: ProjectRecord, shot: Shot): string {
  if (shot.episodeId) return shot.episodeId;
  const episodes = record.episodes ?? [];
  return episodes.length === 1 ? episodes[0]!.id : '';
}

const numberOf = (s: Shot): number => (typeof s.epIndex === 'number' ? s.epIndex : s.index);

function mergeAssetsAndVoices(record: ProjectRecord, parsed: ParsedStoryboard): void {
  const voices = (record.voiceProfiles ??= []);
  for (const v of parsed.voiceProfiles) {
    if (blank(v.characterName) || blank(v.voiceType)) continue;
    const row = voices.find((r) => r.characterName === v.characterName);
    if (row) Object.assign(row, v);
    else voices.push({ ...v });
  }
  for (const a of parsed.assets) {
    const same = record.assets.find((x) => x.type === a.type && x.name === a.name);
    if (!same) {
      record.assets.push(a);
      continue;
    }
    for (const k of ['role', 'imagePrompt', 'voiceProfile'] as const) if (blank(same[k]) && !blank(a[k])) same[k] = a[k];
  }
  for (const v of parsed.voiceProfiles) {
    const card = record.assets.find((x) => x.type === 'character' && x.name === v.characterName);
    if (card && blank(card.voiceProfile)) card.voiceProfile = voiceProfileLine(v);
  }
}

const MERGE_FIELDS = [
  'content', 'gridPrompt', 'duration', 'tailFrameDescription', 'characters', 'sceneProps', 'location', 'spatialBlocking',
  'scriptContent',
];

export function mergeParsedIntoProject(record: ProjectRecord, parsed: ParsedStoryboard, merge = true): void {
  mergeAssetsAndVoices(record, parsed);
  if (parsed.shots.length === 0) return;
  if (!merge) {
    record.shots = parsed.shots.map((s, i) => {
      const ep = targetEpisode(record, s.episodeId);
      const shot: Shot = { ...s, epIndex: s.index, index: i + 1 };
      if (ep) shot.episodeId = ep;
      else delete shot.episodeId;
      return shot;
    });
    return;
  }
  for (const s of parsed.shots) {
    const ep = targetEpisode(record, s.episodeId);
    const n = s.index;
    const existing = record.shots.find((w) => episodeOfShot(record, w) === ep && numberOf(w) === n);
    if (existing) {
      for (const k of MERGE_FIELDS) if (!blank(s[k])) existing[k] = s[k];
      continue;
    }
    const top = record.shots.reduce((m, w) => Math.max(m, w.index || 0), 0);
    const shot: Shot = { ...s, epIndex: n, index: top + 1 };
    if (ep) shot.episodeId = ep;
    else delete shot.episodeId;
    record.shots.push(shot);
  }
  record.shots.sort((a, b) => a.index - b.index);
}

export interface OutputFile {
  rel: string;
  mtime: number;
  text: string;
}

const OUTPUT_FIELDS = [
  'duration', 'content', 'gridPrompt', 'tailFrameDescription', 'shotType', 'coreLock', 'scriptContent', 'sceneNumber',
  'location', 'firstFrame', 'spatialBlocking', 'beatBlueprint', 'visualTone', 'description', 'characters', 'sceneProps',
];

/** The episode number a path names ("第N集" or "EP N"); null when none. */
export function episodeNumberInPath(rel: string): number | null {
  const m = /第[ \t]*0*(\d{1,3})[ \t]*集|EP[ \t_-]*0*(\d{1,3})(?!\d)/iu.exec(rel);
  if (!m) return null;
  return Number(m[1] ?? m[2]);
}

/** A file's "场景：" line: its last "｜" part without notes, unless that is only a scene number. */
function sceneLineLocation(text: string): string {
  const m = /^[ \t]*场景[ \t]*[：:](.*)$/mu.exec(text);
  if (!m) return '';
  const parts = m[1]!.split(/[｜|]/u);
  const last = (parts[parts.length - 1] ?? '').replace(/（[^）]*）|\([^)]*\)/gu, '').trim();
  return /^[\d-]*$/u.test(last) ? '' : last;
}

const hasMedia = (s: Shot): boolean =>
  !!(s.gridKey || s.videoKey || s.videoUrl || (s.gridKeys && s.gridKeys.length) || (s.videoHist && s.videoHist.length));

/** Re-imports a work's text outputs; answers how many files were read. */
export function mergeOutputTexts(record: ProjectRecord, files: OutputFile[], replaceAll: boolean): number {
  const ordered = files
    .filter((f) => typeof f.text === 'string' && f.text.trim() !== '' && !isAutoDerivedText(f.text))
    .sort((a, b) => (a.mtime || 0) - (b.mtime || 0));
  const parsedFiles = ordered.map((f) => ({ file: f, parsed: parseStoryboardText(f.text, 'all') }));

  for (const { parsed } of parsedFiles) mergeAssetsAndVoices(record, { ...parsed, shots: [] });
  if (isComicRecord(record)) return ordered.length;

  const episodes = record.episodes ?? [];
  // Per episode and shot number: later files' non-empty fields win.
  const slots = new Map<string, Map<number, Shot>>();
  for (const { file, parsed } of parsedFiles) {
    if (parsed.shots.length === 0) continue;
    const named = episodeNumberInPath(file.rel);
    let ep: string;
    if (named !== null && episodes.length > 0) {
      const hit = episodes.find((e) => e.index === named);
      if (!hit) continue;
      ep = hit.id;
    } else {
      ep = targetEpisode(record);
    }
    const place = sceneLineLocation(file.text);
    const slot = slots.get(ep) ?? new Map<number, Shot>();
    slots.set(ep, slot);
    for (const s of parsed.shots) {
      if (place && blank(s.location)) s.location = place;
      const earlier = slot.get(s.index);
      if (!earlier) slot.set(s.index, s);
      else for (const k of OUTPUT_FIELDS) if (!blank(s[k])) earlier[k] = s[k];
    }
  }

  const sameEp = (s: Shot, ep: string): boolean => episodeOfShot(record, s) === ep;
  for (const [ep, slot] of slots) {
    const removed = new Map<number, Shot>();
    record.shots = record.shots.filter((s) => {
      if (!sameEp(s, ep) || hasMedia(s)) return true;
      removed.set(numberOf(s), s);
      return false;
    });
    for (const n of [...slot.keys()].sort((a, b) => a - b)) {
      const parsed = slot.get(n)!;
      const kept = record.shots.find((s) => sameEp(s, ep) && numberOf(s) === n);
      const target = kept ?? removed.get(n);
      if (target) {
        for (const k of OUTPUT_FIELDS) if (!blank(parsed[k])) target[k] = parsed[k];
        if (!kept) record.shots.push(target);
        continue;
      }
      const shot: Shot = { ...parsed, epIndex: n, index: n };
      if (ep) shot.episodeId = ep;
      record.shots.push(shot);
    }
  }
  // Replacing drops the shots without media of episodes no file spoke for; outputs
  // without any shot replace nothing, so an empty folder never wipes a storyboard.
  if (replaceAll && slots.size > 0) {
    record.shots = record.shots.filter((s) => hasMedia(s) || slots.has(episodeOfShot(record, s)));
  }
  renumberShots(record);
  return ordered.length;
}

/** The first non-empty line of a text without heading marks or one list mark, at most 40 characters. */
export function outputBriefOf(text: string): string {
  const line = (text.split('\n').find((l) => l.trim() !== '') ?? '').trim().replace(/^#+\s*/u, '').replace(/^[-*>]\s*/u, '').trim();
  const chars = Array.from(line);
  return chars.length > 40 ? `${chars.slice(0, 40).join('')}…` : line;
}
