// The prompt editor's box as DOM: text nodes, <br> breaks and pill spans made
// with createElement/textContent (never an HTML string, so a prompt holding
// markup stays text), the box read back as text, and caret offsets in that
// text (a pill counts as "@" + its name, a break as one character).
import { scanMentions } from '@/media/compose/mentionSyntax';

export const PILL_CLASS = 'mention-pill';

const BLOCKS = new Set(['DIV', 'P', 'LI', 'PRE', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6']);

export function isPill(node: Node | null | undefined): boolean {
  return !!node && node.nodeType === 1 && (node as HTMLElement).classList.contains(PILL_CLASS);
}

function pillName(el: HTMLElement): string {
  return el.dataset.name ?? '';
}

/** The pill of one mention: not editable inside, holding its name and the card's type when one exists. */
export function makePill(doc: Document, name: string, type: string | undefined): HTMLElement {
  const pill = doc.createElement('span');
  pill.className = PILL_CLASS;
  pill.contentEditable = 'false';
  pill.dataset.name = name;
  if (type) pill.dataset.type = type;
  pill.textContent = `@${name}`;
  return pill;
}

/**
 * The box wraps with `white-space: pre-line` (laying out a long prompt several
 * times faster than pre-wrap), which collapses runs of spaces: a space at a
 * line's start or end, or after another space, is drawn as a no-break space so
 * every space shows. Reading back turns them into spaces again.
 */
function keepSpaces(text: string, lineStart: boolean, lineEnd: boolean): string {
  if (!text.includes(' ')) return text;
  return text.replace(/ +/g, (run: string, at: number) => {
    const first = at === 0 && lineStart;
    const last = at + run.length === text.length && lineEnd;
    if (run.length === 1 && !first && !last) return run;
    let out = '';
    for (let k = 0; k < run.length; k++) out += k === 0 ? (first ? '\u00a0' : ' ') : out.endsWith(' ') ? '\u00a0' : ' ';
    return last && out.endsWith(' ') ? `${out.slice(0, -1)}\u00a0` : out;
  });
}

/** Plain text as text nodes and <br> breaks; `startsLine`/`endsLine` say whether a pill sits before/after it. */
/** One node of a drawn box, described before it is made. */
type Part = { text: string } | { pill: string; type: string | undefined } | { br: true };

/** Plain text as text parts and breaks; `startsLine`/`endsLine` say whether no pill sits before/after it. */
function plainParts(into: Part[], text: string, startsLine: boolean, endsLine: boolean): void {
  const lines = text.split('\n');
  lines.forEach((line, i) => {
    if (i > 0) into.push({ br: true });
    if (line) into.push({ text: keepSpaces(line, i > 0 || startsLine, i < lines.length - 1 || endsLine) });
  });
}

/** The parts that show `text`: mentions as pills, line breaks as breaks. */
function mentionParts(text: string, typeOf: (name: string) => string | undefined): Part[] {
  const parts: Part[] = [];
  let last = 0;
  for (const m of scanMentions(text)) {
    plainParts(parts, text.slice(last, m.at), last === 0, false);
    parts.push({ pill: m.name, type: typeOf(m.name) });
    last = m.end;
  }
  plainParts(parts, text.slice(last), last === 0, true);
  return parts;
}

function makePart(doc: Document, part: Part): Node {
  if ('text' in part) return doc.createTextNode(part.text);
  if ('pill' in part) return makePill(doc, part.pill, part.type);
  return doc.createElement('br');
}

/** Whether `node` is exactly what `part` would make (so it can stay). */
function isPart(node: Node, part: Part): boolean {
  if ('text' in part) return node.nodeType === 3 && (node as Text).data === part.text;
  if (node.nodeType !== 1) return false;
  const el = node as HTMLElement;
  if ('br' in part) return el.nodeName === 'BR' && el.attributes.length === 0 && !el.firstChild;
  const only = el.firstChild;
  return (
    el.nodeName === 'SPAN' &&
    el.getAttribute('class') === PILL_CLASS &&
    el.getAttribute('contenteditable') === 'false' &&
    el.getAttribute('data-name') === part.pill &&
    el.getAttribute('data-type') === (part.type || null) &&
    el.attributes.length === (part.type ? 4 : 3) &&
    !!only &&
    only === el.lastChild &&
    only.nodeType === 3 &&
    (only as Text).data === `@${part.pill}`
  );
}

/**
 * Redraws the box from `text`; a trailing break gets a second one so the empty
 * last line shows. Leading and trailing nodes that are already as they should
 * be stay and only the stretch between is made anew, so an edit costs little
 * and the browser lays out less; the box ends up as a full redraw would leave it.
 */
export function renderMentionBox(box: HTMLElement, text: string, typeOf: (name: string) => string | undefined): void {
  const doc = box.ownerDocument;
  const next = mentionParts(text, typeOf);
  if (text.endsWith('\n')) next.push({ br: true });
  const old = box.childNodes;
  let head = 0;
  while (head < next.length && head < old.length && isPart(old[head]!, next[head]!)) head++;
  let tail = 0;
  while (tail < next.length - head && tail < old.length - head && isPart(old[old.length - 1 - tail]!, next[next.length - 1 - tail]!)) tail++;
  // A stretch of the same shape (the same pills, other texts: a prompt
  // rewritten around its mentions, or typing inside one text) is patched in
  // place: texts change their data and kept pills need no new style or layout.
  const count = next.length - tail - head;
  if (count > 0 && count === old.length - tail - head) {
    for (let i = head; i < head + count; i++) {
      const node = old[i]!;
      const part = next[i]!;
      if (isPart(node, part)) continue;
      if ('text' in part && node.nodeType === 3) (node as Text).data = part.text;
      else box.replaceChild(makePart(doc, part), node);
    }
    return;
  }
  const frag = doc.createDocumentFragment();
  for (let i = head; i < next.length - tail; i++) frag.appendChild(makePart(doc, next[i]!));
  if (head === 0 && tail === 0) {
    // Emptying first and appending is several times faster in the engine
    // than replaceChildren for a box of hundreds of nodes.
    box.textContent = '';
    box.appendChild(frag);
    return;
  }
  const before = old[old.length - tail] ?? null;
  for (let n = old.length - tail - head; n > 0; n--) box.removeChild(old[head]!);
  box.insertBefore(frag, before);
}

/** The text of a node tree, trailing line breaks kept; `onPill` hears where each pill starts. */
export function rawText(root: Node, onPill?: (start: number, name: string) => void): string {
  let out = '';
  const visit = (node: Node): void => {
    if (node.nodeType === 3) {
      out += (node as Text).data.replace(/\u00a0/g, ' ');
      return;
    }
    if (node.nodeType !== 1 && node.nodeType !== 11) return;
    const el = node as HTMLElement;
    if (node.nodeType === 1) {
      if (isPill(el)) {
        onPill?.(out.length, pillName(el));
        out += `@${pillName(el)}`;
        return;
      }
      if (el.tagName === 'BR') {
        out += '\n';
        return;
      }
    }
    const block = node.nodeType === 1 && BLOCKS.has(el.tagName);
    if (block && out && !out.endsWith('\n')) out += '\n';
    for (let c = node.firstChild; c; c = c.nextSibling) visit(c);
    // A block ends its line, unless its last child was a break already.
    if (block && !(el.lastChild && el.lastChild.nodeName === 'BR')) out += '\n';
  };
  for (let c = root.firstChild; c; c = c.nextSibling) visit(c);
  return out;
}

/** The box read back: pills as "@name", breaks and block ends as line breaks, trailing breaks dropped. */
export function readMentionBox(box: Node): string {
  return rawText(box).replace(/\n+$/, '');
}

/** The length in the text of a node of a box drawn by renderMentionBox; -1 for anything else. */
function flatLength(n: Node): number {
  if (n.nodeType === 3) return (n as Text).data.length;
  if (n.nodeType !== 1) return 0;
  if (isPill(n)) return 1 + pillName(n as HTMLElement).length;
  return n.nodeName === 'BR' ? 1 : -1;
}

/**
 * The offset of a point in a box holding only text, breaks and pills (as drawn
 * by renderMentionBox): summed over the nodes before it, without copying the
 * box. Null when the box holds anything else or the point is not at its top.
 */
function flatOffset(box: HTMLElement, node: Node, offset: number): number | null {
  const stop = node === box ? box.childNodes[offset] ?? null : node.parentNode === box && node.nodeType === 3 ? node : undefined;
  if (stop === undefined) return null;
  let at = 0;
  let reached = false;
  for (let c = box.firstChild; c; c = c.nextSibling) {
    const len = flatLength(c);
    if (len < 0) return null;
    if (c === stop) reached = true;
    if (!reached) at += len;
  }
  return node === box ? at : at + Math.min(offset, (node as Text).data.length);
}

/** The text offset of a DOM point inside the box; a point inside a pill counts as after it. */
export function offsetAt(box: HTMLElement, node: Node, offset: number): number {
  const flat = flatOffset(box, node, offset);
  if (flat !== null) return flat;
  const doc = box.ownerDocument;
  const range = doc.createRange();
  range.setStart(box, 0);
  let target: Node = node;
  let at = offset;
  for (let n: Node | null = node; n && n !== box; n = n.parentNode) {
    if (isPill(n)) {
      target = n.parentNode!;
      at = Array.prototype.indexOf.call(target.childNodes, n) + 1;
    }
  }
  try {
    range.setEnd(target, at);
  } catch {
    return readMentionBox(box).length;
  }
  return rawText(range.cloneContents()).length;
}

export interface TextSelection {
  start: number;
  end: number;
}

/** The selection in the box as text offsets, or null when it is outside the box. */
export function selectionIn(box: HTMLElement): TextSelection | null {
  const sel = box.ownerDocument.getSelection();
  if (!sel || sel.rangeCount === 0) return null;
  const r = sel.getRangeAt(0);
  if (!box.contains(r.startContainer) || !box.contains(r.endContainer)) return null;
  const a = offsetAt(box, r.startContainer, r.startOffset);
  const b = r.collapsed ? a : offsetAt(box, r.endContainer, r.endOffset);
  return { start: Math.min(a, b), end: Math.max(a, b) };
}

/** The DOM point of a text offset in a box drawn by renderMentionBox (a pill is never entered). */
export function pointAt(box: HTMLElement, offset: number): { node: Node; offset: number } {
  let left = offset;
  let i = 0;
  for (let c = box.firstChild; c; c = c.nextSibling, i++) {
    if (c.nodeType === 3) {
      const len = (c as Text).data.length;
      if (left <= len) return { node: c, offset: left };
      left -= len;
      continue;
    }
    const len = isPill(c) ? 1 + pillName(c as HTMLElement).length : c.nodeName === 'BR' ? 1 : rawText(c).length;
    if (left <= 0) return { node: box, offset: i };
    if (left < len && !isPill(c) && c.nodeName !== 'BR') return { node: c, offset: 0 };
    if (left < len) return { node: box, offset: i + 1 };
    left -= len;
  }
  return { node: box, offset: box.childNodes.length };
}

export function setCaret(box: HTMLElement, start: number, end = start): void {
  const doc = box.ownerDocument;
  const sel = doc.getSelection();
  if (!sel) return;
  const a = pointAt(box, start);
  const b = end === start ? a : pointAt(box, end);
  const range = doc.createRange();
  range.setStart(a.node, a.offset);
  range.setEnd(b.node, b.offset);
  sel.removeAllRanges();
  sel.addRange(range);
}

export interface PillSpan {
  start: number;
  end: number;
  name: string;
}

/** Where the pills sit in the text of the box, in order. */
export function pillSpans(box: HTMLElement): PillSpan[] {
  const out: PillSpan[] = [];
  rawText(box, (start, name) => out.push({ start, end: start + 1 + name.length, name }));
  return out;
}

/** The box read back (as readMentionBox) and its pills (as pillSpans) in one pass. */
export function readWithPills(box: HTMLElement): { text: string; spans: PillSpan[] } {
  const spans: PillSpan[] = [];
  const text = rawText(box, (start, name) => spans.push({ start, end: start + 1 + name.length, name })).replace(/\n+$/, '');
  return { text, spans };
}

/** A selection widened so that it covers whole pills. */
export function widenToPills(spans: readonly PillSpan[], sel: TextSelection): TextSelection {
  let { start, end } = sel;
  for (const p of spans) {
    if (p.start < start && start < p.end) start = p.start;
    if (p.start < end && end < p.end) end = p.end;
  }
  return { start, end };
}

/** Refreshes the pills' type marks after the card list changed. */
export function refreshPillTypes(box: HTMLElement, typeOf: (name: string) => string | undefined): void {
  for (const pill of Array.from(box.querySelectorAll<HTMLElement>(`.${PILL_CLASS}`))) {
    const t = typeOf(pillName(pill));
    if (t) pill.dataset.type = t;
    else delete pill.dataset.type;
  }
}

// Documents whose paragraph separator is set already: the setting belongs to
// the whole document, and each call makes the engine redo style and layout.
const breakDocuments = new WeakSet<Document>();

/** Makes Enter in the document's editable boxes insert <br> rather than new blocks; set once per document. */
export function preferLineBreaks(doc: Document): void {
  if (breakDocuments.has(doc)) return;
  try {
    doc.execCommand('defaultParagraphSeparator', false, 'br');
    breakDocuments.add(doc);
  } catch {
    // not supported: Enter inserts breaks itself
  }
}
