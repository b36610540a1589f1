// Readers of the fields of a work's plan (`spec`) that the pipeline rules
// use. The plan is stored JSON: every reader tolerates a missing or mistyped
// field and answers the documented default.
import { isObject, type Obj } from '@/shell/values';

export type WorkSpec = Obj;

export function specOf(work: { spec?: unknown } | null | undefined): WorkSpec | undefined {
  return isObject(work?.spec) ? work.spec : undefined;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/** The plan's product line, "" when unset. */
export function specProductType(spec: WorkSpec | null | undefined): string {
  return text(spec?.productType);
}

/** "novel" when unset. */
export function specSourceKind(spec: WorkSpec | null | undefined): string {
  return text(spec?.sourceKind) || 'novel';
}

export function specAssetSource(spec: WorkSpec | null | undefined): string {
  return text(spec?.assetSource);
}

function part(spec: WorkSpec | null | undefined, key: string): Obj | undefined {
  const v = spec?.[key];
  return isObject(v) ? v : undefined;
}

export function specEmployeeId(spec: WorkSpec | null | undefined): string {
  return text(part(spec, 'videoPromptEmployeeRef')?.employeeId);
}

export function specBundleSkillPath(spec: WorkSpec | null | undefined): string {
  return text(part(spec, 'videoPromptEmployeeOptions')?.bundleSkillPath);
}

/** The e-commerce presentation form; "product_show" when unset (also without an `ecom` part). */
export function specCreatorType(spec: WorkSpec | null | undefined): string {
  return text(part(spec, 'ecom')?.creatorType) || 'product_show';
}

/** The plan's `ecom` part, or nothing. */
export function specEcom(spec: WorkSpec | null | undefined): Obj | undefined {
  return part(spec, 'ecom');
}

export function specComic(spec: WorkSpec | null | undefined): Obj | undefined {
  return part(spec, 'comic');
}

export function specNarration(spec: WorkSpec | null | undefined): Obj | undefined {
  return part(spec, 'narration');
}
