// The assistant's Markdown: markdown-it with raw HTML off and GFM tables on,
// plus a few rules of ours. Links live only for http(s) targets (the window
// layer opens them in the system browser), code spans that look like file
// names become file chips the message list can open, reasoning blocks a model
// wrote into its answer are dropped, and a list item that starts with "[ ]"
// or "[x]" gets a disabled checkbox.
import MarkdownIt from 'markdown-it';
import type { RenderRule as RendererRule } from 'markdown-it/lib/renderer.mjs';
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs';
import type Token from 'markdown-it/lib/token.mjs';
import { baseName } from '../views/composerText';

const THINK_BLOCK = /<(think|thinking|thought|reasoning|reflection)\b[^>]*>[\s\S]*?(?:<\/\1\s*>|$)/gi;
const FILE_EXTENSIONS =
  'md|txt|json|js|ts|tsx|vue|css|yml|yaml|xml|py|csv|srt|log|htm|html|png|jpg|jpeg|gif|webp|svg|mp3|wav|mp4|mov|avi|pdf|doc|docx|xls|xlsx|ppt|pptx';
const FILE_LIKE = new RegExp(`^[^\\n]{1,200}$`);
const FILE_EXT = new RegExp(`\\.(?:${FILE_EXTENSIONS})$`, 'i');
const LIVE_LINK = /^https?:\/\//i;
const CODE_LANG = /^[\w+-]{1,30}$/;
const TASK_MARK = /^\[([ xX])\](?:\s+|$)/;

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

/** Removes reasoning blocks a model wrote into its answer; an unclosed one runs to the end. */
export function stripThinking(text: string): string {
  return text.replace(THINK_BLOCK, '');
}

/** True for a code span that names a file (1 to 200 characters, one line, a known extension). */
export function isFileLike(code: string): boolean {
  return FILE_LIKE.test(code) && FILE_EXT.test(code.trim());
}

export const fileChipTitle = (path: string): string => `点击打开：${path}`;

/** The chip of a file-like code span: a button the message list answers. */
export function fileChipHtml(path: string): string {
  const name = baseName(path);
  const p = escapeHtml(path);
  return `<button type="button" class="md-file" data-file="${p}" title="${escapeHtml(fileChipTitle(path))}">${escapeHtml(name)}</button>`;
}

const linkOpen: RendererRule = (tokens, idx) => {
  const href = tokens[idx]!.attrGet('href') ?? '';
  // Any other target (javascript:, app:, a relative path) keeps only its label.
  if (!LIVE_LINK.test(href)) return '<a class="md-link md-dead">';
  return `<a class="md-link" href="${escapeHtml(href)}" target="_blank" rel="noopener noreferrer">`;
};

const codeInline: RendererRule = (tokens, idx) => {
  const code = tokens[idx]!.content;
  return isFileLike(code) ? fileChipHtml(code.trim()) : `<code>${escapeHtml(code)}</code>`;
};

const fence: RendererRule = (tokens, idx) => {
  const token = tokens[idx]!;
  const lang = token.info.trim().split(/\s+/)[0] ?? '';
  const cls = CODE_LANG.test(lang) ? ` class="lang-${lang}"` : '';
  return `<pre><code${cls}>${escapeHtml(token.content)}</code></pre>\n`;
};

// Column alignment as a class: no inline style reaches the page.
const cellOpen =
  (tag: 'th' | 'td'): RendererRule =>
  (tokens, idx) => {
    const align = /text-align:(left|center|right)/.exec(tokens[idx]!.attrGet('style') ?? '')?.[1];
    return `<${tag}${align ? ` class="md-align-${align}"` : ''}>`;
  };

const taskBox: RendererRule = (tokens, idx) =>
  `<input type="checkbox" class="md-task" disabled${tokens[idx]!.meta?.checked ? ' checked' : ''}> `;

/**
 * Turns a list item whose text starts with "[ ]" or "[x]" into a task: the
 * mark leaves the text and a checkbox token goes before it.
 */
function taskItems(state: StateCore): void {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i]!;
    if (inline.type !== 'inline' || tokens[i - 1]!.type !== 'paragraph_open' || tokens[i - 2]!.type !== 'list_item_open') continue;
    const first = inline.children?.[0];
    const mark = first?.type === 'text' ? TASK_MARK.exec(first.content) : null;
    if (!first || !mark) continue;
    first.content = first.content.slice(mark[0].length);
    const box: Token = new state.Token('task_box', '', 0);
    box.meta = { checked: mark[1] !== ' ' };
    inline.children!.unshift(box);
    tokens[i - 2]!.attrJoin('class', 'md-task-item');
  }
}

function createRenderer(): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: false, typographer: false, breaks: true });
  // "![alt](url)" stays a "!" and a link: answers never load remote images.
  // A line of "---" under text is a rule, not a heading underline, and text
  // indented by four blanks stays text: models write both as prose.
  md.disable(['image', 'lheading', 'code']);
  // Every target parses as a link; the link rule above decides which ones live.
  md.validateLink = () => true;
  md.core.ruler.push('task_items', taskItems);
  const rules = md.renderer.rules;
  rules.link_open = linkOpen;
  rules.code_inline = codeInline;
  rules.fence = fence;
  rules.table_open = () => '<div class="md-table"><table>\n';
  rules.table_close = () => '</table></div>\n';
  rules.th_open = cellOpen('th');
  rules.td_open = cellOpen('td');
  rules.task_box = taskBox;
  return md;
}

const renderer = createRenderer();

const FENCE_LINE = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const LIST_START = /^(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const REFERENCE_DEF = /^ {0,3}\[[^\]]+\]:/m;

/**
 * Cuts a text into parts that render the same alone as together: a cut goes
 * before a line that follows a blank line, starts in its first column and
 * opens no list item, outside any code fence. Such a line closes every list
 * and quote, so nothing before it shapes what comes after. A text with link
 * definitions (used anywhere) is one part; after a fence opened with an
 * indent (perhaps inside a list) no more cuts are made.
 */
export function independentParts(text: string): string[] {
  if (REFERENCE_DEF.test(text)) return [text];
  const lines = text.split('\n');
  const parts: string[] = [];
  let start = 0;
  let offset = 0;
  let fence: { mark: string; size: number } | null = null;
  let certain = true;
  let blankBefore = false;
  for (const line of lines) {
    const f = certain ? FENCE_LINE.exec(line) : null;
    if (fence) {
      if (f && f[2]![0] === fence.mark && f[2]!.length >= fence.size && f[3]!.trim() === '') fence = null;
    } else if (f) {
      if (f[1]!.length > 0) certain = false;
      else fence = { mark: f[2]![0]!, size: f[2]!.length };
    } else if (certain && blankBefore && offset > start && line !== '' && !/^[ \t]/.test(line) && !LIST_START.test(line)) {
      parts.push(text.slice(start, offset));
      start = offset;
    }
    blankBefore = fence === null && line.trim() === '';
    offset += line.length + 1;
  }
  parts.push(text.slice(start));
  return parts;
}

// Rendered parts by their text: while an answer streams in, only its last
// part changes, so each render parses just that part again.
const PART_CACHE_LIMIT = 4000;
const renderedParts = new Map<string, string>();

/** Forgets the rendered parts (the benchmark measures renders from cold). */
export function clearRenderedParts(): void {
  renderedParts.clear();
}

function renderPart(part: string): string {
  let html = renderedParts.get(part);
  if (html === undefined) {
    html = renderer.render(part);
    if (renderedParts.size >= PART_CACHE_LIMIT) renderedParts.clear();
    renderedParts.set(part, html);
  }
  return html;
}

/** The HTML of a Markdown text; safe to insert as it is. */
export function renderMarkdown(source: string): string {
  const text = stripThinking(String(source ?? ''))
    .replace(/\u0000/g, '')
    .replace(/\r\n?/g, '\n');
  return independentParts(text).map(renderPart).join('');
}

/** The same HTML in one pass, without cutting or remembering parts. */
export function renderMarkdownWhole(source: string): string {
  return renderer.render(stripThinking(String(source ?? '')).replace(/\u0000/g, ''));
}

/** The sandbox of HTML previews: scripts, pop-ups and forms, and an opaque origin of its own. */
export const PREVIEW_SANDBOX = 'allow-scripts allow-popups allow-forms';

/**
 * True for the addresses an HTML preview frame may load: local files through
 * the asset protocol, which the host answers with a sandboxing policy of
 * their own (never the page's origin, its bridge, or anything else).
 */
export function isPreviewAddress(src: string): boolean {
  return /^asset:\/\/localhost\/[^/?#]/.test(src);
}
