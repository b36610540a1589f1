// The fixed folder layout of a work's text products: the step folders each
// product line allows under "outputs", the name cleaning shared by work names,
// steps and files, and how a step the model names maps onto a folder.
// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[<>:"/\\|?*\u0000-\u001f\u007f]/g;

export const STEP_FOLDERS: Readonly<Record<'palvo' | 'comic' | 'ecom', readonly string[]>> = {
  palvo: [
    '01_策划部/01_立项',
    '02_编辑部/00_原文',
    '02_编辑部/02_分集规划',
    '02_编辑部/03_章节正文',
    '02_编辑部/04_剧本',
    '04_视觉部/01_共用资产',
    '04_视觉部/02_漫剧制作/01_分镜规划',
    '04_视觉部/02_漫剧制作/02_图片提示词',
    '04_视觉部/02_漫剧制作/03_视频提示词',
  ],
  comic: ['01_策划部/01_立项', '02_编辑部/00_原文', '04_视觉部/01_共用资产', '04_视觉部/03_漫画制作/02_页面提示词'],
  ecom: [
    '01_策划部/01_立项',
    '02_编辑部/00_原文',
    '06_广告部/01_Brief',
    '06_广告部/02_广告脚本',
    '06_广告部/03_商品资产',
    '06_广告部/04_广告分镜',
    '06_广告部/05_视频提示词',
  ],
};

export const ALL_STEP_FOLDERS: readonly string[] = [...new Set([...STEP_FOLDERS.palvo, ...STEP_FOLDERS.comic, ...STEP_FOLDERS.ecom])];

/** A name cleaned for the file system: forbidden and control characters out, blanks single, at most `max` code points. */
export function cleanName(name: unknown, max: number): string {
  const t = String(name ?? '')
    .replace(FORBIDDEN, '')
    .replace(/\s+/g, ' ')
    .trim();
  return Array.from(t).slice(0, max).join('').trim();
}

export const cleanWorkName = (name: unknown): string => cleanName(name, 80) || '未命名作品';

/** A step as a relative folder: each segment cleaned, "." and ".." segments dropped (they would leave the work). */
export function cleanStepPath(step: unknown): string {
  const segs = String(step ?? '')
    .replace(/\\/g, '/')
    .split('/')
    .map((s) => cleanName(s, 80))
    .filter((s) => s !== '' && s !== '.' && s !== '..');
  return segs.join('/') || 'outputs';
}

/** A name's key: no leading number and separator, no white space, lower case. */
export const stepKey = (name: string): string =>
  name
    .replace(/^\d+[\s._\-、)）]*/, '')
    .replace(/\s+/g, '')
    .toLowerCase();

const lastKey = (folder: string): string => stepKey(folder.split('/').pop() ?? '');

/** The folder under "outputs" a step lands in: an allowed folder when one matches, else the cleaned step. */
export function resolveStepFolder(step: unknown, allowed: readonly string[]): { folder: string; mapped: boolean } {
  const cleaned = cleanStepPath(step);
  const key = stepKey(cleaned);
  const hit = (folder: string) => ({ folder, mapped: folder !== cleaned });
  const whole = allowed.find((f) => stepKey(f) === key);
  if (whole) return hit(whole);
  const byLast = allowed.filter((f) => lastKey(f) === key);
  if (byLast.length === 1) return hit(byLast[0]!);
  const raw = String(step ?? '');
  if (/剧本/.test(raw) && /评审|审核|审计/.test(raw)) {
    const audit = allowed.find((f) => lastKey(f) === '剧本审计');
    if (audit) return hit(audit);
  }
  if (key) {
    const near = allowed.filter((f) => stepKey(f).includes(key) || key.includes(stepKey(f)));
    if (near.length === 1) return hit(near[0]!);
    if (near.length > 1) {
      const same = near.filter((f) => lastKey(f) === key);
      if (same.length === 1) return hit(same[0]!);
      if (!/审核|审计|评审/.test(raw)) {
        const plain = near.filter((f) => !f.split('/').some((s) => stepKey(s) === '审核部'));
        if (plain.length === 1) return hit(plain[0]!);
      }
    }
  }
  return { folder: cleaned, mapped: false };
}
