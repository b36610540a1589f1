// The custom model editor's form: defaults per model type, the choice tables
// the dialog shows, and the conversion of a filled form into a model record.
// The dialog and its tests share this module.
import type { Obj } from '@/shell/values';

export type ModelFormType = 'text' | 'image' | 'video';
export type AudioChoice = 'optional' | 'true' | 'false';

export interface ModelForm {
  name: string;
  modelName: string;
  type: ModelFormType;
  think: boolean;
  textImageInput: boolean;
  contextWindow: number | string;
  maxOutputTokens: number | string;
  imageModes: string[];
  imageSizes: string[];
  imageAspectRatios: string;
  imageMaxRef: number | string;
  imageRefCount: number | string;
  videoRefCount: number | string;
  audioRefCount: number | string;
  audio: AudioChoice;
  durationMin: number | string;
  durationMax: number | string;
  resolutions: string[];
}

export const MAX_DURATION = 300;
export const MAX_REFERENCE_IMAGES = 32;
export const TOKEN_STEP = 1024;
export const DEFAULT_ASPECT_RATIOS = ['16:9', '9:16', '4:3', '3:4'];

export const TYPE_TABS: ReadonlyArray<[ModelFormType, string]> = [['text', '文本'], ['image', '图片'], ['video', '视频']];
export const IMAGE_MODE_CHOICES: ReadonlyArray<[string, string]> = [['text', '文生图'], ['singleImage', '单图'], ['multiReference', '多参考']];
export const IMAGE_SIZE_CHOICES = ['1K', '2K', '3K', '4K'] as const;
export const RESOLUTION_CHOICES: ReadonlyArray<[string, string]> = [['480p', '480'], ['720p', '720'], ['1080p', '1080'], ['2k', '2K'], ['4k', '4K']];
export const AUDIO_CHOICES: ReadonlyArray<[AudioChoice, string]> = [['optional', '可选'], ['true', '必需'], ['false', '不支持']];

export function emptyModelForm(type: ModelFormType = 'text'): ModelForm {
  const text = type === 'text';
  return {
    name: '',
    modelName: '',
    type,
    think: text,
    textImageInput: false,
    contextWindow: text ? 1_000_000 : 0,
    maxOutputTokens: text ? 65_536 : 0,
    imageModes: ['text'],
    imageSizes: [],
    imageAspectRatios: '',
    imageMaxRef: 0,
    imageRefCount: 0,
    videoRefCount: 0,
    audioRefCount: 0,
    audio: 'optional',
    durationMin: 5,
    durationMax: 10,
    resolutions: ['720p'],
  };
}

/** The whole-number part; anything that is not a number counts as 0. */
export function wholeNumber(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

/** A reference-count field as typed: digits only, no leading zeros, empty is 0. */
export function digitsOnly(typed: string): number {
  const digits = typed.replace(/\D+/g, '').replace(/^0+(?=\d)/, '');
  return digits === '' ? 0 : Number(digits);
}

/** The smaller and larger end of the duration range, each within 1 to 300 seconds. */
export function durationRange(form: Pick<ModelForm, 'durationMin' | 'durationMax'>): [number, number] {
  const clamp = (n: number) => Math.min(MAX_DURATION, Math.max(1, n));
  const min = clamp(wholeNumber(form.durationMin) || 1);
  const max = clamp(wholeNumber(form.durationMax) || min);
  return min <= max ? [min, max] : [max, min];
}

export function durationHint(form: Pick<ModelForm, 'durationMin' | 'durationMax'>): string {
  const [lo, hi] = durationRange(form);
  return `直接输入 1-${MAX_DURATION} 秒；将自动生成 ${lo}-${hi} 秒可选时长。`;
}

export function splitAspectRatios(text: string): string[] {
  const parts = text.split(/[,，;；\s]+/).map((p) => p.trim()).filter((p) => p !== '');
  return parts.length ? parts : [...DEFAULT_ASPECT_RATIOS];
}

/** The model record of a filled form; throws with the message the dialog shows. */
export function formToModelRecord(form: ModelForm): Obj {
  const name = form.name.trim();
  const modelName = form.modelName.trim();
  if (!name) throw new Error('请填写显示名称');
  if (!modelName) throw new Error('请填写模型 ID');
  if (form.type === 'text') {
    const contextWindow = wholeNumber(form.contextWindow);
    const maxOutputTokens = wholeNumber(form.maxOutputTokens);
    let limits: Obj | undefined;
    if (contextWindow > 0) {
      if (maxOutputTokens > 0 && maxOutputTokens >= contextWindow) throw new Error('最大输出 tokens 必须小于上下文容量');
      limits = { contextWindow, ...(maxOutputTokens > 0 ? { maxOutputTokens } : {}) };
    } else if (maxOutputTokens > 0) {
      throw new Error('填写最大输出 tokens 时必须同时填写上下文容量');
    }
    return {
      name,
      modelName,
      type: 'text',
      think: form.think,
      ...(form.textImageInput ? { input: ['text', 'image'] } : {}),
      ...(limits ? { limits } : {}),
    };
  }
  if (form.type === 'image') {
    if (form.imageModes.length === 0) throw new Error('请至少选择一种图片模式');
    const sizes = IMAGE_SIZE_CHOICES.filter((s) => form.imageSizes.includes(s));
    const maxRef = wholeNumber(form.imageMaxRef);
    return {
      name,
      modelName,
      type: 'image',
      mode: IMAGE_MODE_CHOICES.map(([m]) => m).filter((m) => form.imageModes.includes(m)),
      ...(sizes.length ? { sizes } : {}),
      aspectRatios: splitAspectRatios(form.imageAspectRatios),
      ...(maxRef > 0 ? { maxReferenceImages: maxRef } : {}),
    };
  }
  const mode: unknown[] = ['text', 'singleImage'];
  const quotas = (['image', 'video', 'audio'] as const)
    .map((kind) => [kind, wholeNumber(form[`${kind}RefCount`])] as const)
    .filter(([, n]) => n > 0)
    .map(([kind, n]) => `${kind}Reference:${n}`);
  if (quotas.length) mode.push(quotas);
  const [lo, hi] = durationRange(form);
  const duration = Array.from({ length: hi - lo + 1 }, (_, i) => lo + i);
  if (duration.length === 0) throw new Error('请选择有效的时长范围（1-300 秒）');
  const resolution = RESOLUTION_CHOICES.map(([r]) => r).filter((r) => form.resolutions.includes(r));
  if (resolution.length === 0) throw new Error('请至少选择一个分辨率');
  return {
    name,
    modelName,
    type: 'video',
    mode,
    audio: form.audio === 'true' ? true : form.audio === 'false' ? false : 'optional',
    durationResolutionMap: [{ duration, resolution }],
  };
}
