// Column headers and field labels of imported storyboards: normalisation,
// the header dictionary, the smaller label table of the text layouts, and
// the labels that end a multi-line video prompt.
import { stripBom } from '@/shell/text/bom';

export type ShotField =
  | 'index'
  | 'gridPrompt'
  | 'content'
  | 'duration'
  | 'shotType'
  | 'cameraMovement'
  | 'voiceSuggestions'
  | 'scriptContent'
  | 'description'
  | 'coreLock'
  | 'tailFrameDescription'
  | 'characters'
  | 'sceneProps'
  | 'location';

/** Display names of the fields, used in warnings. */
export const FIELD_NAMES: Record<ShotField, string> = {
  index: '镜号',
  gridPrompt: '分镜图提示词',
  content: '视频提示词',
  duration: '时长',
  shotType: '景别',
  cameraMovement: '运镜',
  voiceSuggestions: '声音建议',
  scriptContent: '剧本',
  description: '镜头任务',
  coreLock: '强锁',
  tailFrameDescription: '尾帧',
  characters: '角色',
  sceneProps: '道具',
  location: '场景',
};

const STRIP = /[\s*_`~:：（）()【】[\]「」『』"'·・/\\|,，.。;；-]/g;

/** Drops a byte-order mark, blanks, markup, colons, brackets, quotes and separators; lower case. */
export function normalizeHeader(text: string): string {
  return stripBom(String(text ?? '')).replace(STRIP, '').toLowerCase();
}

const DICTIONARY_ROWS: [ShotField, string[]][] = [
  ['index', ['镜号', '分镜号', '镜头号', '序号', '编号', 'no', 'number', 'shot', 'shotno']],
  ['gridPrompt', ['画面', '分镜图', '分镜图提示词', '图片提示词', '图像提示词', '宫格提示词', '宫格图提示词', '画面描述', '首帧', '首帧描述', 'imageprompt', 'gridprompt']],
  ['content', ['视频提示词', '视频描述', '视频内容', '视频', '动态提示词', '运镜描述', '镜头描述', '提示词', 'prompt', 'content', 'videoprompt']],
  ['duration', ['时长', '秒数', '时间', '时长秒', 'duration', 'seconds', 'sec']],
  ['shotType', ['景别', 'shottype']],
  ['cameraMovement', ['运镜', '镜头运动', '摄像机运动', 'cameramovement']],
  ['voiceSuggestions', ['台词', '对白', '声音', '配音', '音频', '旁白', '音效', 'dialogue', 'voice']],
  ['scriptContent', ['剧本', '原文', '剧本片段', '文案', 'script']],
  ['description', ['镜头任务', '说明', '描述', '内容说明', 'description', 'note']],
  ['coreLock', ['强锁', '锁定', '不可变', 'corelock']],
  ['tailFrameDescription', ['尾帧', '尾帧描述', '尾帧画面', 'tailframe']],
  ['characters', ['角色', '出场角色', '人物', '角色名', 'characters']],
  ['sceneProps', ['道具', '场景道具', '手持道具', 'props']],
  ['location', ['场景', '地点', '场所', 'location', 'scene']],
];

const LABEL_ROWS: [ShotField, string[]][] = [
  ['index', ['镜号', '分镜号', '镜头号']],
  ['gridPrompt', ['画面', '分镜图', '分镜图提示词', '图片提示词', '宫格提示词', '画面描述']],
  ['content', ['视频提示词', '视频描述', '视频内容', '动态提示词', '运镜描述', '提示词']],
  ['duration', ['时长', '秒数']],
  ['shotType', ['景别']],
  ['cameraMovement', ['运镜', '镜头运动']],
  ['voiceSuggestions', ['台词', '对白', '声音', '配音', '旁白']],
  ['scriptContent', ['剧本', '原文']],
  ['description', ['镜头任务', '说明']],
  ['coreLock', ['强锁', '锁定']],
  ['tailFrameDescription', ['尾帧', '尾帧描述']],
  ['characters', ['角色', '出场角色', '人物']],
  ['sceneProps', ['道具', '场景道具']],
  ['location', ['场景', '地点']],
];

const toMap = (rows: [ShotField, string[]][]): Map<string, ShotField> => {
  const map = new Map<string, ShotField>();
  for (const [field, words] of rows) for (const w of words) map.set(normalizeHeader(w), field);
  return map;
};

const DICTIONARY = toMap(DICTIONARY_ROWS);
const LABELS = toMap(LABEL_ROWS);
// Longest keys first, so the containment rule picks the most specific one.
const CONTAINMENT_KEYS = [...DICTIONARY.keys()].filter((k) => k.length >= 2).sort((a, b) => b.length - a.length);

/** Labels that end a multi-line video prompt. */
export const PROMPT_END_LABELS = new Set(
  [
    '时长', '秒数', '时间', 'duration', 'seconds', 'sec', '分镜图提示词', '图片提示词', '图像提示词', '宫格提示词', '宫格图提示词',
    '画面', '分镜图', '首帧', '首帧描述', 'imageprompt', 'gridprompt', '视频提示词', '视频描述', '视频内容', '视频', '提示词',
    'videoprompt', 'content', 'prompt',
  ].map(normalizeHeader),
);

/** The field a header names: label table (text layouts), then the dictionary, then the longest contained key. */
export function matchHeader(header: string, textLayout = false): ShotField | null {
  const key = normalizeHeader(header);
  if (!key) return null;
  if (textLayout) {
    const label = LABELS.get(key);
    if (label) return label;
  }
  const exact = DICTIONARY.get(key);
  if (exact) return exact;
  for (const k of CONTAINMENT_KEYS) {
    if (key.includes(k) || (key.length >= 2 && k.includes(key))) return DICTIONARY.get(k)!;
  }
  return null;
}

/**
 * The line label that spoken words of a column or label keep in the video
 * prompt: "旁白" for narration, "台词" for dialogue (台词, 对白, dialogue);
 * null for every other header, sound notes included.
 */
export function dialogueLabel(header: string): '台词' | '旁白' | null {
  const key = normalizeHeader(header);
  if (matchHeader(header, true) !== 'voiceSuggestions') return null;
  if (key.includes('旁白')) return '旁白';
  return key.includes('台词') || key.includes('对白') || key.includes('dialogue') ? '台词' : null;
}
