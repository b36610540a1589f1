// Undoing one file edit of a tool card. The card's root and path come from a
// stored session file, so they are trusted only when the root is the
// conversation's current working folder or a known works folder and the
// path stays inside it; anything else is refused and nothing is touched.
import { invoke, isDesktopHost } from '@/host';
import { humanizeError } from '@/shell/humanizeError';
import type { ToolCallCard } from './types';

export const ROLLBACK_REFUSED_TEXT = '回滚已拒绝：改动所在目录不是当前工作目录';
export const ROLLBACK_BROWSER_TEXT = '浏览器模式不支持撤销文件编辑';

export interface RollbackDeps {
  /** The conversation's working folder now (empty when it has none). */
  currentRoot(): Promise<string> | string;
  /** Folders of the works this program knows (works roots). */
  knownRoots(): Promise<string[]> | string[];
  toast(text: string, kind: 'ok' | 'err' | 'warn' | 'info'): void;
  isDesktop?(): boolean;
}

const norm = (p: string): string => p.replace(/\\/g, '/').replace(/\/+$/, '') || '/';

/** The path relative to root when it stays inside it (no "..", no other absolute place); null otherwise. */
export function relativeInside(root: string, target: string): string | null {
  const r = norm(root);
  let t = target.replace(/\\/g, '/');
  if (t.startsWith('/') || /^[A-Za-z]:\//.test(t)) {
    if (!(t === r || t.startsWith(r + '/'))) return null;
    t = t.slice(r.length + 1);
  }
  const parts = t.split('/').filter((x) => x && x !== '.');
  if (!parts.length || parts.some((x) => x === '..')) return null;
  return parts.join('/');
}

export const canRollback = (card: ToolCallCard): boolean =>
  typeof card.before === 'string' && !!card.diffPath && !!card.editAction && !!card.editRoot && !card.rolledBack;

/** Undoes the card's edit; answers true when the file was put back. */
export async function rollbackEdit(card: ToolCallCard, deps: RollbackDeps): Promise<boolean> {
  if (!canRollback(card)) return false;
  if (!(deps.isDesktop ?? isDesktopHost)()) {
    deps.toast(ROLLBACK_BROWSER_TEXT, 'warn');
    return false;
  }
  const root = norm(card.editRoot!);
  const allowed = [await deps.currentRoot(), ...(await deps.knownRoots())].filter(Boolean).map(norm);
  const rel = relativeInside(root, card.diffPath!);
  if (!allowed.includes(root) || rel === null) {
    deps.toast(ROLLBACK_REFUSED_TEXT, 'err');
    return false;
  }
  try {
    if (card.editAction === 'create') {
      await invoke('fs_delete', { root, rel });
      card.rolledBack = true;
      deps.toast('已撤销：已删除新建文件 ' + card.diffPath, 'ok');
    } else {
      await invoke('fs_write_text', { root, rel, content: card.before! });
      card.rolledBack = true;
      deps.toast('已撤销：' + card.diffPath + ' 已恢复到本次编辑前', 'ok');
    }
    return true;
  } catch (e) {
    deps.toast('撤销失败：' + humanizeError(e), 'err');
    return false;
  }
}
