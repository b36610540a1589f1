// Undo keys: Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y act on the text field under the
// caret everywhere, and a small history for editors that keep their own text.

export type UndoCommand = 'undo' | 'redo';

export function undoCommandOf(e: KeyboardEvent): UndoCommand | null {
  if (e.isComposing || (!e.ctrlKey && !e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === 'z') return e.shiftKey ? 'redo' : 'undo';
  if (key === 'y' && !e.shiftKey) return 'redo';
  return null;
}

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'color', 'range', 'hidden', 'image']);

export function isTextEditTarget(el: EventTarget | Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has((el.getAttribute('type') ?? '').toLowerCase());
  return el.isContentEditable;
}

/** Runs the browser's own editing command on the focused field; answers whether it ran. */
export function runNativeEdit(command: UndoCommand): boolean {
  try {
    return document.execCommand(command);
  } catch {
    return false;
  }
}

/** Installs the page-wide handler (capture phase); answers the function that removes it. */
export function installUndoKeys(target: Window | HTMLElement = window): () => void {
  const onKey = (ev: Event): void => {
    const e = ev as KeyboardEvent;
    const command = undoCommandOf(e);
    if (!command || !isTextEditTarget(e.target)) return;
    if ((e.target as HTMLElement).closest('[data-own-undo]')) return;
    e.preventDefault();
    runNativeEdit(command);
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}

export interface UndoState {
  text: string;
  caret: number;
}

export interface UndoHistory {
  /** Notes the state before a change; a burst within the coalescing interval is one step. */
  record(before: UndoState): void;
  undo(current: UndoState): UndoState | null;
  redo(current: UndoState): UndoState | null;
  reset(): void;
}

export function createUndoHistory(limit = 80, coalesceMs = 500, now: () => number = Date.now): UndoHistory {
  let past: UndoState[] = [];
  let future: UndoState[] = [];
  let lastAt: number | null = null;
  return {
    record(before) {
      const newest = past[past.length - 1];
      if (newest) {
        if (newest.text === before.text) return;
        if (lastAt !== null && now() - lastAt < coalesceMs) {
          lastAt = now();
          future = [];
          return;
        }
      }
      past.push({ ...before });
      if (past.length > limit) past.shift();
      lastAt = now();
      future = [];
    },
    undo(current) {
      const taken = past.pop();
      if (!taken) return null;
      future.push({ ...current });
      lastAt = null;
      return taken;
    },
    redo(current) {
      const taken = future.pop();
      if (!taken) return null;
      past.push({ ...current });
      lastAt = null;
      return taken;
    },
    reset() {
      past = [];
      future = [];
      lastAt = null;
    },
  };
}
