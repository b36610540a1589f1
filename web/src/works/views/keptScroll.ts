// A cached view's list keeps its scroll position: the shell keeps views
// alive while the user moves between them, but an element taken out of the
// document forgets where it was scrolled to.
import { type Ref, onActivated, onDeactivated } from 'vue';

export function useKeptScroll(el: Ref<HTMLElement | null>): void {
  let top = 0;
  onDeactivated(() => {
    top = el.value?.scrollTop ?? 0;
  });
  onActivated(() => {
    if (el.value && top > 0) el.value.scrollTop = top;
  });
}
