// The hand-written renderer that markdown.ts replaced, frozen as the
// yardstick of markdown.bench.ts (the same long answer through both). Only
// the benchmark imports it; it is not safe to grow or to use elsewhere.
import { escapeHtml, fileChipHtml, isFileLike, stripThinking } from '@/chat/panels/markdown';

function unescapeHtml(text: string): string {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
}

/** Inline markup over escaped text: code spans, links, bold, strike, italics. */
function inline(escaped: string): string {
  const held: string[] = [];
  const hold = (html: string): string => `\u0000${held.push(html) - 1}\u0000`;
  let out = escaped.replace(/`([^`\n]+)`/g, (_, code: string) => {
    const raw = unescapeHtml(code);
    return hold(isFileLike(raw) ? fileChipHtml(raw.trim()) : `<code>${code}</code>`);
  });
  out = out.replace(/\[([^\]\n]+)\]\(([^)\s]*)\)/g, (_, label: string, target: string) => {
    const href = unescapeHtml(target);
    if (/^https?:\/\//i.test(href)) {
      return hold(`<a class="md-link" href="${escapeHtml(href)}" target="_blank" rel="noopener noreferrer">${label}</a>`);
    }
    return hold(`<a class="md-link md-dead">${label}</a>`);
  });
  out = out
    .replace(/\*\*(?=\S)([\s\S]*?\S)\*\*/g, '<strong>$1</strong>')
    .replace(/__(?=\S)([\s\S]*?\S)__/g, '<strong>$1</strong>')
    .replace(/~~(?=\S)([\s\S]*?\S)~~/g, '<del>$1</del>')
    .replace(/(^|[^\w*])\*(?=\S)([^*]*?\S)\*(?![\w*])/g, '$1<em>$2</em>')
    .replace(/(^|[^\w])_(?=\S)([^_]*?\S)_(?!\w)/g, '$1<em>$2</em>');
  return out.replace(/\u0000(\d+)\u0000/g, (_, i: string) => held[Number(i)] ?? '');
}

const FENCE = /^\s*```/;
const HEADING = /^(#{1,6})\s+(.*?)\s*#*\s*$/;
const RULE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const BULLET = /^\s*[-*+]\s+(.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*)$/;
const QUOTE = /^\s*&gt;\s?(.*)$/;

/** The HTML of a Markdown text; safe to insert as it is. */
export function renderMarkdownBaseline(source: string): string {
  const text = escapeHtml(stripThinking(String(source ?? '')).replace(/\u0000/g, ''));
  const lines = text.split(/\r?\n/);
  const out: string[] = [];
  let para: string[] = [];
  let list: { tag: 'ul' | 'ol'; items: string[] } | null = null;
  let quote: string[] = [];
  const flushPara = (): void => {
    if (para.length) out.push(`<p>${para.map(inline).join('<br>')}</p>`);
    para = [];
  };
  const flushList = (): void => {
    if (list) out.push(`<${list.tag}>${list.items.map((i) => `<li>${inline(i)}</li>`).join('')}</${list.tag}>`);
    list = null;
  };
  const flushQuote = (): void => {
    if (quote.length) out.push(`<blockquote>${quote.map(inline).join('<br>')}</blockquote>`);
    quote = [];
  };
  const flush = (): void => {
    flushPara();
    flushList();
    flushQuote();
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (FENCE.test(line)) {
      flush();
      const lang = line.replace(/^\s*```/, '').trim();
      const code: string[] = [];
      for (i++; i < lines.length && !FENCE.test(lines[i]!); i++) code.push(lines[i]!);
      const cls = /^[\w+-]{1,30}$/.test(lang) ? ` class="lang-${lang}"` : '';
      out.push(`<pre><code${cls}>${code.join('\n')}</code></pre>`);
      continue;
    }
    if (!line.trim()) {
      flush();
      continue;
    }
    let m: RegExpExecArray | null;
    if ((m = HEADING.exec(line))) {
      flush();
      const level = m[1]!.length;
      out.push(`<h${level}>${inline(m[2]!)}</h${level}>`);
    } else if (RULE.test(line)) {
      flush();
      out.push('<hr>');
    } else if ((m = BULLET.exec(line)) || (m = NUMBERED.exec(line))) {
      const tag = BULLET.test(line) ? 'ul' : 'ol';
      flushPara();
      flushQuote();
      if (list && list.tag !== tag) flushList();
      list ??= { tag, items: [] };
      list.items.push(m[1]!);
    } else if ((m = QUOTE.exec(line))) {
      flushPara();
      flushList();
      quote.push(m[1]!);
    } else {
      flushList();
      flushQuote();
      para.push(line);
    }
  }
  flush();
  return out.join('');
}
