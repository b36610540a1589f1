// The field reader of video and 镜头 blocks: labelled lines of a block fill
// the shot's empty fields; the prompts fall back to the whole block.
import type { Shot } from '@/records/projectRecord';
import { COLON, charactersOf, durationIn, fillEmpty, isBlank, splitBeats, withoutRuleLines } from './text';

const FIELD_STARTS = [
  '宫格提示词', '视频提示词', '出场人物', '出场角色', '景别', '强锁', '首帧', '尾帧', '本镜尾帧', '人物空间站位',
  '人物站位', '动作节拍', '视觉基调', '剧本片段', '镜头任务', '主体构图',
];
const STOP_LINE = new RegExp(`^[ \\t]*(?:(?:${FIELD_STARTS.join('|')})[ \\t]*${COLON}|#{1,6}[ \\t]|【)`, 'u');

const LINE_LABEL = /^[ \t]*([^：:\n]{1,16}?)[ \t]*[：:][ \t]*(.*)$/u;

export class BlockFields {
  private readonly lines: string[];
  /** The first line of each label, found in one pass over the block. */
  private readonly firstLine = new Map<string, number>();

  constructor(body: string) {
    this.lines = body.split('\n');
    this.lines.forEach((line, i) => {
      const m = LINE_LABEL.exec(line);
      if (m && !this.firstLine.has(m[1]!)) this.firstLine.set(m[1]!, i);
    });
  }

  private find(names: string[]): { at: number; rest: string } | null {
    let at = -1;
    for (const name of names) {
      const i = this.firstLine.get(name);
      if (i !== undefined && (at < 0 || i < at)) at = i;
    }
    if (at < 0) return null;
    return { at, rest: LINE_LABEL.exec(this.lines[at]!)![2]! };
  }

  /** The value on the first line "name：value". */
  single(...names: string[]): string {
    return this.find(names)?.rest.trim() ?? '';
  }

  /** The value after "name：" up to the next field label, heading or "【". */
  multi(...names: string[]): string {
    const hit = this.find(names);
    if (!hit) return '';
    const out = [hit.rest];
    for (let i = hit.at + 1; i < this.lines.length; i++) {
      const line = this.lines[i]!;
      if (STOP_LINE.test(line)) break;
      out.push(line);
    }
    return withoutRuleLines(out.join('\n'), true).trim();
  }
}

/** Applies a block's label and body to the shot. */
export function readBlockFields(shot: Shot, label: string, body: string): void {
  const f = new BlockFields(body);
  fillEmpty(shot, 'duration', durationIn(label));

  const scene = f.single('场景');
  if (scene) {
    const parts = scene.split(/[｜|]/u).map((p) => p.trim()).filter((p) => p);
    const numbered = (p: string): boolean => /^[\d-]+$/u.test(p);
    if (parts.length && numbered(parts[0]!)) fillEmpty(shot, 'sceneNumber', parts[0]);
    const last = parts[parts.length - 1];
    if (last && !numbered(last)) fillEmpty(shot, 'location', last);
  }

  const characters = charactersOf(body);
  if (characters.length) shot.characters = characters;

  const framing = f.single('景别/运镜', '景别／运镜');
  if (framing) {
    const [type, ...move] = framing.split(/[/／]/u);
    fillEmpty(shot, 'shotType', (type ?? '').trim());
    fillEmpty(shot, 'cameraMovement', move.join('/').trim());
  }

  fillEmpty(shot, 'coreLock', f.single('强锁'));
  fillEmpty(shot, 'firstFrame', f.single('首帧'));
  fillEmpty(shot, 'spatialBlocking', f.single('人物空间站位', '人物站位'));
  fillEmpty(shot, 'beatBlueprint', splitBeats(f.multi('动作节拍')));
  fillEmpty(shot, 'visualTone', f.single('视觉基调'));
  fillEmpty(shot, 'scriptContent', f.single('剧本片段', '剧本'));
  fillEmpty(shot, 'description', f.single('镜头任务'));
  const props = f.single('道具');
  if (props) {
    const list = props
      .split(/[｜|、,，]/u)
      .map((p) => p.trim().replace(/^(?:场景|手持|特效元素|特效)[ \t]*[：:]?/u, '').trim())
      .filter((p) => p)
      .slice(0, 8);
    fillEmpty(shot, 'sceneProps', list);
  }
  fillEmpty(shot, 'tailFrameDescription', f.single('尾帧', '本镜尾帧'));

  if (isBlank(shot.content)) {
    shot.content = f.multi('视频提示词') || withoutRuleLines(body, true).trim();
  }
  if (isBlank(shot.gridPrompt)) {
    const joined = [f.single('首帧'), f.single('视觉基调'), f.single('主体构图')].filter((x) => x).join('。');
    shot.gridPrompt = f.multi('宫格提示词') || joined || shot.content;
  }
}
