// The page's start: the installs that need no store container, in order,
// then the mount (store container, folders' installs, boot steps, root).
import { installUndoKeys } from '@/shell/controls/undo';
import { installReloadGuard } from '@/shell/reloadGuard';
import { installHost } from './installHost';
import { mountApp } from './mountApp';

export function startPage(): void {
  installHost();
  installReloadGuard();
  installUndoKeys();
  void mountApp();
}
