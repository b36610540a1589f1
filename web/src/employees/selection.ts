// Pure choices over the registered employees: which a work may pick and in
// what order, keys and labels of a choice, style and platform checks, and the
// skill path of a whole template.
import type { EmployeeRef, RegisteredEmployee } from './registry';
import type { StylePreset } from '@/records/stylePresets';

export interface WorkKind {
  productType?: string | null;
  sourceKind?: string | null;
}

const collator = new Intl.Collator('zh-CN');

export const isAdvertisingEmployee = (e: RegisteredEmployee): boolean => e.registration.department === '广告部';
export const isImageGroupEmployee = (e: RegisteredEmployee): boolean => e.registration.group === '图片组';
export const isNarrationEmployee = (e: RegisteredEmployee): boolean =>
  e.registration.generation_type === 'narration-voiceover';

export function employeeSortWeight(e: RegisteredEmployee): number {
  const w = e.registration.sort_order;
  return typeof w === 'number' && Number.isFinite(w) ? w : 500;
}

/** The employees a work may choose, in offer order. */
export function selectableEmployees(list: readonly RegisteredEmployee[], work: WorkKind = {}): RegisteredEmployee[] {
  const line = work.productType === 'comic' || work.productType === 'ecom' ? work.productType : 'palvo';
  let out = list.filter(
    (e) => e.registration.role === 'primary' && e.registration.invocation === 'selectable' && e.registration.selectable === true,
  );
  if (line === 'palvo' && work.sourceKind === 'narration') {
    out = out.filter(isNarrationEmployee);
  } else if (line === 'comic') {
    out = out.filter((e) => isImageGroupEmployee(e) && e.registration.catalog === 'image-prompt');
  } else {
    out = out.filter((e) => e.registration.catalog === 'video-prompt');
    if (line === 'palvo') out = out.filter((e) => !isAdvertisingEmployee(e) && !isImageGroupEmployee(e));
    if (line === 'ecom') out = out.filter(isAdvertisingEmployee);
    out = out.filter((e) => !isNarrationEmployee(e) && !isImageGroupEmployee(e));
  }
  return out.sort(
    (a, b) =>
      employeeSortWeight(a) - employeeSortWeight(b) ||
      collator.compare(a.displayName, b.displayName) ||
      collator.compare(a.skillPackageId, b.skillPackageId) ||
      collator.compare(a.registration.department, b.registration.department) ||
      collator.compare(a.registration.group, b.registration.group),
  );
}

export function employeeKey(ref: EmployeeRef | null | undefined): string {
  if (!ref?.skillPackageId || !ref.employeeId) return '';
  return JSON.stringify([ref.skillPackageId, ref.employeeId]);
}

export function parseEmployeeKey(text: string): Required<EmployeeRef> | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!Array.isArray(value) || value.length !== 2) return undefined;
  const [a, b] = value;
  if (typeof a !== 'string' || typeof b !== 'string' || !a || !b) return undefined;
  return { skillPackageId: a, employeeId: b };
}

export type EmployeeRefStatus =
  | { status: 'unselected'; employee: null }
  | { status: 'available'; employee: RegisteredEmployee }
  | { status: 'missing'; employee: null };

export function resolveEmployeeRef(ref: EmployeeRef | null | undefined, list: readonly RegisteredEmployee[]): EmployeeRefStatus {
  if (!ref?.skillPackageId || !ref.employeeId) return { status: 'unselected', employee: null };
  const found = list.find((e) => e.skillPackageId === ref.skillPackageId && e.employeeId === ref.employeeId);
  return found ? { status: 'available', employee: found } : { status: 'missing', employee: null };
}

export function availableEmployeeKey(ref: EmployeeRef | null | undefined, list: readonly RegisteredEmployee[]): string {
  return resolveEmployeeRef(ref, list).status === 'available' ? employeeKey(ref) : '';
}

const CATEGORY_MAP: Record<string, string> = { 真人写实: '真人', CG写实: '3D', '3D国漫': '3D', 二次元: '2D' };

/** The art-style category the employee locks for the work, if any. */
export function employeeStyleCategory(e: RegisteredEmployee | null | undefined): string | undefined {
  if (!e || e.registration.style === 'project') return undefined;
  const c = e.registration.styleCategory;
  if (!c) return undefined;
  return CATEGORY_MAP[c] ?? c;
}

export function styleFitsEmployee(
  e: RegisteredEmployee | null | undefined,
  artStyle: string | null | undefined,
  presets: readonly Pick<StylePreset, 'label' | 'category'>[],
): boolean {
  const category = employeeStyleCategory(e);
  if (!category || !artStyle || !artStyle.trim()) return true;
  const preset = presets.find((p) => p.label === artStyle);
  return preset?.category === category;
}

export const PLATFORM_LABELS: Record<string, string> = { jimeng: '即梦平台', minimax: 'MiniMax_H3' };

export function platformLabel(id: string): string {
  return PLATFORM_LABELS[id] ?? id;
}

export function platformOptions(list: readonly RegisteredEmployee[]): Array<{ id: string; label: string }> {
  const ids = new Set<string>();
  for (const e of list) {
    const p = (e.registration.platform ?? '').trim();
    if (p && p !== 'project' && p !== 'custom-template') ids.add(p);
  }
  return [...ids].sort((a, b) => collator.compare(a, b)).map((id) => ({ id, label: platformLabel(id) }));
}

export function platformFits(e: RegisteredEmployee | null | undefined, platformId: string | null | undefined): boolean {
  if (!e) return false;
  if (e.registration.delivery === 'image-only') return true;
  const chosen = (platformId ?? '').trim();
  if (e.registration.platform === 'project') return chosen !== '';
  return chosen === '' || chosen === e.registration.platform;
}

function packageName(skillPackageId: string): string {
  const at = skillPackageId.indexOf(':');
  return at >= 0 ? skillPackageId.slice(at + 1) : skillPackageId;
}

export function employeeOptionLabel(e: RegisteredEmployee, list: readonly RegisteredEmployee[]): string {
  let label = e.displayName;
  const note = e.registration.label_note;
  if (note && note.trim()) label += '（' + note + '）';
  if (list.some((o) => o !== e && o.displayName === e.displayName && !(o.skillPackageId === e.skillPackageId && o.employeeId === e.employeeId))) {
    label += '（' + packageName(e.skillPackageId) + '）';
  }
  return label;
}

export function employeeRefLabel(ref: EmployeeRef | null | undefined): string {
  if (!ref?.employeeId && !ref?.skillPackageId) return '（未选择）';
  return `${ref.employeeId ?? ''}（${ref.skillPackageId ?? ''}）`;
}

/** "{package}/{employeeDir}/{bundle_template}" in the skill namespace, or empty. */
export function employeeBundleSkillPath(e: RegisteredEmployee | null | undefined): string {
  if (!e) return '';
  const clean = (s: string) => s.replace(/\\/g, '/').replace(/^\/+|\/+$/g, '');
  const pkg = clean(packageName(e.skillPackageId));
  const dir = clean(e.employeeDir ?? '');
  const file = clean(e.registration.bundle_template ?? '');
  if (!pkg || !dir || !file) return '';
  if (file.includes('..') || dir.split('/').includes('..') || !/\.md$/i.test(file)) return '';
  return pkg + '/' + dir + '/' + file;
}
