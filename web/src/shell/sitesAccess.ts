// The shell's road to the API-site registry's readiness: registered by the
// registry at page start. Until then no model kind counts as usable.
import { shallowRef } from 'vue';

export type ModelKind = 'text' | 'image' | 'video';

const registered = shallowRef<((kind: ModelKind) => boolean) | null>(null);
const secretStatusSource = shallowRef<(() => unknown) | null>(null);

export function setModelReadiness(fn: ((kind: ModelKind) => boolean) | null): void {
  registered.value = fn;
}

export function isModelKindReady(kind: ModelKind): boolean {
  return registered.value?.(kind) ?? false;
}

/** The settings button's tooltip: "设置", or which kinds are missing. */
export function settingsTip(ready: (kind: ModelKind) => boolean = isModelKindReady): { text: string; warn: boolean } {
  const missing = [ready('text') ? '' : '文本', ready('image') ? '' : '图片'].filter(Boolean);
  return missing.length === 0 ? { text: '设置', warn: false } : { text: `渠道未就绪：缺少${missing.join(' / ')}模型`, warn: true };
}

/** Registers the reader of the API sites' secret status (which sites hold which secrets). */
export function setSecretStatusSource(fn: (() => unknown) | null): void {
  secretStatusSource.value = fn;
}

/** The API sites' secret status as one comparable text; reactive, "null" until registered. */
export function secretStatusKey(): string {
  return JSON.stringify(secretStatusSource.value?.() ?? null);
}
