// The `notifyCenter` store: the requests that wait for the user, one item per
// session and kind, which the shell's notification bar shows. A new item
// plays the chime; a replaced one keeps its first arrival time.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { playChime } from './chime';

export type NotifyKind = 'ask' | 'approval';

export interface NotifyItem {
  id: string;
  label: string;
  kind: NotifyKind;
  question: string;
  at: number;
}

/** The item id of a session's request: "ask-<session>" or "approval-<session>". */
export const notifyItemId = (kind: NotifyKind, sessionId: string): string => `${kind}-${sessionId}`;

let clock: () => number = () => Date.now();
export function setNotifyClock(now: (() => number) | null): void {
  clock = now ?? (() => Date.now());
}

export const useNotifyCenterStore = defineStore('notifyCenter', () => {
  /** Oldest first. */
  const pending = ref<NotifyItem[]>([]);

  function set(item: Omit<NotifyItem, 'at'> & { at?: number }): void {
    const at = pending.value.findIndex((p) => p.id === item.id);
    if (at >= 0) {
      pending.value[at] = { ...item, at: pending.value[at]!.at };
      return;
    }
    pending.value.push({ ...item, at: clock() });
    void playChime();
  }

  function clear(id: string): void {
    pending.value = pending.value.filter((p) => p.id !== id);
  }

  return { pending, set, clear };
});

export type NotifyCenterStore = ReturnType<typeof useNotifyCenterStore>;
