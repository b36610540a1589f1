// Lenient reading of a command-line client's JSON answer: the client may put
// progress lines before the object, raw control characters inside strings,
// or a byte-order mark in front.
import { stripBom } from '@/shell/text/bom';

/** Escapes raw control characters inside string literals so the text parses. */
export function repairJsonControlChars(text: string): string {
  let out = '';
  let inString = false;
  let escaped = false;
  for (const ch of text) {
    if (inString) {
      if (escaped) {
        escaped = false;
        out += ch;
        continue;
      }
      if (ch === '\\') {
        escaped = true;
        out += ch;
        continue;
      }
      if (ch === '"') {
        inString = false;
        out += ch;
        continue;
      }
      const code = ch.charCodeAt(0);
      if (ch === '\n') out += '\\n';
      else if (ch === '\r') out += '\\r';
      else if (ch === '\t') out += '\\t';
      else if (code < 32) out += '\\u' + code.toString(16).padStart(4, '0');
      else out += ch;
      continue;
    }
    if (ch === '"') inString = true;
    out += ch;
  }
  return out;
}

function tryParse(text: string): { ok: true; value: unknown } | null {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return null;
  }
}

const both = (text: string): { ok: true; value: unknown } | null => tryParse(text) ?? tryParse(repairJsonControlChars(text));

/** The JSON value in a client's output, or null when none parses. */
export function parseLooseJson(input: string | null | undefined): unknown {
  const text = stripBom(String(input ?? '')).trim();
  if (!text) return null;
  const whole = both(text);
  if (whole) return whole.value;
  const lines = text.split('\n');
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i]!.trim();
    if (!line.startsWith('{') && !line.startsWith('[')) continue;
    const got = both(line);
    if (got) return got.value;
  }
  const first = text.indexOf('{');
  const last = text.lastIndexOf('}');
  if (first >= 0 && last > first) {
    const got = both(text.slice(first, last + 1));
    if (got) return got.value;
  }
  return null;
}
