/** The text without one leading byte-order mark (files saved by some editors begin with one). */
export function stripBom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}
