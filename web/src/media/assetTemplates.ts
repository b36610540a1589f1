// Asset-image templates: the built-in list, the templates of the QV folder
// "_资产模版" (they replace the built-in list once loaded), the user's own
// templates, the variables a template may use and the rendering of one
// template for one asset. Also the prompt affixes and the grid layout a
// shot's prompt asks for.
import { errorText, invoke } from '@/host';
import { styleTextLine } from '@/media/styles/inject';
import type { Asset } from '@/records/projectRecord';
import { isDerivedAsset, variantBaseName, variantLabelOf } from '@/works/parse/variants';

export type AssetType = 'character' | 'scene' | 'prop';
export const ASSET_TYPES: readonly AssetType[] = ['character', 'scene', 'prop'];
export const OUTPUT_TARGET = 'asset_image_prompt';
export const PACK_FOLDER = '_资产模版';

export interface AssetImageTemplate {
  id: string;
  name: string;
  description: string;
  assetTypes: AssetType[];
  outputTarget: typeof OUTPUT_TARGET;
  builtin: boolean;
  path?: string;
  takesGlobalStyle?: boolean;
  wideLayout?: boolean;
  promptTemplate?: string;
}

export interface PackTemplateSkip {
  file: string;
  why: string;
}

function builtin(
  id: string,
  name: string,
  type: AssetType,
  file: string,
  takesGlobalStyle: boolean,
  wideLayout: boolean,
  description: string,
): AssetImageTemplate {
  return {
    id,
    name,
    description,
    assetTypes: [type],
    outputTarget: OUTPUT_TARGET,
    builtin: true,
    path: PACK_FOLDER + '/' + file,
    takesGlobalStyle,
    wideLayout,
  };
}

export const BUILTIN_TEMPLATES: readonly AssetImageTemplate[] = Object.freeze([
  builtin('character-turnaround', '四视图角色生成', 'character', '角色-四视图设定表.md', true, true,
    '一张头像特写（唯一保留面部的视图）加正面、侧面、背面三个全身视图：正面与侧面在颈部截断不画头，背面只露发型；作为角色一致性的锚点。'),
  builtin('character-turnaround-half-lineart', '四视图角色（面部半线稿）', 'character', '角色-四视图角色（半线稿·面部）.md', true, true,
    '与四视图角色相同的版式，头部画成左右镜像的两半：一半线稿、一半完成稿。'),
  builtin('character-turnaround-green-mask', '四视图角色（真人绿幕遮挡）', 'character', '角色-四视图角色（真人绿幕遮挡）.md', true, true,
    '与四视图角色相同的版式，面部盖一层半透明绿色占位遮罩，也可作后期换脸的参照。'),
  builtin('character-live-action-blur-sheet', '真人转面五视图（面部模糊）', 'character', '角色-四视图角色（真人转面五视图）.md', false, true,
    '右侧三个全身转面、左上两个半身视图的真人色彩档案，面部做模糊处理。'),
  builtin('character-fullbody-portrait', '单人全身立绘', 'character', '角色-单人全身立绘.md', true, false,
    '单人全身站姿立绘，用于主视觉、封面和资产库预览。'),
  builtin('character-detail-sheet', '定妆图＋细节分解', 'character', '角色-定妆图＋细节分解.md', true, false,
    '一张主定妆图，旁边拆出面部、发型、手部、服装、鞋子与随身道具的细节。'),
  builtin('character-portrait', '角色头像特写', 'character', '角色-头像特写.md', true, false,
    '头部特写，用于头像与面部锚点。'),
  builtin('scene-concept', '场景环境图', 'scene', '场景-场景环境图.md', true, false,
    '完整的环境图，锁定空间拓扑与光线方向，供多个镜头复用；不画剧情瞬间，也不画单个物件。'),
  builtin('prop-design-sheet', '道具单图', 'prop', '道具-道具单图.md', true, false,
    '居中的单个道具图，锁定尺度与材质；不画环境，也不画角色手持。'),
  builtin('character-setting-sheet', '详细设定生成（设定板）', 'character', '角色-详细设定板.md', true, true,
    '新设计角色的设定板：左侧面部特写，中间三视图，右侧关键物件，下方细节格，左上角红色名牌，画风跟随前缀提示词。'),
]);

export const DEFAULT_TEMPLATE_IDS: Readonly<Record<AssetType, string>> = {
  character: 'character-turnaround',
  scene: 'scene-concept',
  prop: 'prop-design-sheet',
};

export const TEMPLATE_VARIABLES = [
  'asset_prompt',
  'asset_name',
  'asset_type',
  'style_prompt',
  'world_background',
  'aspect_ratio',
  'gender',
  'variant_label',
  'inheritance_rules',
] as const;

export const LEGACY_TEMPLATE_VARIABLES = [
  'age_range', 'identity', 'temperament', 'appearance', 'face', 'hair', 'body', 'costume', 'accessories',
  'scene_keywords', 'visual_keywords', 'negative_rules', 'material', 'lighting', 'story_function',
  'cultural_context', 'skin_tone', 'silhouette', 'signature_motif', 'color_signature', 'scale', 'condition',
  'continuity_rules',
] as const;

const VARIABLE = /\{([A-Za-z0-9_]+)\}/g;

export const TEMPLATE_FORMAT_GUIDE = [
  '# 资产出图模版格式说明（贴给 AI，让它把你的要求整理成这个格式）',
  '',
  '请按下面的规则，把「我的要求」整理成一份完整的出图提示词正文。只输出正文本身：不要解释，不要加代码块围栏。',
  '',
  '## 可用变量（这 9 个是全部，没有别的）',
  '',
  '- {asset_prompt}：资产自己的画面描述。必须出现，外貌、服装、材质等都靠它带进来。',
  '- {asset_name}：资产名称。',
  '- {asset_type}：资产类型（character / scene / prop）。',
  '- {style_prompt}：风格库里选中的全局画风词。',
  '- {world_background}：项目的题材与补充设定。',
  '- {aspect_ratio}：当前选择的画面比例。',
  '- {gender}：角色性别。',
  '- {variant_label}：变体资产的状态说明（如「受伤」「冬装」）。',
  '- {inheritance_rules}：变体资产对父资产的继承规则，软件自动生成。',
  '',
  '注意：旧版本里的 23 个历史变量名（如 {face}、{hair}、{costume}）保存时不会报错，但出图时永远是空的，所在的整行会被删掉。要写外貌，请交给 {asset_prompt}，或者直接写成固定文字。',
  '',
  '## 画风：二选一，别两个都要',
  '',
  '{style_prompt} 会插入风格库里选中的画风词。如果我的要求里已经写明了画风、媒介或质感，就不要再放 {style_prompt}，两种画风会互相打架；否则一般放在版式描述之后。拿不准时先问我。',
  '',
  '## 四条硬规则',
  '',
  '1. 只用上面 9 个变量名，写在半角花括号里；写错的名字会被静默清空。',
  '2. 正文里不要写画面比例（如「9:16 竖版」「16:9 横版」「固定竖屏」），比例交给 {aspect_ratio}；只描述排布方式（如「2×2 等大网格」「三个视图横向并排」），不写尺寸。',
  '3. 一行只有【标签】而没有文字、或者只剩空变量时，这一行会被删掉；【标签】行后面紧跟列表或正文时会保留，例如：',
  '   【常见坏图，逐条避免】',
  '   - 三个视图身高不一致',
  '4. 「字段名：」后面直接跟「。」的片段（如「性别：。」）会被删掉。',
  '',
  '## 我的要求',
  '',
  '（在这里写你想要的出图效果）',
  '',
].join('\n');

// ---- pack reading ----

export type PackReader = (args: { path: string; offset: number; maxChars: number }) => Promise<{
  content: string;
  truncated: boolean;
  nextOffset?: number | null;
  totalChars: number;
}>;

const qvReader: PackReader = (args) => invoke('qv_read_file', args);

const codePoints = (s: string): number => Array.from(s).length;

/** The whole text of a pack file, read page by page and checked for completeness. */
export async function readPackText(path: string, reader: PackReader = qvReader): Promise<string> {
  const p = String(path ?? '').trim();
  if (!p) throw new Error('提示词路径为空');
  let text = '';
  let offset = 0;
  let total = -1;
  for (let page = 1; ; page++) {
    const window = await reader({ path: p, offset, maxChars: 32_000 });
    if (page === 1) total = window.totalChars;
    text += window.content;
    if (!window.truncated) break;
    const next = typeof window.nextOffset === 'number' ? window.nextOffset : offset + codePoints(window.content);
    if (next <= offset) throw new Error(`模版没加载全，重开一次试试（分页在 ${offset} 处停止推进）`);
    if (page >= 21) throw new Error('模版没加载全，重开一次试试（分页超过 20 页）');
    offset = next;
  }
  const count = codePoints(text);
  if (count !== total) throw new Error(`模版没加载全，重开一次试试（读到 ${count} 字，应有 ${total} 字）`);
  return text;
}

const FRONT = /^\uFEFF?---[ \t]*\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/;

function unquote(v: string): string {
  const m = /^(["'])(.*)\1$/.exec(v.trim());
  return m ? m[2]! : v.trim();
}

/** The body without front matter and HTML comments, trimmed. */
export function stripTemplateText(text: string): string {
  return String(text ?? '').replace(FRONT, '').replace(/<!--[\s\S]*?-->/g, '').trim();
}

function parsePackTemplate(text: string): { id: string; name: string; description: string; assetTypes: AssetType[]; wideLayout?: boolean } | null {
  const m = FRONT.exec(text);
  if (!m) return null;
  const keys: Record<string, string> = {};
  for (const line of m[1]!.split(/\r?\n/)) {
    const kv = /^\s*([A-Za-z_]+)\s*:\s*(.*)$/.exec(line);
    if (kv) keys[kv[1]!.toLowerCase()] = kv[2]!;
  }
  const id = unquote(keys.id ?? '');
  const name = unquote(keys.name ?? '');
  const types = unquote(keys.assettypes ?? '')
    .replace(/^\[/, '')
    .replace(/\]$/, '')
    .split(',')
    .map((s) => unquote(s))
    .filter((s): s is AssetType => (ASSET_TYPES as readonly string[]).includes(s));
  if (!id || !name || types.length === 0) return null;
  const out: { id: string; name: string; description: string; assetTypes: AssetType[]; wideLayout?: boolean } = {
    id,
    name,
    description: unquote(keys.description ?? ''),
    assetTypes: [...new Set(types)],
  };
  const wide = unquote(keys.widelayout ?? '').toLowerCase();
  if (wide === 'true' || wide === 'false') out.wideLayout = wide === 'true';
  return out;
}

// ---- active list and bodies ----

let packList: AssetImageTemplate[] | null = null;
const bodies = new Map<string, string>();

/** Forgets the pack list and the cached bodies (tests). */
export function resetAssetTemplates(): void {
  packList = null;
  bodies.clear();
}

function activeList(): readonly AssetImageTemplate[] {
  return packList ?? BUILTIN_TEMPLATES;
}

/** Loads the templates of the pack folder; found ones replace the built-in list. */
export async function loadPackTemplates(reader: PackReader = qvReader): Promise<{ templates: AssetImageTemplate[]; skipped: PackTemplateSkip[] }> {
  const entries = await invoke('qv_list_dir', { path: PACK_FOLDER });
  const templates: AssetImageTemplate[] = [];
  const skipped: PackTemplateSkip[] = [];
  const loaded = new Map<string, string>();
  for (const entry of entries) {
    if (entry.is_dir || !/\.md$/i.test(entry.name)) continue;
    const path = PACK_FOLDER + '/' + entry.name;
    let text: string;
    try {
      text = await readPackText(path, reader);
    } catch (error) {
      skipped.push({ file: entry.name, why: '读不出来：' + errorText(error, { messageField: true }) });
      continue;
    }
    const meta = parsePackTemplate(text);
    if (!meta) {
      skipped.push({ file: entry.name, why: 'frontmatter 缺 id / name / assetTypes' });
      continue;
    }
    if (templates.some((t) => t.id === meta.id)) {
      skipped.push({ file: entry.name, why: 'id 与另一份重复：' + meta.id });
      continue;
    }
    const body = stripTemplateText(text);
    const t: AssetImageTemplate = {
      id: meta.id,
      name: meta.name,
      description: meta.description,
      assetTypes: meta.assetTypes,
      outputTarget: OUTPUT_TARGET,
      builtin: true,
      path,
      takesGlobalStyle: body.includes('{style_prompt}'),
    };
    if (meta.wideLayout !== undefined) t.wideLayout = meta.wideLayout;
    templates.push(t);
    loaded.set(path, body);
  }
  if (templates.length > 0) {
    packList = templates;
    for (const [p, b] of loaded) bodies.set(p, b);
  }
  return { templates, skipped };
}

/** Boot: loads the pack list once and reports what was left out. */
export async function bootAssetTemplates(): Promise<void> {
  try {
    const { skipped } = await loadPackTemplates();
    if (skipped.length) {
      console.warn('[assetTemplates] 这些资产出图模版没加载：' + skipped.map((s) => `${s.file}（${s.why}）`).join('；'));
    }
  } catch (error) {
    console.warn('[assetTemplates] 包内模版清单读取失败，已回落到内置清单：', error);
  }
}

function isUsable(t: Partial<AssetImageTemplate> | null | undefined): t is AssetImageTemplate {
  return !!t && typeof t.id === 'string' && !!t.id && typeof t.promptTemplate === 'string' && !!t.promptTemplate && Array.isArray(t.assetTypes) && t.assetTypes.length > 0;
}

/** The active list with the user templates put in. */
export function templateList(userTemplates: readonly Partial<AssetImageTemplate>[] = []): AssetImageTemplate[] {
  const byId = new Map<string, AssetImageTemplate>();
  for (const t of activeList()) byId.set(t.id, t);
  for (const u of userTemplates ?? []) {
    if (!isUsable(u)) continue;
    byId.set(u.id, { ...u, builtin: false, outputTarget: OUTPUT_TARGET });
  }
  return [...byId.values()];
}

const serves = (t: AssetImageTemplate, type: string): boolean =>
  t.outputTarget === OUTPUT_TARGET && (t.assetTypes as string[]).includes(type);

function typeOf(assetOrType: string | Pick<Asset, 'type'> | null | undefined): string {
  return typeof assetOrType === 'string' ? assetOrType : assetOrType?.type ?? 'character';
}

export function defaultTemplateId(type: string): string {
  return type === 'scene' ? DEFAULT_TEMPLATE_IDS.scene : type === 'prop' ? DEFAULT_TEMPLATE_IDS.prop : DEFAULT_TEMPLATE_IDS.character;
}

export function templateChoices(assetOrType: string | Pick<Asset, 'type'>, userTemplates: readonly Partial<AssetImageTemplate>[] = []): Array<{ v: string; t: string }> {
  const type = typeOf(assetOrType);
  return templateList(userTemplates)
    .filter((t) => serves(t, type))
    .map((t) => ({ v: t.id, t: t.takesGlobalStyle === false || (t.takesGlobalStyle === undefined && !takesStyle(t)) ? t.name + '（自带画风）' : t.name }));
}

function takesStyle(t: AssetImageTemplate): boolean {
  if (t.takesGlobalStyle !== undefined) return t.takesGlobalStyle;
  const body = t.promptTemplate ?? (t.path ? bodies.get(t.path) : undefined) ?? '';
  return body.includes('{style_prompt}');
}

export function pickTemplate(
  asset: Pick<Asset, 'type'> | string,
  userTemplates: readonly Partial<AssetImageTemplate>[] = [],
  templateId?: string | null,
): AssetImageTemplate {
  const type = typeOf(asset);
  const list = templateList(userTemplates);
  const candidates = list.filter((t) => serves(t, type));
  const wanted = templateId || defaultTemplateId(type);
  const hit = candidates.find((t) => t.id === wanted);
  if (hit) return hit;
  const used = candidates.find((t) => t.id === defaultTemplateId(type)) ?? candidates[0] ?? list[0]!;
  if (templateId) {
    console.warn(
      `[assetImageTemplates] 选中的出图模板「${wanted}」不存在，已回落到「${used.id}」。若这是自建模板，可能已被删除或未随请求传入模板列表。`,
    );
  }
  return used;
}

export async function templateBody(t: AssetImageTemplate, reader: PackReader = qvReader): Promise<string> {
  if (typeof t.promptTemplate === 'string' && t.promptTemplate.trim()) {
    return stripTemplateText(t.promptTemplate) || t.promptTemplate.trim();
  }
  const label = t.name || t.id;
  if (!t.path) throw new Error(`出图模版「${label}」没有正文来源（既无 promptTemplate 也无 path）`);
  const cached = bodies.get(t.path);
  if (cached !== undefined) return cached;
  const body = stripTemplateText(await readPackText(t.path, reader));
  if (!body) throw new Error(`出图模版「${label}」的正文是空的：${t.path}`);
  bodies.set(t.path, body);
  return body;
}

// ---- rendering ----

export interface RenderStyle {
  enabled?: boolean;
  prompt?: string;
  [key: string]: unknown;
}

export interface RenderOptions {
  aspectRatio?: string;
  worldBackground?: string;
  templates?: readonly Partial<AssetImageTemplate>[];
  templateId?: string | null;
  styleReferenceAttached?: boolean;
}

type RenderAsset = Partial<Asset> & { type?: string; name?: string };

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

function inheritanceRules(asset: RenderAsset): string {
  if (!isDerivedAsset(asset as Asset)) return '';
  const base = variantBaseName(asset as Asset);
  if (!base) return '';
  const label = variantLabelOf(asset as Asset) || '未填写';
  if (asset.type === 'scene') {
    return `【父资产继承】父场景：${base}。变化描述：${label}。保持空间拓扑、入口出口、尺度、主体材质与视觉锚点，只覆盖明确的时间、天气、季节或损坏状态。`;
  }
  if (asset.type === 'prop') {
    return `【父资产继承】父道具：${base}。变化描述：${label}。保持结构、尺度、基础材质、所有者来源与叙事功能，只覆盖明确的功能、归属、损坏或升级状态。`;
  }
  const body = /年龄|童年|少年|中年|老年|变老|增肌|消瘦|变形|体型|身高|身体变化/.test(variantLabelOf(asset as Asset))
    ? '变化描述已明确要求身体变化，允许身高或体型作合理变化，但必须保持身份可辨识度。'
    : '未明确要求身体变化，必须保持身高、体型和身体比例不变。';
  return `【父角色继承】父角色：${base}。变化描述：${label}。继承父角色五官、发型和身份特征。${body}`;
}

function variableValues(asset: RenderAsset, style: RenderStyle | null | undefined, options: RenderOptions): Record<string, string> {
  const stylePrompt = style ? styleTextLine({ enabled: style.enabled !== false, prompt: str(style.prompt) }) : '';
  const world = str(options.worldBackground);
  return {
    asset_prompt: str(asset.imagePrompt),
    asset_name: str(asset.name),
    asset_type: str(asset.type),
    style_prompt: stylePrompt,
    world_background: world ? '【项目设定】' + world : '',
    aspect_ratio: str(options.aspectRatio) || '按当前面板选择',
    gender: str(asset.gender),
    variant_label: str((asset as { variantLabel?: unknown }).variantLabel),
    inheritance_rules: inheritanceRules(asset),
  };
}

const EMPTIED_FIELD = /(^|[。】])[^。：:\s]{1,12}[：:]\s*(?=[。、])/g;
const LABEL_ONLY_REST = /^[\s：:、。，,；;－—-]*$/;

function isLabelOnly(line: string): boolean {
  if (!line.startsWith('【')) return false;
  const rest = line.replace(/^(?:【[^】]*】)+/, '');
  return LABEL_ONLY_REST.test(rest);
}

export function renderTemplate(body: string, asset: RenderAsset, style?: RenderStyle | null, options: RenderOptions = {}): string {
  const values = variableValues(asset, style, options);
  const filled = String(body ?? '').replace(VARIABLE, (_w, name: string) => values[name] ?? '');
  let lines = filled.split(/\r?\n/).map((l) => l.replace(/[ \t]+/g, ' ').trim());
  lines = lines.map((l) => {
    if (!l.startsWith('【')) return l;
    let prev: string;
    let out = l;
    do {
      prev = out;
      out = out.replace(EMPTIED_FIELD, '$1');
    } while (out !== prev);
    return out.replace(/。{2,}/g, '。').replace(/ {2,}/g, ' ').trim();
  });
  lines = lines.filter((l, i) => {
    if (!isLabelOnly(l)) return true;
    const next = lines[i + 1];
    return next !== undefined && next !== '' && !next.startsWith('【');
  });
  lines = lines.filter((l, i) => l !== '' || ((lines[i - 1] ?? '') !== '' && (lines[i + 1] ?? '') !== ''));
  return lines.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}

export async function renderAssetPrompt(asset: RenderAsset, style?: RenderStyle | null, options: RenderOptions = {}, reader?: PackReader): Promise<string> {
  const t = pickTemplate({ type: asset.type ?? 'character' }, options.templates ?? [], options.templateId);
  return renderTemplate(await templateBody(t, reader), asset, style, options);
}

// ---- user templates ----

export function usedVariables(text: string): string[] {
  const out: string[] = [];
  for (const m of String(text ?? '').matchAll(VARIABLE)) {
    const n = m[1]!;
    if ((TEMPLATE_VARIABLES as readonly string[]).includes(n) && !out.includes(n)) out.push(n);
  }
  return out;
}

export function unrecognisedVariables(text: string): string[] {
  const out: string[] = [];
  const known = [...TEMPLATE_VARIABLES, ...LEGACY_TEMPLATE_VARIABLES] as readonly string[];
  for (const m of String(text ?? '').matchAll(VARIABLE)) {
    const n = m[1]!;
    if (!known.includes(n) && !out.includes(n)) out.push(n);
  }
  return out;
}

export function buildUserTemplate(
  input: { id?: string; name?: string; assetType?: string; promptTemplate?: string },
  otherUserTemplates: readonly Partial<AssetImageTemplate>[] = [],
): AssetImageTemplate {
  const id = str(input.id);
  const name = str(input.name);
  const body = stripTemplateText(input.promptTemplate ?? '');
  if (!id) throw new Error('自定义模板 ID 不能为空');
  if (!name) throw new Error('模板名称不能为空');
  if (!body) throw new Error('模版正文不能为空');
  const lower = name.toLowerCase();
  const names = [...activeList(), ...(otherUserTemplates ?? [])].map((t) => String(t.name ?? '').toLowerCase());
  if (names.includes(lower)) throw new Error('模板名称重复：' + name);
  const unknown = unrecognisedVariables(body);
  if (unknown.length) {
    throw new Error(
      '正文里这些变量认不出来：' + unknown.map((n) => `{${n}}`).join('、') + '。它们出图时会被静默清空，请改成软件认得的变量名，或去掉花括号。',
    );
  }
  const type = (ASSET_TYPES as readonly string[]).includes(str(input.assetType)) ? (str(input.assetType) as AssetType) : 'character';
  return { id, name, description: '自定义模版', assetTypes: [type], outputTarget: OUTPUT_TARGET, promptTemplate: body, builtin: false };
}

export function removeUserTemplate<T extends { id?: string }>(id: string, list: readonly T[]): T[] {
  if (!str(id)) return [...list];
  return list.filter((t) => t.id !== id);
}

// ---- prompt routines of the generation engine ----

export function withPromptAffixes(prompt: string, prefix?: string | null, suffix?: string | null): string {
  return [prefix, prompt, suffix].map(str).filter(Boolean).join('\n\n');
}

export function shotGridLayout(shot: { content?: unknown; gridPrompt?: unknown } | null | undefined): '2x2' | '2x3' | undefined {
  const content = typeof shot?.content === 'string' ? shot.content : '';
  const grid = typeof shot?.gridPrompt === 'string' ? shot.gridPrompt : '';
  const marks = new Set<number>();
  for (const m of (content + '\n' + grid).matchAll(/【grid\s*0?(\d+)】/gi)) marks.add(Number(m[1]));
  if (marks.size >= 4) {
    const nums = [...marks];
    if (marks.size === 4 && [1, 2, 3, 4].every((n) => marks.has(n))) return '2x2';
    if ((marks.size === 5 || marks.size === 6) && nums.every((n) => n >= 1 && n <= 6)) return '2x3';
  }
  const byCount = (n: number): '2x2' | '2x3' | undefined => (n === 4 ? '2x2' : n === 5 || n === 6 ? '2x3' : undefined);
  const headings = [...content.matchAll(/[镜格]\s*\d+(?:（[^）\n]*）|\([^)\n]*\))?\s*[：:]/g)].length;
  const h = byCount(headings);
  if (h) return h;
  const cells = [...grid.matchAll(/【格\s*\d+】(?:gridPrompt\s*[：:])?/g)].length;
  return byCount(cells);
}

/** The stored user templates that can be used, in their stored form. */
export function normalizeUserAssetTemplates(templates: unknown): AssetImageTemplate[] {
  if (!Array.isArray(templates)) return [];
  return templateList(templates as Partial<AssetImageTemplate>[]).filter((t) => !t.builtin);
}
