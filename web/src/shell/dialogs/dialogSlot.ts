// The page's one dialog slot and its three promise-returning calls. A new
// request replaces the shown one, and the replaced request is answered with
// its cancel value, so no caller is left waiting (a waiting close
// confirmation would otherwise keep the window open for good).
import { shallowRef } from 'vue';

export type DialogMode = 'confirm' | 'choice' | 'prompt';
export type ChoiceAnswer = 'confirm' | 'alt' | 'cancel';

export interface DialogRequest {
  id: number;
  mode: DialogMode;
  title: string;
  message: string;
  value: string;
  placeholder: string;
  confirmText: string;
  cancelText: string;
  altText: string;
  altDanger: boolean;
  danger: boolean;
  multiline: boolean;
  resolve: (value: unknown) => void;
}

/** The request on screen, or null. */
export const dialogSlot = shallowRef<DialogRequest | null>(null);
let nextId = 1;

/** What the cancel button answers in each mode. */
export function cancelValue(mode: DialogMode): false | 'cancel' | null {
  if (mode === 'confirm') return false;
  if (mode === 'choice') return 'cancel';
  return null;
}

function open<T>(fields: Omit<DialogRequest, 'id' | 'resolve'>): Promise<T> {
  return new Promise<T>((resolve) => {
    const replaced = dialogSlot.value;
    dialogSlot.value = { ...fields, id: nextId++, resolve: resolve as (value: unknown) => void };
    replaced?.resolve(cancelValue(replaced.mode));
  });
}

const BASE = { message: '', value: '', placeholder: '', altText: '', altDanger: false, danger: false, multiline: false };

export interface ConfirmOptions {
  title?: string;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
}

/** True only for the primary button. */
export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return open<boolean>({
    ...BASE,
    mode: 'confirm',
    title: options.title ?? '确认',
    message,
    confirmText: options.confirmText ?? '确定',
    cancelText: options.cancelText ?? '取消',
    danger: !!options.danger,
  });
}

export interface ChoiceOptions {
  title?: string;
  confirmText?: string;
  cancelText?: string;
  altText?: string;
  altDanger?: boolean;
}

export function choiceDialog(message: string, options: ChoiceOptions = {}): Promise<ChoiceAnswer> {
  return open<ChoiceAnswer>({
    ...BASE,
    mode: 'choice',
    title: options.title ?? '请选择',
    message,
    confirmText: options.confirmText ?? '确定',
    cancelText: options.cancelText ?? '取消',
    altText: options.altText ?? '',
    altDanger: !!options.altDanger,
  });
}

export interface PromptOptions {
  title?: string;
  message?: string;
  defaultValue?: string;
  placeholder?: string;
  confirmText?: string;
  cancelText?: string;
  multiline?: boolean;
}

/** The field's text (not trimmed) for the primary button, null otherwise. */
export function promptDialog(label: string, options: PromptOptions = {}): Promise<string | null> {
  return open<string | null>({
    ...BASE,
    mode: 'prompt',
    title: options.title || label || '输入',
    message: options.message || (options.title ? label : '') || '',
    value: options.defaultValue ?? '',
    placeholder: options.placeholder ?? '',
    confirmText: options.confirmText ?? '确定',
    cancelText: options.cancelText ?? '取消',
    multiline: !!options.multiline,
  });
}

/** Clears the slot and answers the request that was in it. */
export function answerDialog(value: unknown): void {
  const req = dialogSlot.value;
  if (!req) return;
  dialogSlot.value = null;
  req.resolve(value);
}
