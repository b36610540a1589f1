// `app-config.json` in the host's configuration folder: where it is, reading
// it, and the one write chain through which every write goes.
//
// The folder is asked of the host on first use and remembered; a failed answer
// is not remembered, so the next access asks again. A file that exists but
// cannot be read or parsed into an object is kept aside as
// `app-config.json.bad-<time>` before anything is written over it.
import { errorText, invoke } from '@/host';
import { isObject } from './values';

export const CONFIG_FILE = 'app-config.json';

export type ConfigFileRead =
  /** The file parsed to a JSON object. */
  | { kind: 'ok'; value: Record<string, unknown> }
  /** No file yet (or the folder could not be named). */
  | { kind: 'missing' }
  /** The file exists but is unreadable, not JSON, or not an object. */
  | { kind: 'bad'; reason: string };

let dirAnswer: Promise<string> | null = null;
/** Set when a read found a bad file that has not been kept aside yet. */
let badFilePending = false;
/** The tail of the write chain; it never rejects. */
let chain: Promise<void> = Promise.resolve();

/** The configuration folder, asked once per page and remembered when the answer is good. */
export function configDir(): Promise<string> {
  if (!dirAnswer) {
    const asked = invoke('config_dir');
    dirAnswer = asked;
    asked.catch(() => {
      if (dirAnswer === asked) dirAnswer = null;
    });
  }
  return dirAnswer;
}

export async function readConfigFile(): Promise<ConfigFileRead> {
  let dir: string;
  try {
    dir = await configDir();
  } catch (e) {
    return { kind: 'bad', reason: errorText(e) };
  }
  let text: string;
  try {
    text = await invoke('fs_read_text', { root: dir, rel: CONFIG_FILE });
  } catch (e) {
    const exists = await invoke('fs_exists', { root: dir, rel: CONFIG_FILE }).catch(() => false);
    if (!exists) return { kind: 'missing' };
    badFilePending = true;
    return { kind: 'bad', reason: errorText(e) };
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    badFilePending = true;
    return { kind: 'bad', reason: errorText(e) };
  }
  if (!isObject(value)) {
    badFilePending = true;
    return { kind: 'bad', reason: 'app-config.json 不是 JSON 对象' };
  }
  return { kind: 'ok', value };
}

function badFileName(now = new Date()): string {
  // ISO time without ":" and ".", which some file systems refuse.
  return `${CONFIG_FILE}.bad-${now.toISOString().replace(/[:.]/g, '-')}`;
}

/** Moves a bad file aside; refuses to go on when it exists and cannot be moved. */
async function keepBadFile(dir: string): Promise<void> {
  try {
    await invoke('fs_rename', { root: dir, fromRel: CONFIG_FILE, toRel: badFileName() });
  } catch (e) {
    const stillThere = await invoke('fs_exists', { root: dir, rel: CONFIG_FILE }).catch(() => true);
    if (stillThere) throw new Error(`无法保留损坏的配置文件，未覆盖写入：${errorText(e)}`);
  }
  badFilePending = false;
}

/**
 * Writes the text as the file, after every earlier write has settled. Rejects
 * with the host's error text; a failure does not stop later writes.
 */
export function writeConfigFile(text: string): Promise<void> {
  const write = chain.then(async () => {
    const dir = await configDir();
    if (badFilePending) await keepBadFile(dir);
    await invoke('fs_write_text_atomic', { root: dir, rel: CONFIG_FILE, content: text });
  });
  chain = write.catch(() => {});
  return write;
}

/** Forgets the folder answer and the chain (tests). */
export function resetConfigFileForTest(): void {
  dirAnswer = null;
  badFilePending = false;
  chain = Promise.resolve();
}
