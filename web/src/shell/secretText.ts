// Finds secrets in texts the program would keep or show in clear (session
// files, memory, errors.log, toasts): provider key tokens, credentials after
// an authorization scheme, passwords in URLs and the values of secret-named
// settings written as an assignment (`.env` lines, JSON and quoted members,
// "name: value" with an ASCII or full-width colon, Chinese names). One
// detector for every place that stores or shows text; masking only ever
// puts "[REDACTED]" where a value stood, so the words around it stay.

/** What a stored copy holds in place of a secret value. */
export const REDACTED = '[REDACTED]';

const PLACEHOLDERS = new Set(['', 'string', 'undefined', 'null', 'none', 'example', 'placeholder', 'yourkey', 'your-key', 'your_key', '[redacted]']);

/** Whether a value only stands in for a secret (a placeholder, stars, an earlier mask). */
export const isPlaceholder = (value: string): boolean => {
  const v = value.toLowerCase();
  return PLACEHOLDERS.has(v) || /^\*+$/.test(v);
};

/**
 * Whether a value has the shape of a credential rather than a word: one run
 * of key characters, at least 8 long with a digit, or at least 16 long.
 */
export function looksLikeCredential(value: string): boolean {
  if (!/^[A-Za-z0-9._~+/=-]+$/.test(value)) return false;
  return (value.length >= 8 && /\d/.test(value)) || value.length >= 16;
}

// Normalised names (lower case, without "-", "_", ".", blanks) that end a
// secret's name: DEEPSEEK_API_KEY, x-api-key, apiSecret, access_key_secret...
const SECRET_ENDINGS = [
  'apikey', 'apisecret', 'appsecret', 'secretkey', 'accesskeysecret', 'clientsecret', 'privatekey',
  'token', 'secret', 'password', 'passwd', 'authorization',
];
// Names that are secrets only when the value looks like one ("key: Enter").
const CREDENTIAL_ONLY_NAMES = new Set(['key', 'sk', 'pwd']);
const CHINESE_SECRET = /(?:密钥|秘钥|密码|口令|令牌)$/;

/**
 * How a field or setting name marks its value: 'secret' (always masked unless
 * a placeholder), 'credential' (masked when the value looks like a key), or
 * null for an ordinary name.
 */
export function secretNameKind(name: string): 'secret' | 'credential' | null {
  let known = nameKinds.get(name);
  if (known === undefined) {
    const n = name.toLowerCase().replace(/[-_.\s]/g, '');
    if (SECRET_ENDINGS.some((e) => n.endsWith(e)) || n.includes('authorization') || CHINESE_SECRET.test(n)) known = 'secret';
    else known = CREDENTIAL_ONLY_NAMES.has(n) ? 'credential' : null;
    // Names repeat across messages; the cache stays small.
    if (nameKinds.size < 4096) nameKinds.set(name, known);
  }
  return known;
}
const nameKinds = new Map<string, 'secret' | 'credential' | null>();

// A value written without quotes ends at a blank, a quote, a separator or
// bracket, or Chinese punctuation, so the words after it in a sentence stay.
const BARE = String.raw`[^\s"'\x60,;&)}\]，；。、！？）】」》]+`;
const SCHEME = String.raw`(?:bearer|basic)\s+`;

// A name and an assignment: an identifier (quoted or not, `export` before it
// or not), two words such as "API Key", or a Chinese name; then "=", ":", a
// full-width "：", or after a Chinese name "是"/"为"; then the value, quoted
// or bare, an authorization scheme word kept before it.
const NOT_MASKED = String.raw`(?!\[REDACTED\])`;
// The words a secret's name ends with (secretNameKind decides on the whole
// name); naming them here keeps the search from stopping at every "name:".
const NAME_END = '(?:key|sk|token|secret|password|passwd|pwd|authorization)';
const ASSIGNMENT = new RegExp(
  String.raw`(?<![A-Za-z0-9_.\-])(["']?)` +
    String.raw`((?:api|access|refresh|auth|client|secret|private|app)[ ](?:key|secret|token)|(?:[A-Za-z][A-Za-z0-9_.\-]*?)?${NAME_END}|[A-Za-z]*(?:密钥|秘钥|密码|口令|令牌))\1` +
    String.raw`(\s*(?:[:=：]|是|为)\s*)(?!=)` +
    String.raw`(?:(["'])(${SCHEME})?${NOT_MASKED}([^"'\n]*)\4|(${SCHEME})?${NOT_MASKED}(${BARE}))`,
  'i',
);

// Where an assignment may start: found from the end of a secret's name (a
// plain scan for a few words), then walked back over the name, so that the
// full pattern runs only there and not at every "name:" of a long text.
const CANDIDATE = /(?:key|sk|token|secret|passwd|password|pwd|authorization|密钥|秘钥|密码|口令|令牌)["']?\s*(?:[:=：]|是|为)/gi;
const NAME_CHAR = /[A-Za-z0-9_.\-]/;
const TWO_WORD_HEAD = /(?:api|access|refresh|auth|client|secret|private|app) $/i;

function* assignmentStarts(text: string): Generator<number> {
  CANDIDATE.lastIndex = 0;
  for (let m = CANDIDATE.exec(text); m; m = CANDIDATE.exec(text)) {
    let start = m.index;
    while (start > 0 && NAME_CHAR.test(text[start - 1]!)) start--;
    const head = TWO_WORD_HEAD.exec(text.slice(Math.max(0, start - 9), start));
    for (const at of head ? [start - head[0].length, start] : [start]) {
      if (at > 0 && (text[at - 1] === '"' || text[at - 1] === "'")) yield at - 1;
      yield at;
    }
  }
}

interface Rule {
  re: RegExp;
  /** Where a match may start, when the rule runs only there (`re` is sticky). */
  starts?: (text: string) => Iterable<number>;
  /** The text that replaces a match, or null when the match holds no secret. */
  mask: (m: RegExpExecArray) => string | null;
  /** The kind of secret a match holds, for findSecretText. */
  kind: (m: RegExpExecArray) => string;
}

const RULES: Rule[] = [
  {
    // scheme://user:password@host
    re: /\b([a-z][a-z0-9+.-]*:\/\/[^\s:@/]*:)([^\s@/]+)@/gi,
    mask: (m) => (isPlaceholder(m[2]!) ? null : `${m[1]}${REDACTED}@`),
    kind: () => 'password',
  },
  {
    // Provider key tokens, also glued to what precedes them ("1sk-…", "_sk-…").
    re: /(?<![A-Za-z])(?:sk|rk|pk)-([A-Za-z0-9_-]{6,})/g,
    // Short words after "pk-" are ordinary ("pk-battle"); keys carry a digit,
    // a live/test/proj mark or length.
    mask: (m) => (/\d/.test(m[1]!) || /^(?:live|test|proj)[-_]/.test(m[1]!) || m[1]!.length >= 16 ? REDACTED : null),
    kind: () => 'API key',
  },
  {
    re: /(?<![A-Za-z0-9])AIza[0-9A-Za-z_-]{20,}/g,
    mask: () => REDACTED,
    kind: () => 'API key',
  },
  {
    re: new RegExp(ASSIGNMENT.source, 'iy'),
    starts: assignmentStarts,
    mask: (m) => {
      const [whole, , name, sep] = m;
      const value = m[6] ?? m[8] ?? '';
      const kind = secretNameKind(name!);
      if (!kind || isPlaceholder(value) || value.includes(REDACTED)) return null;
      // After "是"/"为" a sentence may just go on: only a key-shaped value counts.
      const worded = /[是为]/.test(sep!);
      if ((kind === 'credential' || worded) && !looksLikeCredential(value)) return null;
      // A scheme word on its own ("Authorization: Bearer") is no credential.
      if (!m[5] && !m[7] && /^(?:bearer|basic)$/i.test(value)) return null;
      const at = m[6] !== undefined ? whole.lastIndexOf(value + m[4]) : whole.length - value.length;
      return whole.slice(0, at) + REDACTED + whole.slice(at + value.length);
    },
    kind: (m) => m[2]!,
  },
  {
    // A credential after a scheme word wherever it stands.
    re: /\b((?:[Bb]earer|BEARER|Basic)\s+)([A-Za-z0-9._~+/=-]+)/g,
    mask: (m) => (looksLikeCredential(m[2]!) ? `${m[1]}${REDACTED}` : null),
    kind: () => 'authorization',
  },
];

// Cheap test first: most texts hold nothing any rule could match.
const HINT = /key|token|secret|passw|pwd|auth|bearer|basic|sk-|rk-|pk-|AIza|:\/\/[^\s/@]*:|密钥|秘钥|密码|口令|令牌|sk['"]?\s*[:=：]/i;

function apply(rule: Rule, text: string, onHit?: (kind: string) => void): string {
  let out = '';
  let last = 0;
  if (rule.starts) {
    for (const start of rule.starts(text)) {
      if (start < last) continue;
      rule.re.lastIndex = start;
      const m = rule.re.exec(text);
      const masked = m && rule.mask(m);
      if (!m || masked === null) continue;
      onHit?.(rule.kind(m));
      out += text.slice(last, m.index) + masked;
      last = m.index + m[0].length;
    }
    return last === 0 ? text : out + text.slice(last);
  }
  rule.re.lastIndex = 0;
  for (let m = rule.re.exec(text); m; m = rule.re.exec(text)) {
    const masked = rule.mask(m);
    if (masked === null) {
      // A match that holds no secret may hide one that starts inside it
      // ("note: password=…"): look again from its next character.
      rule.re.lastIndex = m.index + 1;
      continue;
    }
    onHit?.(rule.kind(m));
    out += text.slice(last, m.index) + masked;
    last = m.index + m[0].length;
  }
  return last === 0 ? text : out + text.slice(last);
}

/** The kind of secret a text holds ("API key" or the setting's name), or null when it holds none. */
export function findSecretText(text: string): string | null {
  if (typeof text !== 'string' || text === '' || !HINT.test(text)) return null;
  let found: string | null = null;
  let rest = text;
  for (const rule of RULES) {
    rest = apply(rule, rest, (kind) => (found ??= kind));
    if (found !== null) return found;
  }
  return null;
}

/**
 * The text with every secret the detector finds replaced by "[REDACTED]": a
 * key token as a whole, an assignment's value (its name stays readable).
 */
export function redactSecretText(text: string): string {
  if (typeof text !== 'string' || text === '' || !HINT.test(text)) return text;
  let out = text;
  for (const rule of RULES) out = apply(rule, out);
  return out;
}
