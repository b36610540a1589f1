// Finds secrets in texts the agent would store in clear (sessions, memory):
// provider-style key tokens and assignments of secret-named settings whose
// value is not a placeholder. One detector for every place that stores text.

const TOKEN = /(?<![A-Za-z0-9])(?:sk|rk|pk)-(?:live|test|proj)?[A-Za-z0-9_-]{6,}/;
// A value ends at a blank, a quote, a comma or semicolon, or Chinese
// punctuation, so the words after it in a sentence stay.
const ASSIGNMENT =
  /\b(api[-_ ]?key|access[-_ ]?token|refresh[-_ ]?token|client[-_ ]?secret|private[-_ ]?key|password|authorization)\s*[:=]\s*["']?([^\s"',;，；。、！？）】」]+)/gi;
const PLACEHOLDERS = new Set(['string', 'undefined', 'null', 'none', 'example', 'placeholder', 'yourkey', 'your-key', 'your_key', '[redacted]']);

const isPlaceholder = (value: string): boolean => {
  const v = value.toLowerCase();
  return PLACEHOLDERS.has(v) || /^\*+$/.test(v);
};

/** The kind of secret a text holds ("API key" or the setting's name), or null when it holds none. */
export function findSecretText(text: string): string | null {
  if (typeof text !== 'string' || text === '') return null;
  if (TOKEN.test(text)) return 'API key';
  for (const m of text.matchAll(ASSIGNMENT)) if (!isPlaceholder(m[2]!)) return m[1]!;
  return null;
}

export const containsSecret = (text: string): boolean => findSecretText(text) !== null;

/** What a stored copy holds in place of a secret value. */
export const REDACTED = '[REDACTED]';

const TOKEN_ALL = new RegExp(TOKEN.source, 'g');
const MAY_ASSIGN = /key|token|secret|password|authorization/i;
/** An authorization value with its scheme word: the credential after the word is the secret. */
const SCHEMED = /(\bauthorization\s*[:=]\s*["']?(?:bearer|basic)\s+)([^\s"',;，；。、！？）】」]+)/gi;
const isScheme = (value: string): boolean => /^(?:bearer|basic)$/i.test(value);

/**
 * The text with every secret the detector finds replaced by "[REDACTED]": a
 * key token as a whole, an assignment's value (its name stays readable).
 */
export function redactSecretText(text: string): string {
  if (typeof text !== 'string' || text === '') return text;
  // Cheap tests first: most stored texts hold neither pattern.
  const token = text.includes('k-');
  const assignment = MAY_ASSIGN.test(text);
  if (!token && !assignment) return text;
  let out = token ? text.replace(TOKEN_ALL, REDACTED) : text;
  if (!assignment) return out;
  out = out.replace(SCHEMED, (whole: string, head: string, value: string) => (isPlaceholder(value) ? whole : head + REDACTED));
  out = out.replace(ASSIGNMENT, (whole: string, _name: string, value: string) => {
    if (isPlaceholder(value) || isScheme(value)) return whole;
    const at = whole.lastIndexOf(value);
    return whole.slice(0, at) + REDACTED + whole.slice(at + value.length);
  });
  return out;
}
