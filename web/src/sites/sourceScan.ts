// The source scan of an API site: a light tokenizer that finds the first use
// of a forbidden name (imports, require, the page's global objects, the host
// bridge). Sites are trusted plug-ins; the scan catches accidents (a site
// written for another runtime), it is no sandbox against a hostile author.
import type { SiteIssue } from './manifest';

/** The private global prefix of our web-view layer. */
export const HOST_PRIVATE_PREFIX = '__orva';
const LAYER_NAME = 'Tovessa';

const GLOBALS = new Set(['window', 'globalThis', 'self', 'webkit']);
const REGEX_KEYWORDS = new Set(['case', 'delete', 'do', 'else', 'in', 'instanceof', 'new', 'return', 'throw', 'typeof', 'void', 'yield']);

// First characters of the regular-expression keywords and of the names the scan tests.
const INTERESTING_FIRST = new Uint8Array(128);
for (const name of [...REGEX_KEYWORDS, ...GLOBALS, 'import', 'require', 'invoke', '_']) INTERESTING_FIRST[name.charCodeAt(0)] = 1;

const SLASH = 47;
const STAR = 42;
const NL = 10;
const BACKSLASH = 92;

// Character classes of ASCII, looked up instead of compared in the hot loops.
const SPACE = 1;
const ID_START = 2;
const DIGIT = 4;
const ASCII_CLASS = new Uint8Array(128);
for (let c = 0; c < 128; c++) {
  if (c === 32 || (c >= 9 && c <= 13)) ASCII_CLASS[c] = SPACE;
  else if ((c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95 || c === 36) ASCII_CLASS[c] = ID_START;
  else if (c >= 48 && c <= 57) ASCII_CLASS[c] = DIGIT;
}

function isSpace(c: number): boolean {
  if (c < 128) return ASCII_CLASS[c] === SPACE;
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0xfeff || c === 0x2028 || c === 0x2029 || (c > 0x1fff && c < 0x200b) || c === 0x3000;
}

function isIdStart(c: number): boolean {
  if (c < 128) return ASCII_CLASS[c] === ID_START;
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95 || c === 36 || (c > 127 && !isSpace(c) && /\p{L}/u.test(String.fromCharCode(c)));
}

function isIdPart(c: number): boolean {
  if (c < 128) return (ASCII_CLASS[c]! & (ID_START | DIGIT)) !== 0;
  return isIdStart(c);
}

function isNumberPart(c: number): boolean {
  // digits, hex letters, "_", "x", "o", "b", "e" and "." in either case
  const l = c | 32;
  return (c >= 48 && c <= 57) || (l >= 97 && l <= 102) || l === 120 || l === 111 || c === 95 || c === 46;
}

function finding(src: string, offset: number, code: string, message: string): SiteIssue {
  let line = 1;
  let lineStart = 0;
  for (let i = src.indexOf('\n'); i !== -1 && i < offset; i = src.indexOf('\n', i + 1)) {
    line++;
    lineStart = i + 1;
  }
  return { path: 'source', code, message, line, column: offset - lineStart + 1 };
}

/** Tests one identifier; the first finding of the source wins. */
function testIdentifier(src: string, name: string, start: number, end: number): SiteIssue | null {
  const first = name.charCodeAt(0);
  // Only these names can be findings; skip the neighbour look-ups for the rest.
  if (first !== 105 && first !== 114 && first !== 119 && first !== 103 && first !== 115 && first !== 95) return null;
  const privateName = name.startsWith(HOST_PRIVATE_PREFIX);
  if (!privateName && name !== 'import' && name !== 'require' && name !== 'invoke' && !GLOBALS.has(name)) return null;
  const prev = previousChar(src, start);
  const next = nextChar(src, end);
  if (privateName) {
    return finding(src, start, 'forbidden_host_api', `API 站点不可访问 ${LAYER_NAME} 内部接口（${name}）。`);
  }
  if (name === 'import') {
    if (next === ':' || next === '.' || prev === '.') return null;
    return next === '('
      ? finding(src, start, 'forbidden_dynamic_import', 'Dynamic import is not allowed in an API site.')
      : finding(src, start, 'forbidden_import', 'External imports are not allowed in an API site.');
  }
  if (name === 'require') {
    if (next !== '(' || prev === '.') return null;
    return finding(src, start, 'forbidden_require', 'CommonJS require is not allowed in an API site.');
  }
  if (name === 'invoke') {
    if (next !== '(') return null;
    return finding(
      src,
      start,
      'forbidden_host_api',
      `The ${LAYER_NAME} host interfaces cannot be called directly from an API site. 如果这是站点自己的函数，请换一个名字（例如 callApi）后再通过检查。`,
    );
  }
  if (prev === '.' || ((prev === '{' || prev === ',') && next === ':')) return null;
  return finding(src, start, 'forbidden_global_access', `API 站点不可访问全局对象 ${name}：请使用宿主注入的 fetch / axios 等能力。`);
}

function previousChar(src: string, at: number): string {
  let i = at - 1;
  while (i >= 0 && isSpace(src.charCodeAt(i))) i--;
  return i >= 0 ? src[i]! : '';
}

/** The first character after `at` that is neither whitespace nor inside a comment. */
function nextChar(src: string, at: number): string {
  let i = at;
  const n = src.length;
  while (i < n) {
    const c = src.charCodeAt(i);
    if (isSpace(c)) i++;
    else if (c === SLASH && src.charCodeAt(i + 1) === SLASH) {
      const e = src.indexOf('\n', i);
      i = e === -1 ? n : e;
    } else if (c === SLASH && src.charCodeAt(i + 1) === STAR) {
      const e = src.indexOf('*/', i + 2);
      i = e === -1 ? n : e + 2;
    } else return src[i]!;
  }
  return '';
}

// What the last token was decides whether a "/" starts a regular expression:
// nothing yet, punctuation after which one may stand, or a value (identifier,
// number, string, literal, ")", "]", "}", ".", "++", "--").
const LAST_NONE = 0;
const LAST_PUNCT = 1;
const LAST_VALUE = 2;

class Scanner {
  pos = 0;
  last = LAST_NONE;
  found: SiteIssue | null = null;

  constructor(private readonly src: string) {}

  /** Scans code until the end, or (inside a template expression) past its closing "}". */
  code(inTemplate: boolean): void {
    const src = this.src;
    const n = src.length;
    let depth = 0;
    while (this.pos < n && !this.found) {
      const c = src.charCodeAt(this.pos);
      if (isSpace(c)) {
        this.pos++;
      } else if (c === SLASH) {
        const d = src.charCodeAt(this.pos + 1);
        if (d === SLASH) {
          const e = src.indexOf('\n', this.pos);
          this.pos = e === -1 ? n : e;
        } else if (d === STAR) {
          const e = src.indexOf('*/', this.pos + 2);
          this.pos = e === -1 ? n : e + 2;
        } else if (this.last !== LAST_VALUE) {
          this.regex();
        } else {
          this.pos++;
          this.last = LAST_PUNCT;
        }
      } else if (c === 39 || c === 34) {
        this.string(c);
      } else if (c === 96) {
        this.template();
      } else if (isIdStart(c)) {
        const start = this.pos;
        let i = start + 1;
        while (i < n && isIdPart(src.charCodeAt(i))) i++;
        this.pos = i;
        this.last = LAST_VALUE;
        // Only some first letters begin a keyword or a finding: skip the rest without slicing.
        if (c < 128 && INTERESTING_FIRST[c] === 1 && (i - start <= 10 || c === 95)) {
          const name = src.slice(start, i);
          this.found = testIdentifier(src, name, start, i);
          if (REGEX_KEYWORDS.has(name)) this.last = LAST_PUNCT;
        }
      } else if (c >= 48 && c <= 57) {
        let i = this.pos + 1;
        while (i < n && isNumberPart(src.charCodeAt(i))) i++;
        this.pos = i;
        this.last = LAST_VALUE;
      } else {
        this.pos++;
        if (c === 123) {
          depth++;
          this.last = LAST_PUNCT;
        } else if (c === 125) {
          if (inTemplate && depth === 0) return;
          depth--;
          this.last = LAST_VALUE;
        } else if (c === 41 || c === 93 || c === 46) {
          this.last = LAST_VALUE;
        } else if ((c === 43 || c === 45) && src.charCodeAt(this.pos) === c) {
          this.pos++;
          this.last = LAST_VALUE;
        } else {
          this.last = LAST_PUNCT;
        }
      }
    }
  }

  private string(quote: number): void {
    const src = this.src;
    let i = this.pos + 1;
    while (i < src.length) {
      const c = src.charCodeAt(i);
      if (c === BACKSLASH) i += 2;
      else if (c === quote) {
        i++;
        break;
      } else i++;
    }
    this.pos = Math.min(i, src.length);
    this.last = LAST_VALUE;
  }

  private template(): void {
    const src = this.src;
    this.pos++;
    while (this.pos < src.length && !this.found) {
      const c = src.charCodeAt(this.pos);
      if (c === BACKSLASH) this.pos += 2;
      else if (c === 96) {
        this.pos++;
        break;
      } else if (c === 36 && src.charCodeAt(this.pos + 1) === 123) {
        this.pos += 2;
        this.last = LAST_PUNCT;
        this.code(true);
      } else this.pos++;
    }
    this.last = LAST_VALUE;
  }

  private regex(): void {
    const src = this.src;
    let i = this.pos + 1;
    let inClass = false;
    while (i < src.length) {
      const c = src.charCodeAt(i);
      if (c === NL) break;
      if (c === BACKSLASH) i += 2;
      else if (c === 91) {
        inClass = true;
        i++;
      } else if (c === 93) {
        inClass = false;
        i++;
      } else if (c === SLASH && !inClass) {
        i++;
        while (i < src.length && isIdPart(src.charCodeAt(i))) i++;
        break;
      } else i++;
    }
    this.pos = Math.min(i, src.length);
    this.last = LAST_VALUE;
  }
}

/** The first forbidden use in the source, or null. */
export function scanSiteSource(source: string): SiteIssue | null {
  const scanner = new Scanner(source);
  scanner.code(false);
  return scanner.found;
}
