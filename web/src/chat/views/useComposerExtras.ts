// The composer's state beyond its text: attachments (file dialog, desktop
// drops, pasted images), skill mentions with their suggestions, its own
// undo and redo history, the expanded height, the queue actions, and
// compaction on demand.
import { type Ref, computed, nextTick, onMounted, ref, watch } from 'vue';
import { isDesktopHost } from '@/host';
import { useConfigStore } from '@/shell/configStore';
import { filterEnabledSkills, listSkillCatalog } from '@/skills/catalog';
import { listSkillRoots } from '@/skills/providers';
import { humanizeError } from '@/shell/humanizeError';
import { showToast } from '@/shell/toasts';
import { useSystemFileDrop } from '@/media/components/systemDrop';
import { useChatAgentStore } from '@/agent/loop/chatAgent';
import type { Attachment } from '@/agent/loop/types';
import type { QueuedMessage } from './chatSnapshot';
import { saveClipboardImages } from './clipboardImages';
import { type MentionedSkill, addAttachments, mentionQuery, mentionToRemove, mentionedSkills, outgoingText } from './composerText';

const HISTORY_CAP = 200;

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

  // ---- skills for mentions ----
  const config = useConfigStore();
  const skills = ref<MentionedSkill[]>([]);

  async function reloadSkills(): Promise<void> {
    if (!isDesktopHost()) return;
    try {
      const roots = await listSkillRoots(config.cfg.systemSkillsEnabled);
      const list = filterEnabledSkills(await listSkillCatalog(roots), config.cfg.enabledSystemSkills);
      skills.value = list.map((e) => ({ id: e.id ?? e.name, name: e.name }))
    } catch (err) {
      showToast('技能列表加载失败：' + humanizeError(err), 'err')
    }
  }
  onMounted(() => void reloadSkills());

  /** The model's text for a message; the skills it mentions become the session's active skills. */
  function outgoing(text: string, list: Attachment[]): string {
    const named = mentionedSkills(text, skills.value);
    if (named.length) chat.addActiveSkills(named);
    return outgoingText(text, named, list);
  }

  // ---- mention suggestions ----
  const suggestAt = ref<{ start: number; query: string } | null>(null);
  const suggestIndex = ref(0);
  const suggestions = computed(() => {
    const q = suggestAt.value?.query.toLowerCase();
    if (q === undefined) return [];
    return skills.value.filter((s) => s.name.toLowerCase().includes(q) || s.id.toLowerCase().includes(q)).slice(0, 8);
  });

  function updateSuggest(): void {
    const el = host.composer.value;
    if (!el || !skills.value.length) {
      suggestAt.value = null;
      return;
    }
    const caret = el.selectionStart ?? host.text.value.length;
    const q = el.selectionEnd === caret ? mentionQuery(host.text.value, caret) : null;
    if (q?.query !== suggestAt.value?.query || q?.start !== suggestAt.value?.start) suggestIndex.value = 0;
    suggestAt.value = q;
  }

  // A mention typed before the list arrived gets its suggestions once it does.
  watch(skills, () => {
    if (host.composer.value && document.activeElement === host.composer.value) updateSuggest();
  });

  /** Replaces the partly typed mention with the chosen skill's full mention. */
  function chooseSkill(skill: MentionedSkill): void {
    const el = host.composer.value;
    const at = suggestAt.value;
    const t = host.text.value;
    const caret = el?.selectionStart ?? t.length;
    const start = at ? at.start : caret;
    const sign = at ? t[at.start] : '@';
    const insert = `${sign}${skill.name} `;
    host.text.value = t.slice(0, start) + insert + t.slice(at ? caret : caret);
    suggestAt.value = null;
    void nextTick(() => {
      el?.focus();
      el?.setSelectionRange(start + insert.length, start + insert.length);
    });
  }

  /** The "技能" entry of the + menu: starts a mention at the caret. */
  function startSkillMention(): void {
    const el = host.composer.value;
    const t = host.text.value;
    const caret = el?.selectionStart ?? t.length;
    const pad = caret > 0 && !/\s/.test(t[caret - 1]!) ? ' ' : '';
    host.text.value = t.slice(0, caret) + pad + '@' + t.slice(caret);
    void nextTick(() => {
      el?.focus();
      const pos = caret + pad.length + 1;
      el?.setSelectionRange(pos, pos);
      updateSuggest();
    });
  }

  // ---- undo and redo ----
  const past: string[] = [];
  const future: string[] = [];
  let replaying = false;
  watch(host.text, (now, before) => {
    if (replaying) return;
    past.push(before);
    if (past.length > HISTORY_CAP) past.shift();
    future.length = 0;
  });

  function replay(from: string[], to: string[]): void {
    if (!from.length) return;
    to.push(host.text.value);
    replaying = true;
    host.text.value = from.pop()!;
    void nextTick(() => (replaying = false));
  }

  // ---- expanded height ----
  const expanded = ref(false);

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
  function onKeydown(e: KeyboardEvent): boolean {
    if (e.isComposing) return false;
    const list = suggestions.value;
    if (suggestAt.value && list.length) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        suggestIndex.value = (suggestIndex.value + (e.key === 'ArrowDown' ? 1 : list.length - 1)) % list.length;
        return true;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        chooseSkill(list[suggestIndex.value] ?? list[0]!);
        return true;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        suggestAt.value = null;
        return true;
      }
    }
    const mod = e.ctrlKey || e.metaKey;
    if (mod && !e.altKey && (e.key === 'z' || e.key === 'Z' || e.key === 'y')) {
      e.preventDefault();
      if (e.key === 'y' || e.shiftKey) replay(future, past);
      else replay(past, future);
      return true;
    }
    if ((e.key === 'Backspace' || e.key === 'Delete') && !mod) {
      const el = e.target as HTMLTextAreaElement;
      if (el.selectionStart !== el.selectionEnd) return false;
      const span = mentionToRemove(host.text.value, el.selectionStart, e.key, skills.value);
      if (!span) return false;
      e.preventDefault();
      host.text.value = host.text.value.slice(0, span.start) + host.text.value.slice(span.end);
      void nextTick(() => el.setSelectionRange(span.start, span.start));
      return true;
    }
    return false;
  }

  return {
    attachments,
    attach,
    removeAttachment,
    takeAttachments,
    markDragOver,
    onPaste,
    outgoing,
    skills,
    reloadSkills,
    suggestions,
    suggestIndex,
    updateSuggest,
    chooseSkill,
    startSkillMention,
    expanded,
    steerQueued,
    moveQueuedUp,
    editQueued,
    clearQueue,
    compactNow,
    onKeydown,
  };
}
