// Keyboard moves inside a pop-up menu: the arrow keys step over its enabled
// items (wrapping), Home and End jump to the first and last.

const ITEMS = '[role="menuitem"]:not(:disabled), [role="menuitemradio"]:not(:disabled)';

/** Moves the focus for an arrow, Home or End key; true when the key was used. */
export function moveMenuFocus(e: KeyboardEvent, menu: HTMLElement | null | undefined): boolean {
  if (!menu || !['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) return false;
  const items = [...menu.querySelectorAll<HTMLElement>(ITEMS)];
  if (!items.length) return false;
  e.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next =
    e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1 : e.key === 'ArrowDown' ? (at + 1) % items.length : (at <= 0 ? items.length : at) - 1;
  items[next]?.focus();
  return true;
}

/** Focuses a menu's first item once it has rendered. */
export function focusFirstItem(menu: HTMLElement | null | undefined): void {
  menu?.querySelector<HTMLElement>(ITEMS)?.focus({ preventScroll: true });
}
