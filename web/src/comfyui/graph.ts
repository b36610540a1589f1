// Terms shared by the workflow modules: what counts as a node and a link in
// an API-form graph, node labels and the order nodes are visited in.

export type ApiGraph = Record<string, unknown>;

export interface GraphNode {
  class_type: string;
  inputs: Record<string, unknown>;
  _meta?: { title?: unknown };
}

export function asNode(value: unknown): GraphNode | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.class_type !== 'string') return null;
  if (!v.inputs || typeof v.inputs !== 'object' || Array.isArray(v.inputs)) return null;
  return v as unknown as GraphNode;
}

/** A link: a list of at least two elements whose first is the source node id. */
export function isLink(value: unknown): value is [string, number, ...unknown[]] {
  return Array.isArray(value) && value.length >= 2 && typeof value[0] === 'string';
}

export function nodeTitle(node: GraphNode): string {
  const title = node._meta?.title;
  return typeof title === 'string' ? title.trim() : '';
}

export function nodeLabel(node: GraphNode, fallback: string): string {
  return nodeTitle(node) || fallback;
}

const CANONICAL_INT = /^(0|[1-9]\d*)$/;

/** Whole-number ids first in numeric order, then the others in text order. */
export function graphOrder(graph: ApiGraph): string[] {
  const keys = Object.keys(graph);
  const numeric = keys.filter((k) => CANONICAL_INT.test(k)).sort((a, b) => Number(a) - Number(b));
  const others = keys.filter((k) => !CANONICAL_INT.test(k));
  return [...numeric, ...others];
}

export function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}
