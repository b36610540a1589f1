// Masks secrets in a text before it is shown in a toast or written to a log:
// passwords in URLs, bearer and basic credentials, provider API keys and the
// values of secret-named fields (query parameters, headers, JSON members).

const MASK = '****';

const RULES: Array<[RegExp, string | ((...m: string[]) => string)]> = [
  // scheme://user:password@host
  [/\b([a-z][a-z0-9+.-]*:\/\/[^\s:@/]*:)[^\s@/]+@/gi, `$1${MASK}@`],
  // Authorization credentials.
  [/\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{6,}/gi, `$1 ${MASK}`],
  // Provider key formats: sk-…, sk-proj-…, rk-…, AIza…; the last four characters stay to tell keys apart.
  [/\b((?:sk|rk|pk)-(?:[a-z]+-)?)([A-Za-z0-9_-]{12,})/g, (_m, prefix: string, body: string) => `${prefix}${MASK}${body.slice(-4)}`],
  [/\bAIza[0-9A-Za-z_-]{20,}/g, `AIza${MASK}`],
  // Secret-named fields: key=value, key: value, "key": "value".
  [
    /(["']?\b(?:password|passwd|pwd|secret|client[_-]?secret)\b["']?\s*[:=]\s*["']?)(?!\*{4})[^\s"'&,;)}]+/gi,
    `$1${MASK}`,
  ],
  [
    /(["']?\b(?:api[_-]?key|apikey|x-api-key|access[_-]?token|refresh[_-]?token|auth[_-]?token|token|authorization)\b["']?\s*[:=]\s*["']?)(?!\*{4}|Bearer\b|Basic\b)[^\s"'&,;)}]{8,}/gi,
    `$1${MASK}`,
  ],
  // ?key=… (the query parameter some providers use for keys).
  [/([?&]key=)[^\s&#"']+/gi, `$1${MASK}`],
];

export function maskSecrets(text: string): string {
  let out = text;
  for (const [re, to] of RULES) out = out.replace(re, to as string);
  return out;
}
