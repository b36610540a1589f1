// Small helpers used across the page.

/** A short random id for records: base-36 digits of a random number, at most 8. */
export function shortId(): string {
  return Math.random().toString(36).slice(2, 10);
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

const MIME_EXTENSIONS: Array<[RegExp, string]> = [
  [/png/, 'png'],
  [/jpe?g/, 'jpg'],
  [/webp/, 'webp'],
  [/gif/, 'gif'],
  [/mp4/, 'mp4'],
  [/webm/, 'webm'],
  [/wav/, 'wav'],
  [/mpeg|mpg|mp3/, 'mp3'],
];

/** The file extension for a MIME type (or any text naming a format); "bin" when unknown. */
export function extFromMime(mime: string): string {
  const m = String(mime ?? '').toLowerCase();
  return MIME_EXTENSIONS.find(([re]) => re.test(m))?.[1] ?? 'bin';
}

const ASSET_ICONS: Record<string, string> = { character: '🧑', scene: '🏞', prop: '📦', voice: '🎙' };

export function assetTypeIcon(type: string): string {
  return ASSET_ICONS[type] ?? '◆';
}
