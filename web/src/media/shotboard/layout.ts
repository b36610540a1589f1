// The layout of a shotboard: the asset images a shot refers to drawn into
// one board, characters and scenes in a main grid, props in a strip below.
import { parseAspectRatio, parseRequestedSize } from './imageSize';

export interface BoardItem {
  assetId: string;
  name: string;
  type: string;
  blob: Blob;
}

export interface BoardCell {
  assetId: string;
  name: string;
  zone: 'main' | 'props';
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface BoardLayout {
  width: number;
  height: number;
  gap: number;
  propStripH: number;
  mainAreaH: number;
  cells: BoardCell[];
  sources: string[];
}

export class ComposeShotboardError extends Error {
  readonly code: 'empty' | 'overflow';
  readonly names: string[];
  constructor(code: 'empty' | 'overflow', message: string, names: string[] = []) {
    super(message);
    this.name = 'ComposeShotboardError';
    this.code = code;
    this.names = names;
  }
}

export const TIER_EDGES: Record<string, number> = { '1K': 1280, '2K': 2560, '3K': 3072, '4K': 4096 };
export const PROP_STRIP_RATIO = 0.28;
export const GAP_RATIO = 0.008;
export const BOARD_BACKGROUND = '#2a2a2a';
export const LABEL_BOX = 'rgba(0,0,0,0.55)';
export const LABEL_TEXT = '#ffffff';
const MAX_MAIN = 9;

const even = (n: number): number => Math.max(2, Math.round(n / 2) * 2);

/** The board's pixel size from a ratio and a tier (or an explicit "W x H"). */
export function boardSize(aspectRatio: string | undefined, size: string | undefined): { width: number; height: number } {
  const ratio = parseAspectRatio(aspectRatio ?? '') ?? 16 / 9;
  const asked = parseRequestedSize(size ?? '');
  let edge = asked ? Math.max(asked.width, asked.height) : (TIER_EDGES[(size ?? '').toUpperCase()] ?? TIER_EDGES['2K']!);
  edge = Math.min(4096, Math.max(512, edge));
  return ratio >= 1 ? { width: even(edge), height: even(edge / ratio) } : { width: even(edge * ratio), height: even(edge) };
}

const GRID: Array<[number, number]> = [[1, 1], [1, 1], [2, 1], [2, 2], [2, 2], [3, 2], [3, 2], [3, 3], [3, 3], [3, 3]];

export function layoutShotboard(
  items: readonly Pick<BoardItem, 'assetId' | 'name' | 'type'>[],
  aspectRatio: string | undefined,
  size: string | undefined,
  known: ReadonlyMap<string, { width: number; height: number }> = new Map(),
): BoardLayout {
  const seen = new Set<string>();
  const unique = items.filter((i) => i.type !== 'voice' && !seen.has(i.assetId) && seen.add(i.assetId));
  let main = unique.filter((i) => i.type === 'character' || i.type === 'scene');
  let props = unique.filter((i) => i.type !== 'character' && i.type !== 'scene');
  if (main.length === 0 && props.length > 0) {
    main = props;
    props = [];
  }
  const { width, height } = boardSize(aspectRatio, size);
  if (main.length === 0) throw new ComposeShotboardError('empty', '没有可拼接的资产图（角色/场景/道具均为空）');
  if (main.length > MAX_MAIN) {
    const extra = main.slice(MAX_MAIN).map((i) => i.name);
    throw new ComposeShotboardError('overflow', `主格超过 9 个，请删减 ${extra.length} 个主资产（${extra.join('、')}）`, extra);
  }
  const gap = Math.max(2, Math.round(width * GAP_RATIO));
  const propStripH = props.length ? Math.round(height * PROP_STRIP_RATIO) : 0;
  const mainAreaH = height - propStripH;
  const minCell = Math.min(width, height) / 10;
  const [cols, rows] = GRID[main.length]!;
  const cw = Math.floor((width - gap * (cols + 1)) / cols);
  const ch = Math.floor((mainAreaH - gap * (rows + 1)) / rows);
  if (cw < minCell || ch < minCell) {
    throw new ComposeShotboardError('overflow', `主格过小，请删减主资产（当前 ${main.length} 个）`, main.map((i) => i.name));
  }
  const cells: BoardCell[] = main.map((i, n) => ({
    assetId: i.assetId,
    name: i.name,
    zone: 'main',
    x: gap + (n % cols) * (cw + gap),
    y: gap + Math.floor(n / cols) * (ch + gap),
    w: cw,
    h: ch,
  }));
  if (props.length) {
    const margin = Math.max(4, Math.round(propStripH * 0.08));
    const ph = propStripH - 2 * margin;
    const available = width - gap * (props.length + 1);
    const ratios = props.map((p) => {
      const s = known.get(p.assetId);
      return s && s.width > 0 && s.height > 0 ? s.width / s.height : 1;
    });
    const sum = ratios.reduce((a, b) => a + b, 0);
    const widths = ratios.map((r) => Math.max(1, Math.floor((available * r) / sum)));
    if (ph < minCell || widths.some((w) => w < minCell)) {
      const names = props.map((p) => p.name);
      throw new ComposeShotboardError('overflow', `请删减 ${props.length} 个道具（${names.join('、')}）`, names);
    }
    let x = gap;
    props.forEach((p, n) => {
      cells.push({ assetId: p.assetId, name: p.name, zone: 'props', x, y: mainAreaH + margin, w: widths[n]!, h: ph });
      x += widths[n]! + gap;
    });
  }
  return { width, height, gap, propStripH, mainAreaH, cells, sources: cells.map((c) => c.assetId) };
}
