// Stage documents of staged employees and whole templates of bundle
// employees: loading, the template header and its output contract, the
// field mapping check and the template variables filled from the work.
import { stageFieldGate, type EmployeeStage } from '@/pipeline/fieldGate';
import { planOf, type PlanHolder, type WorkPlan } from '@/records/workPlan';
import type { ProjectRecord } from '@/records/projectRecord';
import { type StylePreset, stylePresetsOf } from '@/records/stylePresets';
import { employeeFile, resolveEmployeePath } from './paths';
import { EmployeeCatalog, type EmployeeRef, type EmployeeRepository, type RegisteredEmployee, findEmployee } from './registry';
import type { EmployeeDelivery } from './schema';
import { errorText } from '@/host';
import { stripBom } from '@/shell/text/bom';

export { stageFieldGate };
export type { EmployeeStage };

const PAGE = 65_536;

export interface StageDocsRequest {
  employeeRef: EmployeeRef;
  stage: EmployeeStage;
  selectors?: Record<string, string>;
  artStyle?: string;
  platformId?: string;
}

export interface StageDocs {
  status: 'ready' | 'skipped' | 'bundle_template_only';
  employee: RegisteredEmployee;
  paths: string[];
  content: string;
  reason?: 'delivery-video-only' | 'delivery-image-only' | 'no_stages_registered';
}

export interface BundleDelimiters {
  outputStart: string;
  outputEnd: string;
  recordDelimiter: string;
  fieldDelimiter: string;
}

export interface TemplateHeader {
  kind?: string;
  employeeId?: string;
  platform?: string;
  delivery?: string;
  fields?: string[];
  delimiters?: Partial<BundleDelimiters>;
}

export interface BundleContract {
  delivery: EmployeeDelivery;
  delimiters: BundleDelimiters;
  mapping: { fields: string[] };
}

export interface BundleTemplate {
  employee: RegisteredEmployee;
  header: TemplateHeader;
  contract: BundleContract;
  body: string;
}

export const DEFAULT_DELIMITERS: Readonly<BundleDelimiters> = Object.freeze({
  outputStart: '<<分镜开始>>',
  outputEnd: '<<分镜结束>>',
  recordDelimiter: '<<换镜>>',
  fieldDelimiter: '<<换域>>',
});

export const PROMPT_FIELDS: Readonly<Record<EmployeeDelivery, readonly string[]>> = {
  'image-video': ['gridPrompt', 'content'],
  'video-only': ['content'],
  'image-only': ['gridPrompt'],
};
export const EXTRA_MAPPING_FIELDS: readonly string[] = ['duration', 'scriptContent', 'description', 'coreLock', 'tailFrameDescription'];

/** Which employee stage a pipeline stage runs, if any. */
export const PIPELINE_EMPLOYEE_STAGE: Readonly<Record<string, EmployeeStage>> = {
  storyboard_breakdown: 'storyboard_prompt',
  storyboard_review: 'storyboard_review',
  image_prompt: 'image_prompt',
  image_prompt_review: 'image_review',
  video_prompt: 'video_prompt',
  video_prompt_review: 'video_review',
};

async function findOrThrow(repo: EmployeeRepository, ref: EmployeeRef, missing: string): Promise<RegisteredEmployee> {
  const scan = await new EmployeeCatalog(repo).refresh();
  const employee = findEmployee(scan.employees, ref);
  if (!employee) throw new Error(missing);
  return employee;
}

/** Reads a file whole in pages of 65,536 characters with a page limit. */
async function readPaged(
  repo: EmployeeRepository,
  employee: RegisteredEmployee,
  rel: string,
  maxPages: number,
  stalled: string,
  tooMany: string,
): Promise<string> {
  const path = employeeFile(employee.employeeDir, rel);
  let text = '';
  let offset = 0;
  for (let page = 1; ; page++) {
    if (page > maxPages) throw new Error(tooMany);
    const window = await repo.readInPackage(employee.handle, path, offset, PAGE);
    text += window.content;
    if (!window.truncated) return text;
    const next = window.nextOffset;
    if (typeof next !== 'number' || next <= offset) throw new Error(stalled);
    offset = next;
  }
}

/** The documents of one employee stage, or why there are none. */
export async function loadStageDocs(repo: EmployeeRepository, q: StageDocsRequest): Promise<StageDocs> {
  const ref = q.employeeRef ?? {};
  const employee = await findOrThrow(repo, ref, `员工缺失：${ref.employeeId ?? ''}（${ref.skillPackageId ?? ''}）`);
  const reg = employee.registration;
  const empty = { employee, paths: [] as string[], content: '' };
  if (reg.delivery === 'video-only' && q.stage.startsWith('image_')) {
    return { status: 'skipped', reason: 'delivery-video-only', ...empty };
  }
  if (reg.delivery === 'image-only' && q.stage.startsWith('video_')) {
    return { status: 'skipped', reason: 'delivery-image-only', ...empty };
  }
  if (!reg.stages) return { status: 'bundle_template_only', reason: 'no_stages_registered', ...empty };
  const files: string[] = [...(reg.stages[q.stage] ?? [])];
  const variants = reg.stage_variants;
  if (variants && Object.values(variants.options).some((o) => (o.stages[q.stage] ?? []).length > 0)) {
    const key = q.selectors?.[variants.selector];
    const option = key !== undefined && Object.prototype.hasOwnProperty.call(variants.options, key) ? variants.options[key] : undefined;
    if (!option) throw new Error(`员工 ${employee.employeeId} 缺少变体 ${variants.selector} 的有效选择`);
    files.push(...(option.stages[q.stage] ?? []));
  }
  const resolved: string[] = [];
  for (const raw of files) {
    const r = resolveEmployeePath(raw);
    if (r.escape) throw new Error(`员工阶段路径越界：${raw === '' ? '（空）' : raw}`);
    if (!resolved.includes(r.path)) resolved.push(r.path);
  }
  if (resolved.length === 0) throw new Error(`员工 ${employee.employeeId} 未声明阶段 ${q.stage}`);
  const texts = await Promise.all(
    resolved.map((p) =>
      readPaged(repo, employee, p, 4096, `员工阶段文件分页未前进：${p}`, `员工阶段文件页数超过上限：${p}`),
    ),
  );
  const header: string[] = [];
  const art = (q.artStyle ?? '').trim();
  if (art) header.push(`【项目视觉氛围】${q.artStyle}（仅氛围参考，画风词由出图阶段注入，不要写进分镜或资产字段）`);
  let platform = reg.platform;
  if (platform === 'project') {
    platform = (q.platformId ?? '').trim();
    if (!platform) throw new Error(`员工 ${employee.employeeId} 需要项目选择提示词执行平台`);
  }
  header.push(`【提示词执行平台】${platform}`);
  if (reg.style !== 'project') header.push(`【员工专精风格】${reg.style}`);
  const parts = [header.join('\n'), ...resolved.map((p, i) => `# ${p}\n\n${texts[i]}`)].filter((s) => s !== '');
  return { status: 'ready', employee, paths: resolved, content: parts.join('\n\n') };
}

const HEADER_KEYS: Record<string, keyof Omit<TemplateHeader, 'fields' | 'delimiters'>> = {
  类型: 'kind',
  员工id: 'employeeId',
  平台: 'platform',
  交付: 'delivery',
};
const DELIMITER_KEYS: Record<string, keyof BundleDelimiters> = {
  文档起: 'outputStart',
  文档开始: 'outputStart',
  文档止: 'outputEnd',
  文档结束: 'outputEnd',
  换镜: 'recordDelimiter',
  换域: 'fieldDelimiter',
};

function unquote(value: string, quotes: RegExp): string {
  const m = quotes.exec(value);
  return m ? m[2]! : value;
}

/** Splits a template into its front-matter header and its body. */
export function parseTemplateHeader(text: string): { header: TemplateHeader; body: string } {
  const lines = stripBom(text).split(/\r?\n/);
  if (lines[0] !== '---') return { header: {}, body: text };
  const close = lines.indexOf('---', 1);
  if (close < 0) return { header: {}, body: text };
  const header: TemplateHeader = {};
  const delimiters: Partial<BundleDelimiters> = {};
  let inBlock = false;
  for (const line of lines.slice(1, close)) {
    if (line.trim() === '' || /^\s*#/.test(line)) continue;
    const indented = /^\s/.test(line);
    if (inBlock && indented) {
      const m = /^\s+([^:：]+?)\s*[:：]\s*(.*?)\s*$/.exec(line);
      const key = m ? DELIMITER_KEYS[m[1]!] : undefined;
      if (m && key) delimiters[key] = unquote(m[2]!, /^(")(.*)"$/);
      continue;
    }
    inBlock = false;
    if (/^\s*分隔符:\s*$/.test(line)) {
      inBlock = true;
      continue;
    }
    const m = /^\s*([A-Za-z_\u4e00-\u9fa5]+)\s*[:：]\s*(.*?)\s*$/.exec(line);
    if (!m) continue;
    const key = m[1]!;
    const value = m[2]!;
    if (key === '字段映射') {
      const fields = value
        .replace(/^\[/, '')
        .replace(/\]$/, '')
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean);
      if (fields.length) header.fields = fields;
      continue;
    }
    const target = HEADER_KEYS[key];
    if (target) header[target] = unquote(value, /^(["'])(.*)\1$/);
  }
  if (Object.keys(delimiters).length) header.delimiters = delimiters;
  const body = lines.slice(close + 1).join('\n').replace(/^\s+/, '');
  return { header, body };
}

/** The fields of a mapping, or the error of a mapping that does not fit the delivery. */
export function checkFieldMapping(employeeId: string, delivery: EmployeeDelivery | string, fields: readonly string[] | undefined): string[] {
  const f = [...(fields ?? [])];
  const prompt = PROMPT_FIELDS[delivery as EmployeeDelivery] ?? [];
  const wrong = f.filter((x) => !prompt.includes(x) && !EXTRA_MAPPING_FIELDS.includes(x));
  if (wrong.length) {
    throw new Error(
      `整份模板字段映射含不适用于本交付的字段：${employeeId} 交付=${delivery}，不该出现 [${wrong.join(', ')}]（提示词字段应为 [${prompt.join(', ')}]，可另加 [${EXTRA_MAPPING_FIELDS.join(', ')}]）`,
    );
  }
  const core = f.filter((x) => !EXTRA_MAPPING_FIELDS.includes(x));
  if (core.length !== prompt.length || core.some((x, i) => x !== prompt[i])) {
    throw new Error(
      `整份模板字段映射与交付不匹配：${employeeId} 的提示词字段应为 [${prompt.join(', ')}]（当前 [${f.length ? f.join(', ') : '缺失'}]；可在其后追加 duration / scriptContent / description / coreLock / tailFrameDescription）`,
    );
  }
  return f;
}

/** The checked whole template of a bundle employee with its output contract. */
export async function loadBundleTemplate(repo: EmployeeRepository, ref: EmployeeRef): Promise<BundleTemplate> {
  const r = ref ?? {};
  const employee = await findOrThrow(repo, r, `整份模板员工缺失：${r.employeeId ?? ''}（${r.skillPackageId ?? ''}）`);
  const reg = employee.registration;
  const id = employee.employeeId;
  const raw = reg.bundle_template;
  if (!raw) throw new Error(`员工 ${id} 未注册整份模板，不可进入漫剧整份产出`);
  const resolved = resolveEmployeePath(raw);
  if (resolved.escape) throw new Error(`整份模板无法读取：${id}/${raw}（整份模板路径 ${raw} 越出员工目录，已拒绝。）`);
  const path = resolved.path;
  let text: string;
  try {
    text = await readPaged(repo, employee, path, 512, `整份模板分页未前进：${path}`, `整份模板页数超上限：${path}`);
  } catch (error) {
    const message = errorText(error, { messageField: true });
    throw new Error(`整份模板无法读取：${id}/${path}（${message}）`);
  }
  const { header, body } = parseTemplateHeader(text);
  if (header.kind !== '整份模板') throw new Error(`整份模板类型错误：${id}/${path}`);
  if (header.employeeId !== reg.id) throw new Error(`整份模板员工id不匹配：注册=${reg.id}，模板=${header.employeeId ?? '缺失'}`);
  if (header.platform !== reg.platform) throw new Error(`整份模板平台不匹配：注册=${reg.platform}，模板=${header.platform ?? '缺失'}`);
  if (header.delivery !== reg.delivery) throw new Error(`整份模板交付不匹配：注册=${reg.delivery}，模板=${header.delivery ?? '缺失'}`);
  const fields = checkFieldMapping(id, reg.delivery, header.fields);
  const delimiters: BundleDelimiters = { ...DEFAULT_DELIMITERS, ...(header.delimiters ?? {}) };
  if (Object.values(delimiters).some((d) => d.trim() === '')) throw new Error(`整份模板分隔符不能为空：${id}`);
  if (body.trim() === '') throw new Error(`整份模板正文为空：${id}（${path}）`);
  return { employee, header, contract: { delivery: reg.delivery, delimiters, mapping: { fields } }, body };
}

// ---- template variables ----

export const TEMPLATE_VARIABLES = ['画幅', '视觉风格', '画风', '单镜时长', '成片类型', '可用资产', '当前集剧本'] as const;

/** The parts of a work the variables are filled from. */
export type TemplateWork = Pick<ProjectRecord, 'assets'> &
  Partial<Pick<ProjectRecord, 'voiceProfiles' | 'productType'>> &
  PlanHolder & {
    generationStyle?: { enabled?: boolean; prompt?: string; styleId?: string; [key: string]: unknown };
    [key: string]: unknown;
  };

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/** The work's plan, empty when it has none. */
function planIn(w: TemplateWork): WorkPlan {
  return planOf(w) ?? {};
}

function isEnabled(preset: StylePreset | undefined): boolean {
  return !!preset;
}

function workStyleId(w: TemplateWork): string {
  const plan = planIn(w);
  return text(plan.styleId) || text(w.generationStyle?.styleId);
}

function workLine(w: TemplateWork): string {
  const plan = planIn(w);
  return text(w.productType) || text(plan.productType) || 'palvo';
}

/** "真人", "3D" or "2D" from the work's style, then its art style; "真人" otherwise. */
export function filmKind(w: TemplateWork): string {
  const presets = stylePresetsOf(workLine(w));
  const kinds = ['真人', '3D', '2D'];
  const byId = presets.find((p) => p.id === workStyleId(w));
  if (byId && kinds.includes(byId.category)) return byId.category;
  const art = text(planIn(w).artStyle);
  const byLabel = presets.find((p) => p.label === art);
  if (byLabel && kinds.includes(byLabel.category)) return byLabel.category;
  return '真人';
}

/** The work's style prompt, from its own style, its preset or its art style label. */
export function workStylePrompt(w: TemplateWork): string {
  const gs = w.generationStyle;
  if (gs && gs.enabled && text(gs.prompt).trim()) return text(gs.prompt);
  const presets = stylePresetsOf(workLine(w));
  const preset = presets.find((p) => p.id === workStyleId(w));
  if (isEnabled(preset) && text(preset!.prompt).trim()) return preset!.prompt;
  const art = text(planIn(w).artStyle);
  if (!art.trim()) return '';
  return presets.find((p) => p.label === art)?.prompt ?? art;
}

/** The work's named assets by type, with a character's voice. */
export function availableAssetsText(w: TemplateWork): string {
  const groups: Array<[string, string]> = [
    ['character', '角色'],
    ['scene', '场景'],
    ['prop', '道具'],
  ];
  const lines: string[] = [];
  for (const [type, label] of groups) {
    const names = (w.assets ?? [])
      .filter((a) => a.type === type && text(a.name).trim())
      .map((a) => {
        if (type !== 'character') return '@' + a.name;
        let voice = text(a.voiceProfile).trim();
        if (!voice) {
          const p = (w.voiceProfiles ?? []).find((v) => v.characterName === a.name);
          if (p) voice = [p.voiceType, p.ageFeel, p.texture].map((x) => text(x).trim()).filter(Boolean).join('，');
        }
        return voice ? `@${a.name}（音色：${voice}）` : '@' + a.name;
      });
    if (names.length) lines.push(`${label}：${names.join('、')}`);
  }
  return lines.length ? lines.join('\n') : '（当前项目暂无资产，请提示用户先在资产库建立角色/场景/道具）';
}

function variableValue(name: string, w: TemplateWork): string {
  const plan = planIn(w);
  switch (name) {
    case '画幅':
      return text(plan.aspectRatio) || '（见立项画幅）';
    case '视觉风格':
      return text(plan.artStyle)
        ? text(plan.artStyle) + '（仅氛围参考，不要把画风词写进分镜字段；画风由出图阶段统一注入）'
        : '（未指定，遵循剧本与资产设定）';
    case '画风':
      return workStylePrompt(w) || '（未指定画风，按剧本与资产设定）';
    case '单镜时长':
      return typeof plan.shotDurationSec === 'number' && Number.isFinite(plan.shotDurationSec)
        ? String(plan.shotDurationSec)
        : '（见立项单镜时长）';
    case '成片类型':
      return filmKind(w);
    case '可用资产':
      return availableAssetsText(w);
    default:
      return '（请先按本阶段「必须先读取」提示，用 list_dir/read_file 读取当前集剧本文件，本处不预置正文）';
  }
}

/** Fills the known "{{name}}" variables from the work; unknown ones stay and are reported. */
export function fillTemplateVariables(template: string, w: TemplateWork): { text: string; unresolved: string[] } {
  const unresolved: string[] = [];
  const known = TEMPLATE_VARIABLES as readonly string[];
  const values = new Map<string, string>();
  const out = template.replace(/\{\{([^{}\n]*)\}\}/g, (whole, inner: string) => {
    const name = inner.trim();
    if (!known.includes(name)) {
      unresolved.push(name);
      return whole;
    }
    if (!values.has(name)) values.set(name, variableValue(name, w));
    return values.get(name)!;
  });
  return { text: out, unresolved };
}

/** The text the runner refuses a template with unknown variables by. */
export function unresolvedVariablesText(names: readonly string[]): string {
  return '整份模板存在未支持变量：' + names.join('、');
}

// ---- work-scoped getters ----

/** The employee reference stored in a work's plan. */
export function workEmployeeRef(work: PlanHolder | null | undefined): EmployeeRef {
  const ref = (planOf(work)?.videoPromptEmployeeRef ?? {}) as EmployeeRef;
  return { skillPackageId: ref.skillPackageId, employeeId: ref.employeeId };
}

/** The contract of a reference, or undefined when the template cannot be loaded (the tools' context form). */
export async function loadBundleContract(repo: EmployeeRepository, ref: EmployeeRef): Promise<BundleContract | undefined> {
  try {
    return (await loadBundleTemplate(repo, ref)).contract;
  } catch {
    return undefined;
  }
}

/** The contract of a work's chosen employee, or undefined. */
export function getBundleContract(repo: EmployeeRepository, work: PlanHolder): Promise<BundleContract | undefined> {
  return loadBundleContract(repo, workEmployeeRef(work));
}

export async function loadDelivery(repo: EmployeeRepository, ref: EmployeeRef): Promise<EmployeeDelivery | undefined> {
  return (await loadBundleContract(repo, ref))?.delivery;
}

export function getDelivery(repo: EmployeeRepository, work: PlanHolder): Promise<EmployeeDelivery | undefined> {
  return loadDelivery(repo, workEmployeeRef(work));
}
