// A guess at what kind of source text the user pasted: a storyboard, a
// script (scene headings and dialogue) or prose.

const EXCLUDED_HEADING = /^#*\s*\d*[.、]?\s*(?:结尾钩子|开场钩子|结尾|钩子|本集小结|小结|人物小传|出场人物|出场角色|备注|说明|附注)\s*[：:]?\s*$/u;
const NUMBERED_HEADING = /^#*\s*\d+(?:[-–—.]\d+)*\s+\S/u;
const SCENE_MARK = /^#*\s*(?:第[0-9零一二三四五六七八九十百]+场|场景\s*\d+|scene\s*\d+|INT\b|EXT\b|内景|外景)/iu;

export function isSceneHeading(line: string): boolean {
  const t = line.trim();
  if (!t || EXCLUDED_HEADING.test(t)) return false;
  return NUMBERED_HEADING.test(t) || SCENE_MARK.test(t);
}

const ACTION = /^[△▲▷▶◁◀◇◆]/u;
const DIALOGUE = /^[^【\[（(：:][^：:]{0,15}(?:[（(][^）)]{0,12}[）)])?[：:]/u;

export function guessSourceKind(text: string): 'novel' | 'script' | 'storyboard' {
  const lines = String(text ?? '')
    .split(/\r?\n/u)
    .map((l) => l.trim())
    .filter((l) => l);
  if (lines.length < 3) return 'novel';
  if (lines.filter((l) => /^[【[]\s*镜\s*\d/u.test(l)).length >= 2) return 'storyboard';
  const headings = lines.filter(isSceneHeading).length;
  const spoken = lines.filter((l) => !isSceneHeading(l) && (ACTION.test(l) || DIALOGUE.test(l))).length;
  return headings >= 1 && spoken / Math.max(1, lines.length - headings) >= 0.5 ? 'script' : 'novel';
}
