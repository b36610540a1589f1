// The frameless window: views that draw their own title bar switch the
// native frame off while shown, and start native drags from their headers.
// Window calls fail quietly (a plain browser has no window).
import { onActivated, onBeforeUnmount, onDeactivated, onMounted } from 'vue';
import { isDesktopHost, isWindowMaximized, setWindowDecorations, startWindowDragging } from '@/host';

/** Pressing one of these never moves the window. */
export const NO_DRAG_SELECTOR =
  'button,a,input,textarea,select,option,label,[contenteditable],[data-no-drag],.mask,.mod-card,.lv-guide-btn,' +
  '.lv-iconbtn,.lv-winbtn,.pv-iconbtn,.pv-winbtn,.cv-enter,.btn,.seg button,.vtabs button,.ltab button,.dd-menu button';

/** Whether a pointer-down on `target` may start a drag (the page's own rules, before any window call). */
export function mayStartDrag(e: { button: number; target: EventTarget | null }): boolean {
  if (e.button !== 0) return false;
  const el = e.target;
  if (!(el instanceof Element)) return false;
  if (el.closest(NO_DRAG_SELECTOR)) return false;
  const cursor = getComputedStyle(el).cursor;
  return cursor !== 'pointer' && cursor !== 'zoom-in';
}

/** Starts a native window drag from a pointer-down, unless the target or window state forbids it. */
export async function startWindowDrag(e: PointerEvent | MouseEvent): Promise<void> {
  if (!mayStartDrag(e) || !isDesktopHost()) return;
  try {
    if (await isWindowMaximized()) return;
    await startWindowDragging();
  } catch {
    // No window, or its state cannot be read: nothing drags.
  }
}

function decorations(on: boolean): void {
  if (!isDesktopHost()) return;
  setWindowDecorations(on).catch(() => {});
}

/** For a view that draws its own frame: decorations off while it is shown, on when it is hidden. */
export function useFramelessWindow(): void {
  onMounted(() => decorations(false));
  onActivated(() => decorations(false));
  onDeactivated(() => decorations(true));
  onBeforeUnmount(() => decorations(true));
}
