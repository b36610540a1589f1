// The recognisers that find shots: JSON blocks, storyboard-image blocks,
// video blocks, simple shot headers, 镜头 blocks and locations. Each scans
// the text once with a global pattern; block ends come from position lists,
// so no pattern backtracks over the rest of the text.
import { emptyAsset, emptyShot, type Asset, type Shot } from '@/records/projectRecord';
import { readBlockFields } from './fieldReader';
import {
  SEP,
  charactersByRoleLine,
  charactersOf,
  durationIn,
  fillEmpty,
  isBlank,
  lineField,
  nextIndexAfter,
  nextPosition,
  positionsOf,
  splitBeats,
  withoutRuleLines,
} from './text';

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

export class ShotMap {
  readonly byNumber = new Map<number, Shot>();
  private readonly template = emptyShot(0, 'import');
  private pool = new Uint8Array(0);
  private at = 0;

  /** An 8-character id like `shortId`'s, drawn from one buffer of random bytes per few hundred shots. */
  private nextId(): string {
    let out = '';
    while (out.length < 8) {
      if (this.at >= this.pool.length) {
        this.pool = globalThis.crypto.getRandomValues(new Uint8Array(4096));
        this.at = 0;
      }
      const b = this.pool[this.at++]!;
      // 252 is the largest multiple of 36 below 256: larger bytes would bias the draw.
      if (b < 252) out += ID_ALPHABET[b % 36];
    }
    return out;
  }

  get(n: number): Shot {
    let shot = this.byNumber.get(n);
    if (!shot) {
      shot = { ...this.template, id: this.nextId(), index: n, characters: [], sceneProps: [], videoRefKeys: [] };
      this.byNumber.set(n, shot);
    }
    return shot;
  }

  get size(): number {
    return this.byNumber.size;
  }
}

const IMAGE_HEADER = new RegExp(`【[ \\t]*(?:宫格出图|分镜)[ \\t]*${SEP}[ \\t]*镜[ \\t]*(\\d+)[ \\t]*】`, 'gu');
// Labels stop at the next "【", so a line of unclosed headers is scanned once.
const VIDEO_HEADER = new RegExp(`【[ \\t]*镜[ \\t]*(\\d+)[ \\t]*${SEP}[ \\t]*([^】【\\n]*)】`, 'gu');
const SEVEN_BARS = /\n═{7}/gu;

/** The positions the shot recognisers share, found once per text. */
export class ShotIndex {
  readonly image: RegExpMatchArray[];
  readonly video: RegExpMatchArray[];
  readonly imageAt: number[];
  readonly videoAt: number[];
  readonly barsAt: number[];

  constructor(readonly text: string) {
    this.image = [...text.matchAll(IMAGE_HEADER)];
    this.video = [...text.matchAll(VIDEO_HEADER)];
    this.imageAt = this.image.map((m) => m.index!);
    this.videoAt = this.video.map((m) => m.index!);
    this.barsAt = positionsOf(text, SEVEN_BARS);
  }

  /** The nearest of the listed positions at or after `from`. */
  endFrom(from: number, ...lists: number[][]): number {
    let end = this.text.length;
    for (const list of lists) end = Math.min(end, nextPosition(list, from, end));
    return end;
  }
}

// ---- 1. JSON blocks ----

const FENCE = /```(?:json)?[ \t]*\n?([\s\S]*?)```/gu;

function jsonSources(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(FENCE)) {
    const body = m[1]!.trim();
    if (body.startsWith('[') || body.startsWith('{')) out.push(body);
  }
  const whole = text.trim();
  if (out.length === 0 && (whole.startsWith('[') || whole.startsWith('{'))) out.push(whole);
  return out;
}

const has = (o: Record<string, unknown>, k: string): boolean => o[k] !== undefined && o[k] !== null;
const asText = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const asList = (v: unknown): string[] => (Array.isArray(v) ? v.map(asText).map((s) => s.trim()).filter((s) => s) : []);

function assetTypeOf(v: unknown): string {
  const t = asText(v).trim().toLowerCase();
  if (t === 'scene' || t === '场景') return 'scene';
  if (t === 'prop' || t === '道具' || t === '特效') return 'prop';
  if (t === 'character' || t === '角色' || t === '人物') return 'character';
  return '';
}

export function readJsonBlocks(text: string, shots: ShotMap, assets: Asset[]): void {
  for (const source of jsonSources(text)) {
    let value: unknown;
    try {
      value = JSON.parse(source);
    } catch {
      continue;
    }
    const list = Array.isArray(value) ? value : [value];
    for (const item of list) {
      if (typeof item !== 'object' || item === null || Array.isArray(item)) continue;
      const o = item as Record<string, unknown>;
      const numberOf = (): number => {
        const n = Number(o.index);
        return has(o, 'index') && Number.isInteger(n) && n > 0 ? n : shots.size + 1;
      };
      if (has(o, 'content') && (has(o, 'index') || has(o, 'duration'))) {
        const shot = shots.get(numberOf());
        shot.content = asText(o.content);
        if (has(o, 'duration')) shot.duration = asText(o.duration);
        if (has(o, 'tailFrameDescription')) shot.tailFrameDescription = asText(o.tailFrameDescription);
        const chars = asList(o.characters);
        if (chars.length) shot.characters = chars;
        else {
          const fromContent = charactersByRoleLine(shot.content);
          if (fromContent.length) shot.characters = fromContent;
        }
        if (Array.isArray(o.sceneProps)) shot.sceneProps = asList(o.sceneProps);
        if (has(o, 'location')) shot.location = asText(o.location);
      } else if (['shotType', 'coreLock', 'cameraMovement', 'shotByShot', 'characters'].some((k) => has(o, k))) {
        const shot = shots.get(numberOf());
        for (const k of ['duration', 'shotType', 'cameraMovement', 'coreLock', 'scriptContent', 'sceneNumber', 'location']) {
          if (has(o, k)) shot[k] = asText(o[k]);
        }
        const chars = asList(o.characters);
        if (chars.length) shot.characters = chars;
        if (Array.isArray(o.sceneProps)) shot.sceneProps = asList(o.sceneProps);
        if (Array.isArray(o.handProps)) shot.sceneProps = [...shot.sceneProps, ...asList(o.handProps)];
        if (isBlank(shot.content)) {
          const byShot = Array.isArray(o.shotByShot) ? asList(o.shotByShot) : asText(o.shotByShot) ? [asText(o.shotByShot)] : [];
          const lines = [
            shot.coreLock && `强锁：${shot.coreLock}`,
            shot.sceneNumber && `场景 ${shot.sceneNumber}`,
            shot.location && `地点：${shot.location}`,
            shot.characters.length ? `出场人物：${shot.characters.join('、')}` : '',
            shot.scriptContent && `剧本：${shot.scriptContent}`,
            byShot.length ? ['分秒运镜：', ...byShot].join('\n') : '',
            has(o, 'description') && asText(o.description) ? `镜头任务：${asText(o.description)}` : '',
          ];
          shot.content = lines.filter((l) => l).join('\n');
        }
      } else if (has(o, 'name') && ['imagePrompt', '图片提示词', 'prompt'].some((k) => has(o, k))) {
        const type = assetTypeOf(o.type);
        const name = asText(o.name).trim();
        if (!type || !name) continue;
        const prompt = asText(o.imagePrompt ?? o['图片提示词'] ?? o.prompt);
        assets.push(emptyAsset(type, name, asText(o.role ?? o['定位']), prompt));
      }
    }
  }
}

// ---- 2. storyboard-image blocks ----

const TAIL_GROUP = /〔本组尾帧〕[ \t]*[：:]?[ \t]*([^\n]*)/u;
const SCRIPT = /〔剧本〕[ \t]*[：:]?/u;

export function readImageBlocks(ix: ShotIndex, shots: ShotMap): void {
  for (const m of ix.image) {
    const start = m.index! + m[0].length;
    const end = ix.endFrom(start, ix.imageAt, ix.videoAt, ix.barsAt);
    const block = ix.text.slice(start, end);
    const tail = TAIL_GROUP.exec(block);
    const script = SCRIPT.exec(block);
    let cut = block.length;
    if (tail) cut = Math.min(cut, tail.index);
    if (script) cut = Math.min(cut, script.index);
    const prompt = withoutRuleLines(block.slice(0, cut)).trim();
    if (!prompt) continue;
    const shot = shots.get(Number(m[1]));
    shot.gridPrompt = prompt;
    if (tail) fillEmpty(shot, 'tailFrameDescription', tail[1]!.trim());
    if (script) {
      const from = script.index + script[0].length;
      const to = tail && tail.index > script.index ? tail.index : block.length;
      fillEmpty(shot, 'scriptContent', block.slice(from, to).trim());
    }
    if (shot.characters.length === 0) {
      const names = charactersOf(prompt);
      shot.characters = names.length ? names : charactersByRoleLine(prompt);
    }
  }
}

// ---- 3. video blocks ----

const TAIL_SHOT = /〔本镜尾帧〕[ \t]*[：:]?[ \t]*([^\n]*)/u;

export function readVideoBlocks(ix: ShotIndex, shots: ShotMap): void {
  for (const m of ix.video) {
    const start = m.index! + m[0].length;
    const end = ix.endFrom(start, ix.videoAt, ix.imageAt, ix.barsAt);
    let block = ix.text.slice(start, end);
    const tail = TAIL_SHOT.exec(block);
    if (tail) block = block.slice(0, tail.index);
    if (!withoutRuleLines(block).trim()) continue;
    const shot = shots.get(Number(m[1]));
    readBlockFields(shot, m[2]!, block);
    if (tail) fillEmpty(shot, 'tailFrameDescription', tail[1]!.trim());
  }
}

// ---- 4. simple shot headers ----

const SIMPLE_HEADER = /【[ \t]*镜[ \t]*(\d+)[ \t]*】/gu;
const SIMPLE_END = /^[ \t]*[━─]{3,}[ \t]*$|═══/gmu;
const SHOT_SIZE = new RegExp(`(超广角|广角|中近景|中景|近景|大特写|特写)[ \\t]*${SEP}[ \\t]*([^｜|\\n]*)`, 'u');

export function readSimpleHeaders(text: string, shots: ShotMap): void {
  const headers = [...text.matchAll(SIMPLE_HEADER)];
  const headerAt = headers.map((m) => m.index!);
  const endsAt = positionsOf(text, SIMPLE_END);
  for (const m of headers) {
    const start = m.index! + m[0].length;
    const end = Math.min(nextPosition(headerAt, start, text.length), nextPosition(endsAt, start, text.length));
    const block = text.slice(start, end);
    const nl = block.indexOf('\n');
    const header = nl < 0 ? block : block.slice(0, nl);
    const body = nl < 0 ? '' : block.slice(nl + 1);
    const shot = shots.get(Number(m[1]));

    fillEmpty(shot, 'duration', durationIn(header.replace(/\s+/gu, '')));
    const size = SHOT_SIZE.exec(header);
    if (size) {
      fillEmpty(shot, 'shotType', size[1]);
      fillEmpty(shot, 'cameraMovement', size[2]!.trim());
    }
    const scene = /场景[ \t]*([\d-]+)/u.exec(header);
    if (scene) fillEmpty(shot, 'sceneNumber', scene[1]);

    const chars = charactersOf(body);
    if (chars.length) shot.characters = chars;
    const set = (key: string, labels: string[]): void => {
      const v = lineField(body, labels);
      if (v) shot[key] = v;
    };
    set('coreLock', ['强锁']);
    set('scriptContent', ['剧本']);
    set('description', ['镜头任务', '任务']);
    set('firstFrame', ['首帧']);
    set('spatialBlocking', ['人物空间站位', '人物站位']);
    const beats = lineField(body, ['动作节拍']);
    if (beats) shot.beatBlueprint = splitBeats(beats);
    set('visualTone', ['视觉基调', '基调']);

    if (isBlank(shot.content)) {
      const s = shot as Record<string, unknown>;
      const place = [shot.sceneNumber, shot.location].filter((x) => x).join(' ');
      shot.content = [
        shot.coreLock && `强锁：${shot.coreLock}`,
        place && `场景 ${place}`,
        shot.characters.length ? `出场：${shot.characters.join('、')}` : '',
        s.firstFrame ? `首帧：${String(s.firstFrame)}` : '',
        shot.scriptContent && `剧本：${shot.scriptContent}`,
        s.visualTone ? `基调：${String(s.visualTone)}` : '',
        s.description ? `镜头任务：${String(s.description)}` : '',
      ]
        .filter((l) => l)
        .join('\n');
    }
  }
}

// ---- 5. 镜头 blocks ----

const LENS_HEADER = new RegExp(`^[ \\t]*【[ \\t]*镜头[ \\t]*(\\d+)[ \\t]*(?:${SEP}[ \\t]*([^】【\\n]*))?】`, 'gmu');

export function readLensBlocks(ix: ShotIndex, shots: ShotMap): void {
  const headers = [...ix.text.matchAll(LENS_HEADER)];
  const at = headers.map((m) => m.index!);
  for (const m of headers) {
    const start = m.index! + m[0].length;
    const end = ix.endFrom(start, at, ix.barsAt);
    readBlockFields(shots.get(Number(m[1])), m[2] ?? '', ix.text.slice(start, end));
  }
}

// ---- 6. locations ----

const GRID_PLACE = new RegExp(`宫格[ \\t]*#?[ \\t]*\\d+[ \\t]*[（(][ \\t]*[\\d-]+[ \\t]*([^\\d\\s·•・\\-－）)][^·•・\\-－\\n）)]*)`, 'gu');
const SCENE_LOCK = /【场景(?:锁定)?】[ \t]*[：:]?[ \t]*([^｜|\n（(]+)/u;

export function readLocations(ix: ShotIndex, shots: ShotMap): void {
  for (const m of ix.text.matchAll(GRID_PLACE)) {
    const place = m[1]!.trim();
    const i = nextIndexAfter(ix.imageAt, m.index!);
    if (!place || i < 0) continue;
    const n = Number(ix.image[i]![1]);
    const shot = shots.byNumber.get(n);
    if (shot) fillEmpty(shot, 'location', place);
  }
  const lock = SCENE_LOCK.exec(ix.text);
  const place = lock?.[1]!.trim();
  if (place) for (const shot of shots.byNumber.values()) fillEmpty(shot, 'location', place);
}
