// Fits a graph's model-file inputs to the files a server really has: the
// exact file when it can run there, else the most similar variant that fits
// the GPU's architecture and memory. Pure: the listing and GPU are given.
import { asNode, deepCopy, type ApiGraph } from './graph';
import { fileBaseName } from '@/shell/text/fileNames';

export type GpuArch = 'blackwell' | 'hopper' | 'ada' | 'ampere' | 'older' | 'unknown';

export interface GpuContext {
  arch?: string;
  gpuName?: string;
  gpuSpec?: string;
  vramGB?: number;
}

export interface ModelRemap {
  nodeId: string;
  fieldName: string;
  from: string;
  to: string;
}

export interface ResolveResult {
  json: ApiGraph;
  remaps: ModelRemap[];
  missing: string[];
}

const ARCHS: readonly GpuArch[] = ['blackwell', 'hopper', 'ada', 'ampere', 'older'];

/** Whole words in the GPU text, first matching rule wins. */
export const GPU_WORD_RULES: ReadonlyArray<readonly [readonly string[], GpuArch]> = [
  [['v-48g-350w', '3090', '3080', 'a100'], 'ampere'],
  [['5090', 'pro6000', 'blackwell'], 'blackwell'],
  [['h100', 'h800', 'hopper'], 'hopper'],
  [['4090', '4080', '4070', 'v-48g', 'v-32g-p', 'ada'], 'ada'],
  [['2080', '1080'], 'older'],
];

/** Memory a file needs in GB, by what its name contains; first match wins. */
export const MEMORY_RULES: ReadonlyArray<readonly [(name: string) => boolean, number]> = [
  [(n) => n.includes('w4a8'), 11],
  [(n) => n.includes('nvfp4') && n.includes('int8') && n.includes('convrot'), 18.7],
  [(n) => n.includes('nvfp4') && n.includes('mixed'), 22.8],
  [(n) => n.includes('nvfp4') && n.includes('full'), 17.5],
  [(n) => n.includes('nvfp4'), 11.7],
  [(n) => (isInt8Convrot(n) || n.includes('fp8')) && ['minimax', 'qwen3vl', 'h3'].some((w) => n.includes(w)), 19.5],
];

/** GPU memory by whole word when the context gives no number. */
export const GPU_MEMORY_RULES: ReadonlyArray<readonly [(text: string) => boolean, number]> = [
  [(t) => hasWord(t, 'v-48g') && !t.includes('350w'), 48],
  [(t) => hasWord(t, '5090'), 32],
  [(t) => hasWord(t, '4090'), 24],
];

export const HEADROOM_GB = 6;

type Mark = 'fp4' | 'int8-convrot' | 'w4a8' | 'fp8' | 'fp16';

/** Bonus per architecture and quantisation mark, with the order marks are tested in. */
export const ARCH_BONUS: Readonly<Record<'blackwell' | 'other', { order: readonly Mark[]; bonus: Readonly<Record<Mark, number>> }>> = {
  blackwell: { order: ['fp4', 'int8-convrot', 'w4a8', 'fp8'], bonus: { fp4: 24, 'int8-convrot': 18, w4a8: 8, fp8: 6, fp16: 0 } },
  other: { order: ['fp4', 'fp8', 'w4a8', 'int8-convrot', 'fp16'], bonus: { fp4: -50, 'int8-convrot': 12, w4a8: 16, fp8: 20, fp16: 8 } },
};

export const STOP_WORDS: ReadonlySet<string> = new Set([
  'safetensors', 'ckpt', 'pt', 'bin', 'pth', 'the', 'and', 'comfyui', 'comfy', 'pruned', 'default', 'model', 'loader',
]);

const SPEED_WORDS = ['turbo', '4step', 'lightx2v', 'light2v'];

/** Folders searched for each model-file input, in order. */
export const MODEL_FOLDERS: Readonly<Record<string, readonly string[]>> = {
  ckpt_name: ['checkpoints'],
  lora_name: ['loras'],
  vae_name: ['vae'],
  clip_name: ['clip', 'text_encoders'],
  clip_name1: ['clip', 'text_encoders'],
  clip_name2: ['clip', 'text_encoders'],
  unet_name: ['unet', 'diffusion_models'],
  control_net_name: ['controlnet'],
  model_name: ['upscale_models', 'checkpoints'],
};

export const RESOLUTION_PRESETS: Readonly<Record<string, { width: number; height: number; megapixels: number }>> = {
  '480p': { width: 832, height: 480, megapixels: 0.4 },
  '768p': { width: 1344, height: 768, megapixels: 0.9 },
  '1080p': { width: 1920, height: 1088, megapixels: 2 },
};

export const ASPECT_LABELS: Readonly<Record<string, string>> = {
  '16:9': '16:9 (Widescreen)',
  '9:16': '9:16 (Portrait Widescreen)',
};

function escapeRe(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function hasWord(text: string, word: string): boolean {
  return new RegExp(`(^|[^a-z0-9])${escapeRe(word)}($|[^a-z0-9])`).test(text);
}

function gpuText(ctx: GpuContext): string {
  return `${ctx.gpuSpec ?? ''} ${ctx.gpuName ?? ''}`.toLowerCase();
}

export function classifyGpu(input?: GpuContext | string | null): GpuArch {
  if (input === undefined || input === null) return 'unknown';
  const ctx: GpuContext = typeof input === 'string' ? { gpuName: input } : input;
  const arch = typeof ctx.arch === 'string' ? ctx.arch.trim().toLowerCase() : '';
  if ((ARCHS as readonly string[]).includes(arch)) return arch as GpuArch;
  const text = gpuText(ctx);
  for (const [words, result] of GPU_WORD_RULES) if (words.some((w) => hasWord(text, w))) return result;
  return 'unknown';
}

export function modelFoldersFor(inputName: string): readonly string[] | undefined {
  return Object.prototype.hasOwnProperty.call(MODEL_FOLDERS, inputName) ? MODEL_FOLDERS[inputName] : undefined;
}

const normName = (name: string): string => name.toLowerCase().replace(/\\/g, '/');
const baseName = (name: string): string => fileBaseName(name).toLowerCase();

function isInt8Convrot(n: string): boolean {
  return n.includes('int8') && n.includes('convrot');
}

function isFp4(n: string): boolean {
  return n.includes('nvfp4') || /(^|[^a-z0-9])fp4($|[^a-z0-9])/.test(n);
}

function hasMark(n: string, mark: Mark): boolean {
  switch (mark) {
    case 'fp4':
      return isFp4(n);
    case 'int8-convrot':
      return isInt8Convrot(n);
    default:
      return n.includes(mark);
  }
}

function memoryNeed(n: string): number | null {
  for (const [test, gb] of MEMORY_RULES) if (test(n)) return gb;
  return null;
}

function gpuMemory(ctx: GpuContext): number | null {
  if (typeof ctx.vramGB === 'number' && ctx.vramGB > 0) return ctx.vramGB;
  const text = gpuText(ctx);
  for (const [test, gb] of GPU_MEMORY_RULES) if (test(text)) return gb;
  return null;
}

// The server's memory is read once per resolve run: the GPU rules are
// regular expressions and every candidate is checked against them.
let memoryOf: { ctx: GpuContext; gb: number | null } | null = null;

function gpuMemoryOnce(ctx: GpuContext): number | null {
  if (memoryOf?.ctx !== ctx) memoryOf = { ctx, gb: gpuMemory(ctx) };
  return memoryOf.gb;
}

function fits(name: string, arch: GpuArch, ctx: GpuContext): boolean {
  const f = factsOf(name);
  if (f.fp4 && arch !== 'blackwell' && arch !== 'unknown') return false;
  const have = gpuMemoryOnce(ctx);
  return f.need === null || have === null || f.need + HEADROOM_GB <= have;
}

function archBonus(name: string, arch: GpuArch): number {
  if (arch === 'unknown') return 0;
  const table = arch === 'blackwell' ? ARCH_BONUS.blackwell : ARCH_BONUS.other;
  const n = factsOf(name).norm;
  for (const mark of table.order) if (hasMark(n, mark)) return table.bonus[mark];
  return 0;
}

function variantCompatible(wanted: string, candidate: string): boolean {
  const w = factsOf(wanted).norm;
  const c = factsOf(candidate).norm;
  if (w.includes('ref2va') && !c.includes('ref2va')) return false;
  if (w.includes('fl2va') && !c.includes('fl2va')) return false;
  if (/audio[_-]?vae|h3_audio/.test(w) && !c.includes('audio')) return false;
  if (/video[_-]?vae|h3_video/.test(w) && c.includes('audio')) return false;
  return true;
}

// What one resolve run knows of each name it has seen: candidates are
// compared with every wanted file, so each name is normalised and split once.
interface NameFacts {
  norm: string;
  base: string;
  tokens: string[];
  speed: boolean;
  fp4: boolean;
  need: number | null;
}
const factCache = new Map<string, NameFacts>();

function factsOf(name: string): NameFacts {
  let f = factCache.get(name);
  if (!f) {
    const norm = normName(name);
    f = {
      norm,
      base: norm.slice(norm.lastIndexOf('/') + 1),
      tokens: nameTokens(name),
      speed: SPEED_WORDS.some((s) => norm.includes(s)),
      fp4: isFp4(norm),
      need: memoryNeed(norm),
    };
    factCache.set(name, f);
  }
  return f;
}

export function nameTokens(name: string): string[] {
  const base = baseName(name).replace(/\.(safetensors|ckpt|pt|bin|pth)$/i, '');
  return base
    .split(/[^a-z0-9]+/)
    .filter((t) => t.length >= 2 && !STOP_WORDS.has(t));
}

function similarity(wanted: string, candidate: string): { score: number; threshold: number } {
  const w = factsOf(wanted);
  const c = factsOf(candidate);
  const ct = c.tokens;
  let score = 0;
  for (const t of w.tokens) {
    if (ct.includes(t)) score += 2 * t.length;
    else if (ct.some((x) => x.includes(t) || t.includes(x))) score += t.length;
  }
  if (w.speed && c.speed) score += 8;
  const total = w.tokens.reduce((sum, t) => sum + t.length, 0);
  return { score, threshold: Math.max(6, Math.ceil(total * 0.45)) };
}

const isSameFile = (a: string, b: string): boolean => {
  const x = factsOf(a);
  const y = factsOf(b);
  return x.norm === y.norm || x.base === y.base;
};

function chooseReplacement(wanted: string, candidates: readonly string[], ctx: GpuContext, arch: GpuArch): string | null {
  const compatible = candidates.filter((c) => variantCompatible(wanted, c));
  let pool = compatible.filter((c) => fits(c, arch, ctx));
  if (pool.length === 0) pool = compatible.length === 1 ? compatible : compatible.filter((c) => !isSameFile(wanted, c));
  let best: string | null = null;
  let bestScore = -Infinity;
  for (const c of pool) {
    const { score, threshold } = similarity(wanted, c);
    const same = isSameFile(wanted, c);
    if (!same && score < threshold) continue;
    const total = score + archBonus(c, arch);
    if (total > bestScore) {
      bestScore = total;
      best = c;
    }
  }
  return best;
}

function resolveInput(wanted: string, candidates: readonly string[], ctx: GpuContext, arch: GpuArch): string | null {
  const listed = candidates.filter((c) => c !== '');
  if (!wanted || listed.length === 0) return null;
  const exact = listed.includes(wanted) ? wanted : listed.find((c) => baseName(c) === baseName(wanted)) ?? null;
  if (exact && fits(exact, arch, ctx)) return exact;
  return chooseReplacement(wanted, listed, ctx, arch) ?? exact;
}

export function resolveWorkflowModels(graph: ApiGraph, listing: Record<string, readonly string[]>, gpu: GpuContext = {}): ResolveResult {
  const json = deepCopy(graph);
  const arch = classifyGpu(gpu);
  factCache.clear();
  memoryOf = null;
  const remaps: ModelRemap[] = [];
  const missing: string[] = [];
  for (const [id, raw] of Object.entries(json)) {
    const node = asNode(raw);
    if (!node) continue;
    for (const [field, value] of Object.entries(node.inputs)) {
      if (typeof value !== 'string') continue;
      const folders = modelFoldersFor(field);
      if (!folders) continue;
      const candidates = folders.flatMap((f) => listing[f] ?? []);
      if (candidates.length === 0) continue;
      const result = resolveInput(value, candidates, gpu, arch);
      if (result !== null && result !== value) {
        node.inputs[field] = result;
        remaps.push({ nodeId: id, fieldName: field, from: value, to: result });
      }
      if (result === null && !candidates.some((c) => c === value || baseName(c) === baseName(value))) {
        missing.push(`节点 ${id} ${node.class_type} 找不到 ${field}「${value}」`);
      }
    }
  }
  factCache.clear();
  return { json, remaps, missing };
}

export function presetSize(aspectRatio: string | undefined, resolution?: string): { width: number; height: number } {
  const key = (resolution ?? '').toLowerCase();
  const preset = RESOLUTION_PRESETS[key] ?? { width: 1344, height: 768 };
  return aspectRatio === '9:16' ? { width: preset.height, height: preset.width } : { width: preset.width, height: preset.height };
}

export function applyResolution(graph: ApiGraph, options: { aspectRatio?: string; resolution?: string }): ApiGraph {
  const json = deepCopy(graph);
  const preset = options.resolution ? RESOLUTION_PRESETS[options.resolution.toLowerCase()] : undefined;
  for (const raw of Object.values(json)) {
    const node = asNode(raw);
    if (!node) continue;
    if (node.class_type === 'ResolutionSelector') {
      const label = options.aspectRatio ? ASPECT_LABELS[options.aspectRatio] : undefined;
      if (label && 'aspect_ratio' in node.inputs) node.inputs.aspect_ratio = label;
      if (preset && 'megapixels' in node.inputs) node.inputs.megapixels = preset.megapixels;
    } else if (node.class_type === 'WJILatentPreset' && options.aspectRatio) {
      const size = presetSize(options.aspectRatio, options.resolution);
      if ('自定义宽' in node.inputs) node.inputs['自定义宽'] = size.width;
      if ('自定义高' in node.inputs) node.inputs['自定义高'] = size.height;
    }
  }
  return json;
}
