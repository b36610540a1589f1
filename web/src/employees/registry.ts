// The employee registry: walks every enabled skill package, validates each
// registration against the schema and its own files, and keeps the valid
// employees with coded errors. A broken registration never stops the scan.
import type { SkillPackageHandle } from '@/skills/repository';
import type { TextWindow } from '@/skills/paths';
import { employeeFile, resolveEmployeePath } from './paths';
import {
  type EmployeeRegistration,
  type EmployeeStageName,
  REGISTRATION_FILE,
  SKILL_FILE,
  hasHan,
  validateRegistration,
} from './schema';
import { errorText } from '@/host';
import { stripBom } from '@/shell/text/bom';

/** What the registry and the loaders need of the skill repository. */
export interface EmployeeRepository {
  listEnabledPackages(): Promise<SkillPackageHandle[]>;
  listInPackage(handle: SkillPackageHandle, path: string): Promise<Array<{ name: string; is_dir: boolean }>>;
  readInPackage(handle: SkillPackageHandle, path: string, offset?: number, maxChars?: number): Promise<TextWindow>;
  refresh?(): Promise<void>;
}

export type RegistryErrorCode =
  | 'PACKAGE_SCAN_FAILED'
  | 'DIRECTORY_SCAN_FAILED'
  | 'INVALID_JSON'
  | 'VIDEO_ONLY_IMAGE_STAGE'
  | 'IMAGE_ONLY_VIDEO_STAGE'
  | 'SCHEMA_INVALID'
  | 'DISPLAY_NAME_NOT_CHINESE'
  | 'BUNDLE_PATH_OUTSIDE_EMPLOYEE'
  | 'BUNDLE_FILE_NOT_FOUND'
  | 'STAGE_FILE_NOT_COMPILED'
  | 'COMPILE_FILE_NOT_IN_STAGES'
  | 'STAGE_PATH_OUTSIDE_EMPLOYEE'
  | 'COMPILE_PATH_OUTSIDE_EMPLOYEE'
  | 'STAGE_FILE_NOT_FOUND'
  | 'COMPILE_FILE_NOT_FOUND'
  | 'DUPLICATE_ID';

export interface RegistryError {
  code: RegistryErrorCode;
  skillPackageId: string;
  employee: string;
  message: string;
}

export interface RegisteredEmployee {
  skillPackageId: string;
  employeeId: string;
  displayName: string;
  handle: SkillPackageHandle;
  employeeDir: string;
  registration: EmployeeRegistration;
}

export interface EmployeeScan {
  readonly employees: readonly RegisteredEmployee[];
  readonly errors: readonly RegistryError[];
}

export interface EmployeeRef {
  skillPackageId?: string;
  employeeId?: string;
}

const MAX_DEPTH = 32;
const MAX_PAGES = 4097;

function joinFolder(a: string, b: string): string {
  const clean = (s: string) => s.trim().replace(/\\/g, '/').replace(/^\/+|\/+$/g, '');
  const x = clean(a);
  const y = clean(b);
  return x && y ? x + '/' + y : x || y;
}

function lastSegment(folder: string): string {
  const parts = folder.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? folder;
}

/** Reads a file whole in the repository's default pages. */
async function readWhole(repo: EmployeeRepository, handle: SkillPackageHandle, path: string): Promise<string> {
  let text = '';
  let offset = 0;
  for (let page = 0; page < MAX_PAGES; page++) {
    const window = await repo.readInPackage(handle, path, offset);
    text += window.content;
    const next = window.nextOffset;
    if (!window.truncated || typeof next !== 'number' || next <= offset) break;
    offset = next;
  }
  return text;
}

const STAGE_NAMES: readonly EmployeeStageName[] = [
  'storyboard_prompt',
  'storyboard_review',
  'image_prompt',
  'image_review',
  'video_prompt',
  'video_review',
];

/** Stage names declared in `stages` and in every variant option, in first-seen order. */
function declaredStageNames(value: unknown): string[] {
  const out: string[] = [];
  const add = (stages: unknown) => {
    if (!stages || typeof stages !== 'object' || Array.isArray(stages)) return;
    for (const name of Object.keys(stages)) if (!out.includes(name)) out.push(name);
  };
  if (!value || typeof value !== 'object') return out;
  const reg = value as Record<string, unknown>;
  add(reg.stages);
  const variants = reg.stage_variants as { options?: unknown } | undefined;
  if (variants && typeof variants.options === 'object' && variants.options) {
    for (const option of Object.values(variants.options as Record<string, unknown>)) {
      add((option as { stages?: unknown } | null)?.stages);
    }
  }
  return out;
}

/** Every stage file path of `stages` and of the variants, without repeats, in order. */
export function registrationStagePaths(reg: EmployeeRegistration): string[] {
  const out: string[] = [];
  const add = (stages: Record<string, string[] | undefined> | undefined) => {
    if (!stages) return;
    for (const name of STAGE_NAMES) for (const p of stages[name] ?? []) if (!out.includes(p)) out.push(p);
  };
  add(reg.stages);
  for (const option of Object.values(reg.stage_variants?.options ?? {})) add(option.stages);
  return out;
}

type Push = (code: RegistryErrorCode, message: string) => void;

async function fileExists(repo: EmployeeRepository, handle: SkillPackageHandle, path: string): Promise<boolean> {
  try {
    await repo.readInPackage(handle, path, 0, 1);
    return true;
  } catch {
    return false;
  }
}

async function checkFiles(
  repo: EmployeeRepository,
  handle: SkillPackageHandle,
  folder: string,
  name: string,
  reg: EmployeeRegistration,
  push: Push,
): Promise<void> {
  if (reg.bundle_template !== undefined) {
    const resolved = resolveEmployeePath(reg.bundle_template);
    if (resolved.escape) {
      push('BUNDLE_PATH_OUTSIDE_EMPLOYEE', `[${name}] 整份模板路径 ${reg.bundle_template} 越出员工目录，已拒绝。`);
    } else if (!(await fileExists(repo, handle, employeeFile(folder, resolved.path)))) {
      push('BUNDLE_FILE_NOT_FOUND', `[${name}] 整份模板文件 ${reg.bundle_template} 不存在。`);
    }
    return;
  }
  const stagePaths = registrationStagePaths(reg);
  const compile = reg.compile_order ?? [];
  for (const p of stagePaths) {
    if (!compile.includes(p)) push('STAGE_FILE_NOT_COMPILED', `[${name}] 阶段文件 ${p} 未列入 compile_order。`);
  }
  for (const p of compile) {
    if (!stagePaths.includes(p)) push('COMPILE_FILE_NOT_IN_STAGES', `[${name}] compile_order 文件 ${p} 未被任何 stages 阶段声明。`);
  }
  const checks: Array<{ path: string; stage: boolean }> = [
    ...stagePaths.map((path) => ({ path, stage: true })),
    ...compile.filter((p) => !stagePaths.includes(p)).map((path) => ({ path, stage: false })),
  ];
  for (const { path, stage } of checks) {
    const kind = stage ? '阶段' : 'compile_order 装配';
    const resolved = resolveEmployeePath(path);
    if (resolved.escape) {
      push(stage ? 'STAGE_PATH_OUTSIDE_EMPLOYEE' : 'COMPILE_PATH_OUTSIDE_EMPLOYEE', `[${name}] ${kind}路径 ${path} 越出员工目录，已拒绝。`);
    } else if (!(await fileExists(repo, handle, employeeFile(folder, resolved.path)))) {
      push(stage ? 'STAGE_FILE_NOT_FOUND' : 'COMPILE_FILE_NOT_FOUND', `[${name}] ${kind}文件 ${path} 不存在。`);
    }
  }
}

/** Scans the enabled packages of a repository for registered employees. */
export class EmployeeRegistry {
  constructor(private readonly repo: EmployeeRepository) {}

  async scan(): Promise<EmployeeScan> {
    const packages = await this.repo.listEnabledPackages();
    const employees: RegisteredEmployee[] = [];
    const errors: RegistryError[] = [];
    for (const handle of packages) {
      const seen = new Map<string, string>();
      try {
        await this.walk(handle, '', 0, seen, employees, errors);
      } catch (error) {
        errors.push({
          code: 'PACKAGE_SCAN_FAILED',
          skillPackageId: handle.skillPackageId,
          employee: '',
          message: `技能包 ${handle.skillPackageId} 扫描失败：${errorText(error, { messageField: true })}。`,
        });
      }
    }
    return { employees, errors };
  }

  private async walk(
    handle: SkillPackageHandle,
    folder: string,
    depth: number,
    seen: Map<string, string>,
    employees: RegisteredEmployee[],
    errors: RegistryError[],
  ): Promise<void> {
    if (depth > MAX_DEPTH) return;
    let entries: Array<{ name: string; is_dir: boolean }>;
    try {
      entries = await this.repo.listInPackage(handle, folder);
    } catch (error) {
      if (folder === '') throw error;
      errors.push({
        code: 'DIRECTORY_SCAN_FAILED',
        skillPackageId: handle.skillPackageId,
        employee: folder,
        message: `技能包 ${handle.skillPackageId} 子目录 ${folder} 扫描失败：${errorText(error, { messageField: true })}。`,
      });
      return;
    }
    const names = new Set(entries.map((e) => e.name));
    if (names.has(SKILL_FILE) && names.has(REGISTRATION_FILE)) {
      await this.validateFolder(handle, folder, seen, employees, errors);
      return;
    }
    for (const entry of entries) {
      if (!entry.is_dir) continue;
      await this.walk(handle, joinFolder(folder, entry.name), depth + 1, seen, employees, errors);
    }
  }

  private async validateFolder(
    handle: SkillPackageHandle,
    folder: string,
    seen: Map<string, string>,
    employees: RegisteredEmployee[],
    errors: RegistryError[],
  ): Promise<void> {
    const name = lastSegment(folder);
    const push: Push = (code, message) =>
      errors.push({ code, skillPackageId: handle.skillPackageId, employee: name, message });
    let text: string;
    try {
      text = await readWhole(this.repo, handle, joinFolder(folder, REGISTRATION_FILE));
    } catch (error) {
      push('INVALID_JSON', `[${name}] ${REGISTRATION_FILE} 无法读取：${errorText(error, { messageField: true })}。`);
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(stripBom(text));
    } catch (error) {
      push('INVALID_JSON', `[${name}] ${REGISTRATION_FILE} 不是合法 JSON：${errorText(error, { messageField: true })}。`);
      return;
    }
    const delivery = (value as { delivery?: unknown } | null)?.delivery;
    const declared = declaredStageNames(value);
    let conflict = false;
    if (delivery === 'video-only') {
      const bad = declared.filter((s) => s === 'image_prompt' || s === 'image_review');
      if (bad.length) {
        conflict = true;
        push('VIDEO_ONLY_IMAGE_STAGE', `[${name}] delivery=video-only（纯视频）不得声明阶段 ${bad.join('、')}。`);
      }
    } else if (delivery === 'image-only') {
      const bad = declared.filter((s) => s === 'video_prompt' || s === 'video_review');
      if (bad.length) {
        conflict = true;
        push('IMAGE_ONLY_VIDEO_STAGE', `[${name}] delivery=image-only（纯图片）不得声明阶段 ${bad.join('、')}。`);
      }
    }
    const check = validateRegistration(value);
    if (!check.valid || !check.data) {
      for (const e of check.errors) {
        const explained =
          conflict && ((e.keyword === 'not' && e.instancePath === '/stages') || (e.keyword === 'if' && e.instancePath === '/'));
        if (!explained) push('SCHEMA_INVALID', `[${name}] ${REGISTRATION_FILE} 不符合 Schema：${e.message}。`);
      }
      return;
    }
    const reg = check.data;
    const before = errors.length;
    if (!hasHan(reg.display_name)) {
      push('DISPLAY_NAME_NOT_CHINESE', `[${name}] display_name 必须使用中文显示名，当前为 ${reg.display_name}。`);
    }
    await checkFiles(this.repo, handle, folder, name, reg, push);
    if (errors.length > before) return;
    const first = seen.get(reg.id);
    if (first !== undefined) {
      errors.push({
        code: 'DUPLICATE_ID',
        skillPackageId: handle.skillPackageId,
        employee: reg.id,
        message: `技能包 ${handle.skillPackageId} 内员工 id=${reg.id} 重复：${first} 与 ${name}。`,
      });
      const at = employees.findIndex((e) => e.skillPackageId === handle.skillPackageId && e.employeeId === reg.id);
      if (at >= 0) employees.splice(at, 1);
      return;
    }
    seen.set(reg.id, name);
    employees.push({
      skillPackageId: handle.skillPackageId,
      employeeId: reg.id,
      displayName: reg.display_name,
      handle,
      employeeDir: folder,
      registration: reg,
    });
  }
}

/** Keeps the latest frozen scan; each use builds a catalog over a fresh repository. */
export class EmployeeCatalog {
  private snapshot: EmployeeScan = Object.freeze({ employees: Object.freeze([]), errors: Object.freeze([]) });

  constructor(private readonly repo: EmployeeRepository) {}

  get current(): EmployeeScan {
    return this.snapshot;
  }

  async refresh(): Promise<EmployeeScan> {
    if (typeof this.repo.refresh === 'function') await this.repo.refresh();
    const scan = await new EmployeeRegistry(this.repo).scan();
    for (const e of scan.employees) Object.freeze(e);
    this.snapshot = Object.freeze({
      employees: Object.freeze([...scan.employees]),
      errors: Object.freeze([...scan.errors]),
    });
    return this.snapshot;
  }
}

/** The employee with both ids, or undefined. */
export function findEmployee(list: readonly RegisteredEmployee[], ref: EmployeeRef | null | undefined): RegisteredEmployee | undefined {
  if (!ref?.skillPackageId || !ref.employeeId) return undefined;
  return list.find((e) => e.skillPackageId === ref.skillPackageId && e.employeeId === ref.employeeId);
}
