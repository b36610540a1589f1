// What the page's own right-click menu offers, and the edit actions behind
// it. Field edits go through the browser's insertText/delete commands, which
// keep the field's native undo and fire the input event bound models need.
import { notify } from '@/shell/toasts';
import { copyText, readClipboardText } from './clipboard';

export interface MenuItem {
  label: string;
  act: () => void | Promise<void>;
  disabled: boolean;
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

/** The items for a right-click on `target`; empty when no menu shows. */
export function menuItemsFor(target: EventTarget | null): MenuItem[] {
  const el = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  const field = el?.closest('input, textarea') as TextField | null;
  if (field) return fieldMenu(field);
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
