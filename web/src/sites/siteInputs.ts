// A site's inputs: which are secrets (password inputs, kept in the
// credential store) and which are public values (kept in the
// configuration), and key compatibility: optional separate keys for image
// and video generation stored beside the site's single key.
import { type Obj, isObject } from '@/shell/values';

export const IMAGE_KEY = '__imageKey';
export const VIDEO_KEY = '__videoKey';

export interface SiteInput {
  key: string;
  label?: string;
  type: string;
  required?: boolean;
  [field: string]: unknown;
}

export interface ManifestInputs {
  inputs?: unknown;
  inputValues?: unknown;
}

export function manifestInputs(manifest: ManifestInputs): SiteInput[] {
  return (Array.isArray(manifest.inputs) ? manifest.inputs : []).filter(
    (i): i is SiteInput => isObject(i) && typeof i.key === 'string',
  );
}

export function readKeyCompatibility(setting: unknown): { enabled: boolean } {
  return { enabled: isObject(setting) && setting.enabled === true };
}

/** The password input when the manifest has exactly one. */
export function singlePasswordInput(manifest: ManifestInputs): SiteInput | undefined {
  const passwords = manifestInputs(manifest).filter((i) => i.type === 'password');
  return passwords.length === 1 ? passwords[0] : undefined;
}

export function splitInputValues(
  manifest: ManifestInputs,
  values: Record<string, unknown>,
): { publicInputValues: Record<string, string>; secretValues: Record<string, string> } {
  const publicInputValues: Record<string, string> = {};
  const secretValues: Record<string, string> = {};
  for (const input of manifestInputs(manifest)) {
    const value = values[input.key];
    if (typeof value !== 'string') continue;
    if (input.type === 'password') {
      if (value !== '') secretValues[input.key] = value;
    } else publicInputValues[input.key] = value;
  }
  return { publicInputValues, secretValues };
}

export function secretKeysOf(manifest: ManifestInputs, keyCompatibility: boolean): string[] {
  const keys = manifestInputs(manifest).filter((i) => i.type === 'password').map((i) => i.key);
  if (keyCompatibility && keys.length === 1) keys.push(IMAGE_KEY, VIDEO_KEY);
  return keys;
}

export function isSiteConfigured(manifest: ManifestInputs, publicValues: Record<string, unknown>, secretStatus: Record<string, boolean>): boolean {
  const defaults: Obj = isObject(manifest.inputValues) ? manifest.inputValues : {};
  return manifestInputs(manifest)
    .filter((i) => i.required === true)
    .every((i) => {
      if (i.type === 'password') return secretStatus[i.key] === true;
      const value = i.key in publicValues ? publicValues[i.key] : defaults[i.key];
      return typeof value === 'string' && value.trim() !== '';
    });
}

export interface SiteSettingsLike {
  publicInputValues?: Record<string, string>;
  keyCompatibility?: unknown;
}

/** The input values one call uses: public values, secrets and, with key compatibility, the kind's own key. */
export function effectiveInputValues(
  manifest: ManifestInputs,
  settings: SiteSettingsLike | undefined,
  kind: 'text' | 'image' | 'video',
  secretValues: Record<string, string>,
): Record<string, string> {
  const out: Record<string, string> = { ...(settings?.publicInputValues ?? {}) };
  const declared = new Set(manifestInputs(manifest).map((i) => i.key));
  for (const [k, v] of Object.entries(secretValues)) if (declared.has(k)) out[k] = v;
  const single = singlePasswordInput(manifest);
  if (kind === 'text' || !readKeyCompatibility(settings?.keyCompatibility).enabled || !single) return out;
  const own = secretValues[kind === 'image' ? IMAGE_KEY : VIDEO_KEY];
  if (typeof own === 'string' && own.trim() !== '') out[single.key] = own;
  return out;
}

/**
 * The labels (else keys) of the required inputs left blank: by the call's
 * values where they name the input, else by the manifest's own defaults.
 */
export function missingRequiredInputs(manifest: ManifestInputs, values: Record<string, string>): string[] {
  const defaults = isObject(manifest.inputValues) ? manifest.inputValues : {};
  return manifestInputs(manifest)
    .filter((i) => i.required === true)
    .filter((i) => {
      const v = i.key in values ? values[i.key] : defaults[i.key];
      return typeof v !== 'string' || v.trim() === '';
    })
    .map((i) => (typeof i.label === 'string' && i.label !== '' ? i.label : i.key));
}
