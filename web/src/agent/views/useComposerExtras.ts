// The composer's state beyond its text: attachments (file dialog, desktop
// drops, pasted images), the queue actions, and compaction on demand.
import { type Ref, nextTick, ref } from 'vue';
import { humanizeError } from '@/shell/humanizeError';
import { showToast } from '@/shell/toasts';
import { useSystemFileDrop } from '@/media/components/systemDrop';
import { useChatAgentStore } from '../loop/chatAgent';
import type { Attachment } from '../loop/types';
import type { QueuedMessage } from './chatSnapshot';
import { saveClipboardImages } from './clipboardImages';
import { addAttachments, outgoingText } from './composerText';

export interface ComposerHost {
  text: Ref<string>;
  composer: Ref<HTMLTextAreaElement | null>;
  composerBox: Ref<HTMLElement | null>;
  queues: Record<string, QueuedMessage[]>;
  activeId: Ref<string>;
  checkpoint: (id: string, immediate: boolean) => void;
  sendText: (text: string, attachments?: Attachment[]) => Promise<void>;
}

export function useComposerExtras(host: ComposerHost) {
  const chat = useChatAgentStore();
  const attachments = ref<Attachment[]>([]);

  function attach(paths: string[]): void {
    attachments.value = addAttachments(attachments.value, paths);
    void nextTick(() => host.composer.value?.focus());
  }

  function removeAttachment(path: string): void {
    attachments.value = attachments.value.filter((a) => a.path !== path);
  }

  function takeAttachments(): Attachment[] {
    const list = attachments.value;
    attachments.value = [];
    return list;
  }

  const { markDragOver } = useSystemFileDrop(host.composerBox, attach);

  /** Pasted images are saved as files and attached; pasted text stays the text area's. */
  async function onPaste(e: ClipboardEvent): Promise<void> {
    const images = [...(e.clipboardData?.items ?? [])].filter((i) => i.kind === 'file' && i.type.startsWith('image/')).map((i) => i.getAsFile()).filter((f): f is File => !!f);
    if (!images.length) return;
    e.preventDefault();
    try {
      attach(await saveClipboardImages(images));
    } catch (err) {
      showToast('粘贴图片失败：' + humanizeError(err), 'err');
    }
  }

  const outgoing = (text: string, list: Attachment[]): string => outgoingText(text, [], list);

  // ---- queue ----
  const queueOf = (): QueuedMessage[] => host.queues[host.activeId.value] ?? [];
  function setQueue(list: QueuedMessage[]): void {
    host.queues[host.activeId.value] = list;
    host.checkpoint(host.activeId.value, false);
  }

  /** Sends a waiting message at once: as steering into the running turn, or as a new turn when idle. */
  async function steerQueued(id: string): Promise<void> {
    const q = queueOf().find((m) => m.id === id);
    if (!q) return;
    setQueue(queueOf().filter((m) => m.id !== id));
    const list = (q.attachments ?? []) as Attachment[];
    try {
      await chat.send(outgoing(q.text, list), q.text, chat.busy ? 'steer' : 'auto', list);
    } catch (err) {
      setQueue([q, ...queueOf()]);
      showToast('发送失败：' + humanizeError(err), 'err');
    }
  }

  function moveQueuedUp(id: string): void {
    const list = [...queueOf()];
    const i = list.findIndex((m) => m.id === id);
    if (i <= 0) return;
    [list[i - 1], list[i]] = [list[i]!, list[i - 1]!];
    setQueue(list);
  }

  /** Takes a waiting message back into the composer (its text and attachments). */
  function editQueued(id: string): void {
    const q = queueOf().find((m) => m.id === id);
    if (!q) return;
    setQueue(queueOf().filter((m) => m.id !== id));
    host.text.value = q.text;
    attachments.value = addAttachments(attachments.value, ((q.attachments ?? []) as Attachment[]).map((a) => a.path));
    void nextTick(() => host.composer.value?.focus());
  }

  function clearQueue(): void {
    setQueue([]);
  }

  async function compactNow(): Promise<void> {
    try {
      await chat.compactNow();
    } catch (err) {
      showToast('压缩失败：' + humanizeError(err), 'err');
    }
  }

  /** Keys the composer handles before Enter; true when the key was consumed. */
  function onKeydown(_e: KeyboardEvent): boolean {
    return false;
  }

  return { attachments, attach, removeAttachment, takeAttachments, markDragOver, onPaste, outgoing, steerQueued, moveQueuedUp, editQueued, clearQueue, compactNow, onKeydown };
}
