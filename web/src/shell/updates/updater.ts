// The application updater as the page sees it: one reactive state, a check
// (silent at start-up, loud from the settings centre), the download and
// install with progress, the restart, and the QV pack's silent update.
import { reactive } from 'vue';
import { type UpdateOffer, closeChannel, errorText, invoke, isDesktopHost, openChannel, pluginInvoke, relaunchProcess } from '@/host';
import { settingsHooks, type UpdateOutcome } from '@/shell/settings/settingsHooks';

export type UpdateStage = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdaterState {
  stage: UpdateStage;
  version: string;
  currentVersion: string;
  notes: string;
  date: string;
  downloaded: number;
  total: number;
  error: string;
}

export const updaterState: UpdaterState = reactive({
  stage: 'idle',
  version: '',
  currentVersion: '',
  notes: '',
  date: '',
  downloaded: 0,
  total: 0,
  error: '',
});

// The last successful check's offer; the host holds the matching archive address.
let handle: UpdateOffer | null = null;

/** Answers true when a newer version is offered. */
export async function checkForUpdate(options: { silent?: boolean } = {}): Promise<boolean> {
  const s = updaterState;
  if (!isDesktopHost() || s.stage === 'checking' || s.stage === 'downloading') return false;
  s.stage = 'checking';
  s.error = '';
  try {
    const found = await pluginInvoke('updater', 'check');
    if (!found) {
      s.stage = 'idle';
      return false;
    }
    handle = found;
    s.version = found.version;
    s.currentVersion = found.currentVersion ?? '';
    s.notes = (found.notes ?? '').trim();
    s.date = found.date ?? '';
    s.downloaded = 0;
    s.total = 0;
    s.error = '';
    s.stage = 'available';
    return true;
  } catch (err) {
    handle = null;
    if (options.silent) {
      s.stage = 'idle';
    } else {
      s.error = errorText(err);
      s.stage = 'error';
    }
    return false;
  }
}

/** Applies one progress event of the download to the state. */
export function applyDownloadEvent(message: unknown): void {
  const s = updaterState;
  const m = message as { event?: string; data?: { contentLength?: unknown; chunkLength?: unknown } } | null;
  if (!m) return;
  if (m.event === 'Started') {
    const length = m.data?.contentLength;
    s.total = typeof length === 'number' && length > 0 ? length : 0;
  } else if (m.event === 'Progress') {
    const chunk = m.data?.chunkLength;
    if (typeof chunk === 'number' && chunk > 0) s.downloaded += chunk;
  } else if (m.event === 'Finished') {
    if (s.total > 0) s.downloaded = s.total;
  }
}

/** Downloads and installs the update of the last check. */
export async function installUpdate(): Promise<void> {
  if (!handle) return;
  const s = updaterState;
  s.stage = 'downloading';
  s.downloaded = 0;
  s.total = 0;
  s.error = '';
  let marker: string | null = null;
  try {
    marker = openChannel(applyDownloadEvent);
    await pluginInvoke('updater', 'download_and_install', { onEvent: marker });
    s.stage = 'ready';
  } catch (err) {
    s.error = errorText(err);
    s.stage = 'error';
  } finally {
    if (marker) closeChannel(marker);
  }
}

export async function restartApp(): Promise<void> {
  if (!isDesktopHost()) return;
  await relaunchProcess();
}

export function dismissUpdate(): void {
  updaterState.stage = 'idle';
}

/** Whether a version is known to retry the install with (else the retry checks again). */
export function hasUpdateHandle(): boolean {
  return handle !== null;
}

const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

export function downloadPercent(downloaded: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

export function progressText(downloaded: number, total: number): string {
  if (total > 0) return `正在下载 ${downloadPercent(downloaded, total)}%（${mb(downloaded)} / ${mb(total)}）`;
  return `正在下载…（${mb(downloaded)}）`;
}

/** Installs a newer QV pack without asking; answers whether it did. */
export async function autoUpdateQvPack(): Promise<boolean> {
  if (!isDesktopHost()) return false;
  const answer = await invoke('qv_check_update');
  if (!answer?.available) return false;
  await invoke('qv_install_update', { manifest: answer.manifest });
  return true;
}

/** The settings centre's check: loud, and its failure rejects as well as showing in the dialog. */
export async function checkForUpdateFromSettings(): Promise<UpdateOutcome> {
  if (await checkForUpdate({ silent: false })) return { kind: 'found', version: updaterState.version };
  if (updaterState.stage === 'error') throw new Error(updaterState.error);
  return { kind: 'none' };
}

// The settings centre finds the check here once the page has loaded this module.
settingsHooks.checkForUpdate = checkForUpdateFromSettings;

/** Test seam: back to the first state. */
export function resetUpdaterForTest(): void {
  handle = null;
  Object.assign(updaterState, {
    stage: 'idle', version: '', currentVersion: '', notes: '', date: '', downloaded: 0, total: 0, error: '',
  });
}
