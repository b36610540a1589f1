// Keeps the keyboard focus inside a dialog while it is open: Tab and
// Shift+Tab cycle through its enabled controls, the first field (else the
// first control, else the dialog) takes the focus on open, and the element
// that had the focus before gets it back on close.
import { type Ref, nextTick, onBeforeUnmount, onMounted } from 'vue';

const FOCUSABLE =
  'a[href],button:not([disabled]),input:not([disabled]):not([type="hidden"]),select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex="-1"])';

/** The controls of `root` that Tab may reach, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.hidden && el.tabIndex >= 0 && !el.closest('[hidden]') && getComputedStyle(el).display !== 'none',
  );
}

/** Moves the focus for a Tab key inside `root`; answers whether it handled the key. */
export function trapTab(root: HTMLElement, e: KeyboardEvent): boolean {
  if (e.key !== 'Tab') return false;
  const items = focusableIn(root);
  if (items.length === 0) {
    e.preventDefault();
    root.focus();
    return true;
  }
  const i = items.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : i < 0 || i === items.length - 1 ? 0 : i + 1;
  e.preventDefault();
  items[next]!.focus();
  return true;
}

/**
 * For a dialog component: traps Tab inside `root` while mounted, focuses
 * `initial` (or the first control) on mount, restores the opener's focus on unmount.
 */
export function useFocusTrap(root: Ref<HTMLElement | null>, initial?: Ref<HTMLElement | null>): void {
  let opener: Element | null = null;
  const onKey = (e: KeyboardEvent): void => {
    if (root.value) trapTab(root.value, e);
  };
  onMounted(async () => {
    opener = document.activeElement;
    await nextTick();
    const el = root.value;
    if (!el) return;
    el.addEventListener('keydown', onKey);
    const target = initial?.value ?? focusableIn(el)[0] ?? el;
    target.focus({ preventScroll: true });
  });
  onBeforeUnmount(() => {
    root.value?.removeEventListener('keydown', onKey);
    if (opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
  });
}
