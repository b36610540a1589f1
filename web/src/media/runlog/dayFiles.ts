// Day files of the run log: "YYYY-MM-DD.jsonl" in the `runs` folder of the
// works root's `.logs` folder, one per local date of a record's start.
import { zeroPad } from '@/shell/text/digits';

export const RUNS_FOLDER = 'runs';
export const LOG_FILE_NAME = /^(\d{4})-(\d{2})-(\d{2})\.jsonl$/;
export const KEEP_DAYS = 90;
export const DAY_MS = 86_400_000;


/** The day file of a start time (local date). */
export function dayFileName(ts: number): string {
  const d = new Date(ts);
  return `${d.getFullYear()}-${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())}.jsonl`;
}

/** Local midnight of a log file's date, or null when the name is not a log file. */
export function dayFileMidnight(name: string): number | null {
  const m = LOG_FILE_NAME.exec(name);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
}

/** Whether a log file is older than the kept 90 days. */
export function isExpiredDayFile(name: string, nowMs: number): boolean {
  const midnight = dayFileMidnight(name);
  return midnight !== null && nowMs - midnight > KEEP_DAYS * DAY_MS;
}
