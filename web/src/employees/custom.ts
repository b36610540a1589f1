// The user's own visual employees: a pasted prompt-writing method stored as
// an employee folder in the "app" skills root under "_自定义视觉模版", with a
// registration, a whole template built around the method, a minimal
// SKILL.md and the cleaned method text.
import { errorText, invoke } from '@/host';
import { isNotFound } from '@/pipeline/failures';
import { validateRegistration, type EmployeeDelivery, type EmployeeRegistration } from './schema';
import { PROMPT_FIELDS } from './templates';
import type { EmployeeRef } from './registry';
import { stripBom } from '@/shell/text/bom';

export const CUSTOM_CONTAINER = '_自定义视觉模版';
export const CUSTOM_ID_PREFIX = 'custom-';
export const CUSTOM_PLATFORM = 'custom-template';
export const CUSTOM_PACKAGE_ID = 'app:' + CUSTOM_CONTAINER;
export const BUNDLE_FILE = '整份模板.md';
export const METHOD_FILE = '方法原文.md';
export const CUSTOM_SKILL_FILE = 'SKILL.md';
export const CUSTOM_REGISTRATION_FILE = '员工注册.json';
const ID_PATTERN = /^[a-z][a-z0-9]*(?:-[a-z0-9]+)*$/;

export type ProductLine = 'palvo' | 'comic' | 'ecom';

/** The variables a custom template may keep (its style words come from the image stage). */
export const CUSTOM_TEMPLATE_VARIABLES = ['当前集剧本', '可用资产', '画幅', '视觉风格', '成片类型', '单镜时长'] as const;

export const DELIVERY_LABELS: Record<EmployeeDelivery, string> = {
  'image-only': '图片',
  'video-only': '视频',
  'image-video': '图片视频',
};
const SEGMENTS: Record<EmployeeDelivery, string[]> = {
  'image-video': ['图片提示词', '视频提示词'],
  'video-only': ['视频提示词'],
  'image-only': ['图片提示词'],
};

export interface CustomTemplateEntry {
  id: string;
  displayName: string;
  delivery: EmployeeDelivery;
  productLine?: ProductLine;
  broken?: true;
}

export interface CustomTemplateInput {
  id?: string;
  displayName: string;
  delivery?: EmployeeDelivery;
  methodBody: string;
  productLine?: ProductLine;
  existingNames?: readonly string[];
}

export interface BuiltTemplate {
  id: string;
  displayName: string;
  delivery: EmployeeDelivery;
  registration: EmployeeRegistration;
  skillMd: string;
  bundleMd: string;
  methodMd: string;
}

// ---- ids and names ----

/** The trimmed id, or the error of an id that may not name a template folder. */
export function checkTemplateId(id: unknown): string {
  const t = typeof id === 'string' ? id.trim() : '';
  if (!t) throw new Error('模版 id 不能为空');
  if (t.includes('\\') || t.includes('/') || t.includes('..')) throw new Error('模版 id 不能含路径分隔符或 ..：' + t);
  if (!ID_PATTERN.test(t)) throw new Error('模版 id 不合法：' + t);
  return t;
}

export const isCustomEmployeeId = (id: unknown): boolean => typeof id === 'string' && id.startsWith(CUSTOM_ID_PREFIX);

export function customTemplateSkillPath(employeeId: unknown): string {
  if (!isCustomEmployeeId(employeeId)) return '';
  try {
    return `${CUSTOM_CONTAINER}/${checkTemplateId(employeeId)}/${BUNDLE_FILE}`;
  } catch {
    return '';
  }
}

function newTemplateId(): string {
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return CUSTOM_ID_PREFIX + Date.now().toString(36) + random;
}

// ---- variable slots and cleaning ----

const DOUBLE_SLOT = /\{\{([^{}\n]*)\}\}|｛｛([^｛｝\n]*)｝｝/g;
const SINGLE_SLOT = /(?<!\{)\{([^\s{}]{1,80})\}(?!\})|(?<!｛)｛([^\s｛｝{}]{1,80})｝(?!｝)/g;
const DELIVERY_TAG = /<<\s*(?:分镜开始|分镜结束|换镜|换域)\s*>>/g;

/** Whether a single-brace name counts as a variable. */
function isVariableName(raw: string): boolean {
  const name = raw.trim();
  if (name.length > 80) return false;
  const base = name.replace(/[:：]\d+$/, '');
  if (!base) return false;
  return /[\u3400-\u9fff]/.test(base) || /^[A-Za-z][A-Za-z0-9_]*$/.test(base);
}

function tidy(text: string): string {
  return text
    .replace(/[ \t]{2,}/g, ' ')
    .replace(/[ \t]+([，。；、！？])/g, '$1')
    .replace(/[ \t]+$/gm, '')
    .replace(/^[ \t]+/gm, '')
    .replace(/\n{3,}/g, '\n\n');
}

export function cleanMethodText(text: string): string {
  return tidy(
    String(text ?? '')
      .replace(DOUBLE_SLOT, '')
      .replace(SINGLE_SLOT, (whole, a?: string, b?: string) => (isVariableName(a ?? b ?? '') ? '' : whole))
      .replace(DELIVERY_TAG, ''),
  );
}

export function keepKnownVariables(text: string): string {
  const known = CUSTOM_TEMPLATE_VARIABLES as readonly string[];
  return tidy(
    String(text ?? '')
      .replace(DOUBLE_SLOT, (_whole, a?: string, b?: string) => {
        const name = (a ?? b ?? '').trim();
        return known.includes(name) ? `{{${name}}}` : '';
      })
      .replace(SINGLE_SLOT, (whole, a?: string, b?: string) => {
        const raw = a ?? b ?? '';
        if (!isVariableName(raw)) return whole;
        const name = raw.trim();
        return known.includes(name) ? `{{${name}}}` : '';
      }),
  );
}

export function methodVariableNames(text: string): string[] {
  const out: string[] = [];
  const add = (n: string) => {
    if (!out.includes(n)) out.push(n);
  };
  const s = String(text ?? '');
  for (const m of s.matchAll(DOUBLE_SLOT)) add((m[1] ?? m[2] ?? '').trim());
  for (const m of s.matchAll(SINGLE_SLOT)) {
    const raw = m[1] ?? m[2] ?? '';
    if (isVariableName(raw)) add(raw.trim());
  }
  return out;
}

// ---- generated texts ----

export function customSkillMd(name: string): string {
  return [
    '---',
    'name: ' + JSON.stringify(name),
    'description: ' + JSON.stringify('用户导入的自定义视觉模版；整份流水线产出。'),
    '---',
    '',
    '# ' + name,
    '',
    '本文件只作员工扫描身份。创作方法见「方法原文.md」；交差格式见「整份模板.md」。',
    '',
  ].join('\n');
}

export const CONTAINER_SKILL_MD = [
  '---',
  'name: "自定义视觉模版"',
  'description: "用户导入的自定义视觉模版容器，不是可对话技能。"',
  'hidden: true',
  '---',
  '',
  '# 自定义视觉模版',
  '',
  '本目录只作自定义视觉模版容器，不是可对话技能。每个子目录是一份用户导入的视觉模版员工。',
  '',
].join('\n');

function frontMatter(id: string, delivery: EmployeeDelivery, line: ProductLine): string[] {
  const lines = ['---', '类型: 整份模板', '员工id: ' + id, '平台: ' + CUSTOM_PLATFORM, '交付: ' + delivery];
  if (line === 'palvo') {
    lines.push(
      '分隔符:',
      '  文档起: "<<分镜开始>>"',
      '  文档止: "<<分镜结束>>"',
      '  换镜: "<<换镜>>"',
      '  换域: "<<换域>>"',
    );
  }
  lines.push('字段映射: [' + PROMPT_FIELDS[delivery].join(', ') + ']', '---');
  return lines;
}

function comicBody(method: string): string[] {
  return [
    '你是项目选定的自定义漫画页面提示词员工。按当前阶段已经切好的改文逐行生成页面，不重新分页、不改写剧情、不创建资产、不执行软件请求。',
    '',
    '【软件写入契约｜唯一输出方式】',
    '- 最终只调用一次 write_shots，参数是一个 JSON 对象：顶层为 episodeIndex 与 shots；不要调用 write_shots_bulk，也不要输出任何分隔符文本。',
    '- 每页（每个 shot）填写 epIndex、pageStructure、readingOrder、bubbles、pageNarrativeFunction、pageHook、pageSourceRanges、refIds、gridPrompt；不写视频 content。',
    '- pageStructure 的分格逐一编号，格数与 panelCount 相等；readingOrder 按 1 到 panelCount 的顺序列出每一格。',
    '- bubbles 必须显式写出；本页没有对白或旁白时写空列表 []。',
    '- pageNarrativeFunction 写本页在本话里承担的作用，pageHook 写引人翻页的落点。',
    '- pageSourceRanges 恰好等于本页对应的改文范围，不多取、不少取。',
    '- refIds 只列本页画面里真正出现的资产；没有就写空列表 []。',
    '- gridPrompt 按下面用户导入的创作方法书写整页画面提示词。',
    '',
    '【用户导入的创作方法｜只用于 gridPrompt】',
    '下面的方法只决定 gridPrompt 怎么写；页面结构、对白气泡与改文范围仍以上面的契约为准。',
    '',
    method,
    '',
    '现在读取当前话改文和资产，按用户方法生成每页 JSON，并调用 write_shots。',
  ];
}

function ecomBody(method: string): string[] {
  return [
    '你是项目选定的自定义电商视频提示词员工。本文件只规定每镜 content 的正文格式。分镜结构由广告部同一回合写入。不改口播原文、不编造功效、不创建资产、不执行软件请求。',
    '',
    '【软件写入契约｜唯一输出方式】',
    '- 最终只调用一次 write_shots，参数是一个 JSON 对象：顶层为 episodeIndex 与 shots；不要调用 write_shots_bulk，也不要输出任何分隔符文本。',
    '- 每镜填写 epIndex、scriptContent、description、duration、refIds、productId、content；永远不写 gridPrompt。',
    '- duration 只写成「{{单镜时长}}秒」，不要自行改动时长。',
    '- 项目里有多个商品时，productId 写明本镜展示的是哪一个商品。',
    '- refIds 只列本镜真正出现的资产；没有就写空列表 []。',
    '',
    '【用户导入的创作方法｜只用于 content】',
    '下面的方法只决定每镜 content 怎么写；口播原文、卖点与镜头结构仍以卖点脚本和上面的契约为准。',
    '',
    method,
    '',
    '现在读取卖点脚本和资产，按用户方法生成每镜 JSON，并调用 write_shots 一次写入结构和 content。',
  ];
}

function skeleton(delivery: EmployeeDelivery): string[] {
  const segments = SEGMENTS[delivery];
  const label = DELIVERY_LABELS[delivery] + '交付';
  const lines: string[] = [];
  if (segments.length === 1) {
    lines.push(`${label}只交一段${segments[0]}。禁止 <<换域>>。时长由软件按立项 {{单镜时长}} 盖章。`);
  } else {
    lines.push(`${label}两段（段序必须与字段映射一致）：${segments.join(' / ')}。时长由软件按立项 {{单镜时长}} 盖章。`);
  }
  lines.push('', '<<分镜开始>>');
  segments.forEach((segment, i) => {
    if (i > 0) lines.push('<<换域>>');
    lines.push(`按创作方法写第1镜${segment}正文。不要把「第1镜 ${segment}」写进该段。`);
  });
  lines.push('<<换镜>>', segments.length === 1 ? `（第2镜完整${segments[0]}）` : '（第2镜……同样两段）', '<<分镜结束>>');
  return lines;
}

function palvoBody(method: string, delivery: EmployeeDelivery): string[] {
  const rule = '————————————————————————';
  const two = SEGMENTS[delivery].length === 2;
  return [
    '你是项目选定的自定义视觉模版员工。你先读当前集剧本，自己切分镜头，再一次交出整份产出；镜头数量、疏密与是否合并只服从下面的用户创作方法，软件不设最少镜头数；单镜时长由立项注入为 {{单镜时长}} 秒。',
    '',
    '你将收到：',
    '- 故事情节 / 输入文案：{{当前集剧本}}',
    '- 可用资产（@ 后逐字等于资产名）：{{可用资产}}',
    '- 画面比例：{{画幅}}',
    '- 视觉基调：{{视觉风格}}',
    '- 成片类型：{{成片类型}}（只可能是 真人 / 3D / 2D）',
    '- 单镜时长：{{单镜时长}}秒',
    '',
    rule,
    '',
    '【本员工的创作方法｜只当写作指导】',
    '下面的方法只指导你怎么切镜、怎么描述画面、怎么写提示词；方法里自带的输出格式、字段名、JSON 和交付标记一律不用，交差只按后面的软件输出骨架。',
    '【分镜数量与合并方式】完全服从下面的用户创作方法；软件不另设镜头数量下限，也不强制按节拍拆镜。',
    '',
    method,
    '',
    rule,
    '',
    '【软件输出骨架｜唯一交差格式】',
    '- 不输出 JSON；整份产出以 <<分镜开始>> 开头、以 <<分镜结束>> 结尾。',
    '- 镜与镜之间用 <<换镜>> 分开。',
    two
      ? '- 每镜两段：图片提示词与视频提示词之间用 <<换域>> 分开；任何一段都不能为空，段数必须与字段映射一致。'
      : '- 每镜只写一段，永远不写 <<换域>>。',
    '- 时长由软件按立项的 {{单镜时长}} 统一盖章，不要写进任何一段。',
    '- 「第1镜 图片提示词」这类段名只是骨架里的说明，绝不写进段落正文。',
    '',
    ...skeleton(delivery),
    '',
    '现在读当前集剧本，按创作方法写内容，按软件输出骨架交差。',
  ];
}

const LINE_FIELDS: Record<ProductLine, { department: string; group: string; catalog: string }> = {
  ecom: { department: '广告部', group: '自定义模版', catalog: 'video-prompt' },
  comic: { department: '视觉部', group: '图片组', catalog: 'image-prompt' },
  palvo: { department: '视觉部', group: '自定义模版', catalog: 'video-prompt' },
};

/** The product line a stored registration belongs to. */
export function registrationLine(reg: Pick<EmployeeRegistration, 'catalog' | 'group' | 'department'>): ProductLine {
  if (reg.catalog === 'image-prompt' && reg.group === '图片组') return 'comic';
  if (reg.department === '广告部') return 'ecom';
  return 'palvo';
}

/** Builds every file text of a template; no file access. */
export function buildCustomTemplate(input: CustomTemplateInput): BuiltTemplate {
  const line: ProductLine = input.productLine ?? 'palvo';
  const delivery: EmployeeDelivery = line === 'comic' ? 'image-only' : line === 'ecom' ? 'video-only' : input.delivery ?? 'image-video';
  const name = String(input.displayName ?? '').replace(/\r?\n/g, ' ').trim();
  if (!name) throw new Error('模版名称不能为空');
  if (!/\p{Script=Han}/u.test(name)) throw new Error('模版名称必须包含汉字');
  if ((input.existingNames ?? []).some((n) => n.trim() === name)) throw new Error('模版名称重复：' + name);
  const method = cleanMethodText(input.methodBody ?? '').trim();
  if (!method) throw new Error('方法提示词不能为空');
  let id = (input.id ?? '').trim();
  if (!id) {
    for (let i = 0; i < 8 && !ID_PATTERN.test(id); i++) id = newTemplateId();
    if (!ID_PATTERN.test(id)) throw new Error('无法生成合法的自定义模版 id');
  }
  const registration = {
    schema_version: 1,
    id,
    display_name: name,
    ...LINE_FIELDS[line],
    role: 'primary',
    invocation: 'selectable',
    selectable: true,
    platform: CUSTOM_PLATFORM,
    style: 'project',
    generation_type: CUSTOM_PLATFORM,
    delivery,
    sort_order: 600,
    bundle_template: BUNDLE_FILE,
  };
  const check = validateRegistration(registration);
  if (!check.valid) throw new Error(check.errors.map((e) => e.message).join('；'));
  const body = line === 'comic' ? comicBody(method) : line === 'ecom' ? ecomBody(method) : palvoBody(method, delivery);
  const bundleMd = [...frontMatter(id, delivery, line), ...body].join('\n');
  return {
    id,
    displayName: name,
    delivery,
    registration: check.data!,
    skillMd: customSkillMd(name),
    bundleMd,
    methodMd: method,
  };
}

/** The copyable instruction that asks an outside model to clean a method for import. */
export function formattingInstruction(delivery: EmployeeDelivery, method: string): string {
  const cleaned = cleanMethodText(method ?? '').trim();
  return [
    '你只做格式清理，把下面「原文」变成可导入Tovessa的方法正文。',
    `软件交差产物是「${DELIVERY_LABELS[delivery] ?? delivery}」（这只说明软件落哪些提示词字段，不是让你删原文里的规则）。`,
    '',
    '硬性限制：',
    '1. 不改写、不总结、不润色、不合并、不扩写。',
    '2. 规则、示例、金标准、禁令、密度要求、数字、台词、口型与音效标注、@资产纪律，全部逐字保留。',
    '3. 不新增任何内容，也不删掉任何内容（下面列出的格式除外）。',
    '',
    '只允许去掉这些「软件已经自己管」的格式（有则删，没有不要编）：',
    '- JSON、代码块围栏、frontmatter、员工注册与 stages 配置。',
    '- 交付标记：<<分镜开始>>、<<分镜结束>>、<<换镜>>、<<换域>>。',
    '- 交付分段与字段名，例如 剧本片段、镜头任务、强锁、尾帧、时长、gridPrompt、content、duration，以及「第N镜 图片提示词」这类段名。',
    '- 让模型调用工具、创建资产、改剧情或设定总镜头时长的指令。',
    '- 所有变量槽位（如 {{画幅}}、{角色名}）与交付字段；方法正文保持纯文字。',
    '',
    '只输出清理后的方法正文。不要解释、不要标题、不要另写一份示例交差稿。',
    '',
    '【原文】',
    cleaned || '（把你的原方法整段贴在这里）',
    '',
  ].join('\n');
}

// ---- files ----

interface FsEntry {
  name: string;
  is_dir: boolean;
}

let skillsDirCache: Promise<string> | null = null;

/** The user skills folder; asked of the host once. */
export function skillsRoot(): Promise<string> {
  skillsDirCache ??= invoke('skills_dir').catch((error) => {
    skillsDirCache = null;
    throw error;
  });
  return skillsDirCache;
}

/** Forgets the cached skills folder (tests start a fresh host). */
export function resetSkillsRoot(): void {
  skillsDirCache = null;
}

async function readRegistration(root: string, id: string): Promise<EmployeeRegistration> {
  const text = await invoke('fs_read_text', { root, rel: `${CUSTOM_CONTAINER}/${id}/${CUSTOM_REGISTRATION_FILE}` });
  const check = validateRegistration(JSON.parse(stripBom(text)));
  if (!check.valid || !check.data) throw new Error(check.errors.map((e) => e.message).join('；'));
  return check.data;
}

export async function listCustomTemplates(line?: ProductLine): Promise<CustomTemplateEntry[]> {
  const root = await skillsRoot();
  let entries: FsEntry[];
  try {
    entries = await invoke('fs_list_dir', { root, rel: CUSTOM_CONTAINER });
  } catch (error) {
    if (isNotFound(error)) return [];
    throw error;
  }
  const out: CustomTemplateEntry[] = [];
  for (const entry of entries) {
    if (!entry.is_dir) continue;
    try {
      checkTemplateId(entry.name);
    } catch {
      continue;
    }
    try {
      const reg = await readRegistration(root, entry.name);
      const productLine = registrationLine(reg);
      if (line && productLine !== line) continue;
      out.push({ id: reg.id, displayName: reg.display_name, delivery: reg.delivery, productLine });
    } catch {
      out.push({ id: entry.name, displayName: `无法读取（${entry.name}）`, delivery: 'video-only', broken: true });
    }
  }
  return out;
}

export async function readCustomTemplate(
  id: string,
): Promise<{ id: string; displayName: string; delivery: EmployeeDelivery; methodBody: string }> {
  const clean = checkTemplateId(id);
  const root = await skillsRoot();
  let reg: EmployeeRegistration;
  try {
    reg = await readRegistration(root, clean);
  } catch (error) {
    throw new Error(errorText(error, { messageField: true }));
  }
  let methodBody: string;
  try {
    // Markdown files are stored with a byte-order mark; the form shows the text only.
    methodBody = stripBom(await invoke('fs_read_text', { root, rel: `${CUSTOM_CONTAINER}/${clean}/${METHOD_FILE}` }));
  } catch {
    throw new Error('无法还原原文，请重新粘贴方法');
  }
  return { id: clean, displayName: reg.display_name, delivery: reg.delivery, methodBody };
}

export async function saveCustomTemplate(
  input: Omit<CustomTemplateInput, 'existingNames'>,
): Promise<{ id: string; skillPackageId: string; displayName: string }> {
  const line: ProductLine = input.productLine ?? 'palvo';
  // The id is checked before any file command.
  const editing = input.id !== undefined && input.id.trim() !== '' ? checkTemplateId(input.id) : undefined;
  const existing = await listCustomTemplates(line);
  const existingNames = existing.filter((e) => !e.broken && e.id !== editing).map((e) => e.displayName);
  const built = buildCustomTemplate({ ...input, id: editing, productLine: line, existingNames });
  const id = checkTemplateId(built.id);
  const root = await skillsRoot();
  try {
    await invoke('fs_list_dir', { root, rel: CUSTOM_CONTAINER });
  } catch {
    await invoke('fs_write_text_atomic', { root, rel: `${CUSTOM_CONTAINER}/${CUSTOM_SKILL_FILE}`, content: CONTAINER_SKILL_MD });
  }
  const folder = `${CUSTOM_CONTAINER}/${id}`;
  const files: Array<[string, string]> = [
    [METHOD_FILE, built.methodMd],
    [BUNDLE_FILE, built.bundleMd],
    [CUSTOM_SKILL_FILE, built.skillMd],
    [CUSTOM_REGISTRATION_FILE, JSON.stringify(built.registration, null, 2)],
  ];
  try {
    for (const [file, content] of files) {
      await invoke('fs_write_text_atomic', { root, rel: `${folder}/${file}`, content });
    }
  } catch (error) {
    if (!editing) await invoke('fs_delete', { root, rel: folder }).catch(() => undefined);
    throw error;
  }
  return { id, skillPackageId: CUSTOM_PACKAGE_ID, displayName: built.displayName };
}

export async function deleteCustomTemplate(id: string): Promise<void> {
  const clean = checkTemplateId(id);
  const root = await skillsRoot();
  await invoke('fs_delete', { root, rel: `${CUSTOM_CONTAINER}/${clean}` });
}

// ---- references to deleted templates ----

export function refUnlessDeleted<T extends EmployeeRef>(ref: T | null | undefined, deletedId: string): T | null | undefined {
  return ref && ref.employeeId === deletedId ? undefined : ref;
}

export function isDeletedCustomRef(ref: EmployeeRef | null | undefined, liveIds: readonly string[]): boolean {
  return !!ref?.employeeId && isCustomEmployeeId(ref.employeeId) && !liveIds.includes(ref.employeeId);
}

export function deletedCustomRefs(
  draft: EmployeeRef | null | undefined,
  live: EmployeeRef | null | undefined,
  liveIds: readonly string[],
): { draft: boolean; live: boolean } {
  return { draft: isDeletedCustomRef(draft, liveIds), live: isDeletedCustomRef(live, liveIds) };
}

export function planWithoutEmployee<T extends Record<string, unknown>>(plan: T): T {
  const copy = { ...plan };
  delete copy.videoPromptEmployeeRef;
  delete copy.videoPromptEmployeeOptions;
  return copy;
}

export function templateNameFromSkillPath(path: string, entries: readonly CustomTemplateEntry[]): string {
  const parts = String(path ?? '').replace(/\\/g, '/').split('/').filter((s) => s !== '');
  if (parts.length === 0) return '';
  for (const part of parts) {
    const entry = entries.find((e) => e.id === part);
    if (entry) return entry.displayName;
  }
  while (parts.length > 0 && /\.[A-Za-z0-9]+$/.test(parts[parts.length - 1]!)) parts.pop();
  const last = parts[parts.length - 1] ?? '';
  return last === CUSTOM_CONTAINER ? '' : last;
}
