// The source document: a text cut into chunks at heading lines and paragraph
// breaks, each with its offsets (code points) and SHA-256, so that plans can
// point at exact stretches of the source and notice when it changed.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { isObject } from '@/shell/values';
import { classifyHeading, headingLines } from './headings';
import { CpText, cutCp, cutPoint, effectiveChars, normalizeNewlines } from './text';
import { sha256Hex } from '@/shell/text/sha256';
import { zeroPad } from '@/shell/text/digits';

export interface ChunkMeta {
  id: string;
  index: number;
  title: string;
  charCount: number;
  effectiveChars: number;
  startOffset: number;
  endOffset: number;
  contentHash: string;
  relPath: string;
}

export interface SourceManifest {
  sourceId: string;
  totalChars: number;
  effectiveChars: number;
  contentHash: string;
  chunks: ChunkMeta[];
}

export interface SourceChunk {
  id: string;
  meta: ChunkMeta;
  content: string;
}

export interface SourceDocument {
  manifest: SourceManifest;
  chunks: SourceChunk[];
}

export const DEFAULT_MAX_CHUNK = 6000;
const encoder = new TextEncoder();

export interface BuildOptions {
  sourceId?: string;
  maxChunkChars?: number;
}

/**
 * The build as steps: it yields between chunks so that the async form can
 * give the page back its thread. The whole text's hash is the running hash
 * of the chunks, which tile the text.
 */
function* buildSteps(raw: string, options: BuildOptions): Generator<void, SourceDocument> {
  const max = options.maxChunkChars ?? DEFAULT_MAX_CHUNK;
  if (!Number.isInteger(max) || max <= 0) throw new Error('原文分块上限必须是正整数');
  if (options.sourceId !== undefined && options.sourceId.trim() === '') throw new Error('sourceId 不能为空');
  const text = normalizeNewlines(raw);
  const t = new CpText(text);
  const lines = text.split('\n');
  yield;
  const boundaries: number[] = [];
  const accepted = new Set(headingLines(lines).map((h) => h.line));
  let unit = 0;
  lines.forEach((l, i) => {
    if (accepted.has(i) && unit > 0) boundaries.push(t.cp(unit));
    unit += l.length + 1;
  });
  boundaries.push(t.length);
  yield;
  const whole = sha256.create();
  const pieces: { start: number; end: number; content: string; hash: string }[] = [];
  let start = 0;
  for (const boundary of boundaries) {
    while (start < boundary) {
      const end = boundary - start <= max ? boundary : cutPoint(t, start, start + max);
      const content = t.slice(start, end);
      const bytes = encoder.encode(content);
      whole.update(bytes);
      pieces.push({ start, end, content, hash: sha256Hex(bytes) });
      start = end;
      yield;
    }
  }
  const contentHash = bytesToHex(whole.digest());
  const sourceId = options.sourceId ?? `source-${contentHash.slice(0, 16)}`;
  let totalEffective = 0;
  const chunks: SourceChunk[] = pieces.map((p, i) => {
    const index = i + 1;
    const id = `${sourceId}-chunk-${zeroPad(index, 4)}-${p.hash.slice(0, 12)}`;
    const first = p.content.split('\n').find((l) => l.trim() !== '') ?? '';
    const eff = effectiveChars(p.content);
    totalEffective += eff;
    const meta: ChunkMeta = {
      id,
      index,
      title: first && classifyHeading(first) ? cutCp(first.trim(), 80) : `原文块 ${index}`,
      charCount: p.end - p.start,
      effectiveChars: eff,
      startOffset: p.start,
      endOffset: p.end,
      contentHash: p.hash,
      relPath: `source/${id}.txt`,
    };
    return { id, meta, content: p.content };
  });
  return {
    manifest: { sourceId, totalChars: t.length, effectiveChars: totalEffective, contentHash, chunks: chunks.map((c) => ({ ...c.meta })) },
    chunks,
  };
}

export function buildSourceDocumentSync(text: string, options: BuildOptions = {}): SourceDocument {
  const steps = buildSteps(text, options);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** Builds the document, handing the thread back whenever a slice of work took longer than `sliceMs`. */
export async function buildSourceDocument(text: string, options: BuildOptions & { sliceMs?: number } = {}): Promise<SourceDocument> {
  const slice = options.sliceMs ?? 25;
  const steps = buildSteps(text, options);
  let since = performance.now();
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
    if (performance.now() - since >= slice) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      since = performance.now();
    }
  }
}

/** A stored document that can be trusted: manifest and chunks agree and every chunk has content. */
export function isValidSourceDocument(v: unknown): v is SourceDocument {
  if (!isObject(v) || !isObject(v.manifest) || !Array.isArray(v.chunks)) return false;
  const m = v.manifest;
  if (typeof m.sourceId !== 'string' || !m.sourceId || !Array.isArray(m.chunks)) return false;
  if (v.chunks.length === 0 || v.chunks.length !== m.chunks.length) return false;
  return v.chunks.every((c, i) => {
    const meta = (m.chunks as unknown[])[i];
    return (
      isObject(c) &&
      isObject(meta) &&
      typeof c.id === 'string' &&
      c.id === meta.id &&
      typeof c.content === 'string' &&
      c.content !== '' &&
      Number.isInteger(meta.charCount) &&
      (meta.charCount as number) > 0
    );
  });
}

// ---- planning passes ----

export interface PlanningPass {
  sourceId: string;
  contentHash: string;
  planningRoundId: string;
  readChunkIds: string[];
}

export const DEFAULT_READ_BUDGET = 12_000;

export function startPlanningPass(manifest: SourceManifest, planningRoundId: string): PlanningPass {
  if (typeof planningRoundId !== 'string' || !planningRoundId.trim()) throw new Error('planningRoundId 不能为空');
  return { sourceId: manifest.sourceId, contentHash: manifest.contentHash, planningRoundId: planningRoundId.trim(), readChunkIds: [] };
}

export function checkPass(manifest: SourceManifest, pass: PlanningPass | null | undefined): void {
  if (!pass || pass.sourceId !== manifest.sourceId || pass.contentHash !== manifest.contentHash) {
    throw new Error('原文清单已变化：当前规划轮失效，请重新获取 source manifest');
  }
}

/** Reads chunks within the budget and records them as read in the pass. */
export function readChunks(doc: SourceDocument, pass: PlanningPass, ids: unknown, options: { maxChars?: number } = {}): SourceChunk[] {
  checkPass(doc.manifest, pass);
  const wanted = [...new Set((Array.isArray(ids) ? ids : []).map((x) => String(x ?? '').trim()).filter(Boolean))];
  if (wanted.length === 0) throw new Error('chunkIds 不能为空');
  const byId = new Map(doc.chunks.map((c) => [c.id, c]));
  for (const id of wanted) if (!byId.has(id)) throw new Error(`原文块不存在：${id}`);
  const budget = options.maxChars ?? DEFAULT_READ_BUDGET;
  if (!Number.isInteger(budget) || budget <= 0) throw new Error('读取预算必须是正整数');
  const asked = wanted.reduce((n, id) => n + byId.get(id)!.meta.charCount, 0);
  if (asked > budget) throw new Error(`原文块读取超过预算：请求 ${asked} 字符，预算 ${budget} 字符；请减少本次块数`);
  const read = new Set([...pass.readChunkIds, ...wanted]);
  pass.readChunkIds = doc.manifest.chunks.map((c) => c.id).filter((id) => read.has(id));
  return wanted.map((id) => structuredClone(byId.get(id)!));
}

export function unreadChunkIds(manifest: SourceManifest, pass: PlanningPass): string[] {
  const read = new Set(pass.readChunkIds);
  return manifest.chunks.map((c) => c.id).filter((id) => !read.has(id));
}
