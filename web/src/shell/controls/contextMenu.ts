// What the page's own right-click menu offers, and the edit actions behind
// it. Field edits go through the browser's insertText/delete commands, which
// keep the field's native undo and fire the input event bound models need.
import { notify } from '@/shell/toasts';
import { copyText, readClipboardText } from './clipboard';

export interface MenuItem {
  label: string;
  act: () => void | Promise<void>;
  disabled: boolean;
  /** Shown in the warning colour (deleting and the like). */
  danger?: boolean;
}

/** Builds a region's own menu for a right-click on `target` inside it; empty falls through. */
export type MenuProvider = (target: Element) => MenuItem[];

const providers = new WeakMap<Element, MenuProvider>();

/** Gives `el` and everything inside it its own right-click menu; answers the undo. */
export function provideContextMenu(el: Element, provider: MenuProvider): () => void {
  providers.set(el, provider);
  return () => {
    if (providers.get(el) === provider) providers.delete(el);
  };
}

function regionItems(el: Element): MenuItem[] {
  for (let at: Element | null = el; at; at = at.parentElement) {
    const provider = providers.get(at);
    if (provider) {
      const items = provider(el);
      if (items.length) return items;
    }
  }
  return [];
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

export const MENU_WIDTH = 150;
export const MENU_ITEM_HEIGHT = 34;
const EDGE = 8;

function selectedText(field: TextField): string {
  try {
    const { selectionStart: s, selectionEnd: e } = field;
    return s === null || e === null ? '' : field.value.slice(s, e);
  } catch {
    return '';
  }
}

/** Replaces the field's selection (or appends without selection support) and fires input. */
function replaceSelection(field: TextField, text: string): void {
  field.focus();
  let start: number | null = null;
  try {
    start = field.selectionStart;
  } catch {
    start = null;
  }
  if (start === null) {
    field.value += text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return;
  }
  const command = text === '' ? 'delete' : 'insertText';
  let done = false;
  try {
    done = document.execCommand(command, false, text);
  } catch {
    done = false;
  }
  if (!done) {
    field.setRangeText(text, field.selectionStart ?? start, field.selectionEnd ?? start, 'end');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
}

export function fieldMenu(field: TextField): MenuItem[] {
  const locked = field.readOnly || field.disabled;
  const hasSelection = selectedText(field) !== '';
  return [
    {
      label: '剪切',
      disabled: !hasSelection || locked,
      act: async () => {
        const text = selectedText(field);
        await copyText(text);
        replaceSelection(field, '');
      },
    },
    { label: '复制', disabled: !hasSelection, act: () => void copyText(selectedText(field)) },
    {
      label: '粘贴',
      disabled: locked,
      act: async () => {
        let text: string;
        try {
          text = await readClipboardText();
        } catch {
          notify('粘贴失败：无法读取剪贴板', 'err');
          return;
        }
        if (text) replaceSelection(field, text);
      },
    },
    {
      label: '全选',
      disabled: field.value === '',
      act: () => {
        field.focus();
        field.select();
      },
    },
  ];
}

/** The items for a right-click on `target` (a text field's, a region's own, or copying the selection); empty when no menu shows. */
export function menuItemsFor(target: EventTarget | null): MenuItem[] {
  const el = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  const field = el?.closest('input, textarea') as TextField | null;
  if (field) return fieldMenu(field);
  if (el) {
    const own = regionItems(el);
    if (own.length) return own;
  }
  const selection = window.getSelection()?.toString() ?? '';
  if (selection.trim() === '') return [];
  return [{ label: '复制', disabled: false, act: () => void copyText(selection) }];
}

export function menuPosition(x: number, y: number, count: number, view: { width: number; height: number }) {
  return {
    left: Math.max(EDGE, Math.min(x, view.width - MENU_WIDTH - EDGE)),
    top: Math.max(EDGE, Math.min(y, view.height - MENU_ITEM_HEIGHT * count - EDGE)),
  };
}
