// Numbers written with a fixed count of digits, for names, dates and clocks.

/** The whole number with leading zeros up to `width` digits ("07"); a longer one stays whole. */
export function zeroPad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

/** "m:ss" of a whole number of seconds ("1:05", "75:00"). */
export function minutesSeconds(totalSeconds: number): string {
  return `${Math.floor(totalSeconds / 60)}:${zeroPad(totalSeconds % 60)}`;
}
