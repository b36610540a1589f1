// How the chat view opens conversations: a fresh draft, a stored or live
// session (with its work open on the production line and its folder on the
// agent line), the other line, a work handed over by the workspace bar, and
// the first session shown when the view starts. Openings run one at a time.
import { type Ref, computed, nextTick, ref, watch } from 'vue';
import { confirmDialog } from '@/shell/dialogs/dialogSlot';
import { humanizeError } from '@/shell/humanizeError';
import { projectsAccess } from '@/shell/projectsAccess';
import { showToast } from '@/shell/toasts';
import type { PipelineMeta } from '@/pipeline/types';
import type { ProjectRecord } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorkingFoldersStore } from '@/agent/assembly/workingFolders';
import type { ExecMode } from '@/agent/gate/gate';
import { useChatInteractionsStore } from '@/agent/interactions';
import { useChatAgentStore } from '@/agent/loop/chatAgent';
import type { Line } from '@/agent/loop/types';
import { useViewRequestsStore } from '@/agent/loop/viewRequests';
import { type CheckpointScheduler, useSessionsStore, type SessionIndexEntry } from '@/agent/sessions';
import { draftSessionId, restoreMessages, restoreTodos, type QueuedMessage } from './chatSnapshot';
import { projectDigest, workOutputBriefs } from './projectDigest';
import { entryLine } from './sessionGroups';
import { isListedWork } from './useViewRequests';
import type { WorkChange } from './WorkspaceBarWorks.vue';

const LAST_KEY = 'palvo_last_chat_session';

export interface SessionOpeningHost {
  execModes: Record<string, ExecMode>;
  goals: Record<string, string>;
  queues: Record<string, QueuedMessage[]>;
  text: Ref<string>;
  composer: Ref<HTMLTextAreaElement | null>;
  scheduler: CheckpointScheduler;
  lineDefaultMode(l: Line): ExecMode;
}

/** Remembers the session shown last (none when empty), for the view's next start. */
function rememberLast(id: string): void {
  try {
    if (id) localStorage.setItem(LAST_KEY, id);
    else localStorage.removeItem(LAST_KEY);
  } catch {
    // Storage may be unavailable; the last session is then not remembered.
  }
}

export function useSessionOpening(host: SessionOpeningHost) {
  const chat = useChatAgentStore();
  const sessions = useSessionsStore();
  const works = useProjectsStore();
  const folders = useWorkingFoldersStore();
  const interactions = useChatInteractionsStore();
  const requests = useViewRequestsStore();
  const { execModes, goals, queues, scheduler, text, composer, lineDefaultMode } = host;

  /** The stored session shown; empty while the conversation is a fresh draft. */
  const visibleId = ref('');
  /** The session whose menu is open in the sidebar. */
  const menuFor = ref<string | null>(null);
  const line = computed<Line>(() => chat.activeLine);
  const lineSessions = computed(() => {
    const list = sessions.list.filter((e) => entryLine(e) === line.value);
    return [...list.filter((e) => e.pinned), ...list.filter((e) => !e.pinned)];
  });

  /** A draft written for the first time becomes the shown stored session. */
  function markStored(id: string): void {
    if (!visibleId.value && id === chat.activeId) {
      visibleId.value = id;
      rememberLast(id);
    }
  }

  let opening: Promise<void> = Promise.resolve();

  /** Runs one opening after the previous; a failure leaves the current session shown. */
  function queueOpening(job: () => Promise<void>): Promise<void> {
    opening = opening.then(job).catch((e) => {
      showToast('会话打开失败：' + humanizeError(e), 'err');
    });
    return opening;
  }

  /** Opens a stored session (one opening at a time). */
  function openSession(id: string): Promise<void> {
    return queueOpening(() => openNow(id));
  }

  // A production conversation shows with its own work open; one whose work is gone cannot be opened.
  async function openSessionWork(workId: string): Promise<boolean> {
    const access = projectsAccess();
    if (!workId) {
      if (works.current) await (access ? access.closeCurrent() : works.closeCurrent());
      return true;
    }
    if (!(await isListedWork(works, workId))) {
      showToast('该会话所属项目已不存在，无法打开', 'err');
      return false;
    }
    if (works.current?.id === workId) return true;
    const opened = await (access ? access.open(workId) : works.open(workId)).catch(() => false);
    if (!opened) showToast('项目打开失败，会话未切换', 'err');
    return opened;
  }

  async function openNow(id: string): Promise<void> {
    if (id === chat.activeId && visibleId.value === id) return;
    const entry = sessions.get(id);
    const live = chat.sessions.get(id);
    const hasLive = !!live && live.messages.length > 0;
    const snap = hasLive ? null : await sessions.loadSnapshot(id);
    if (!hasLive && !snap) {
      showToast('会话记录不存在或已损坏', 'err');
      return;
    }
    const l: Line = hasLive ? live!.line : snap?.line === 'workspace' || snap?.line === 'agent' ? snap.line : entry ? entryLine(entry) : 'agent';
    if (l === 'workspace' && !(await openSessionWork((hasLive ? live!.projectId : '') || entry?.projectId || ''))) return;
    if (l !== chat.activeLine) chat.setActiveLine(l);
    if (l === 'agent') {
      const folder = entry?.cwdPath ?? '';
      if (folder && folders.agentProjects.some((p) => p.path === folder)) folders.setAgentCwd(folder);
      else if (!folder || folder !== folders.agentCwd) folders.clearAgentCwd();
    }
    if (!execModes[id]) execModes[id] = (live?.execMode ?? snap?.execMode ?? lineDefaultMode(l)) as ExecMode;
    if (goals[id] === undefined) goals[id] = live?.goal || (typeof snap?.goal === 'string' ? snap.goal : '');
    const previous = chat.activeId;
    chat.setActive(id);
    if (previous !== id) chat.dropIfEmpty(previous);
    if (!hasLive && snap) {
      chat.loadMessages(restoreMessages(snap));
      chat.setTodos(id, restoreTodos(snap.todos));
      if (snap.runtime) chat.restoreRuntimeSession(id, snap.runtime);
      if (snap.activeModel) chat.restoreSessionModel(id, snap.activeModel);
      if (snap.subagents) chat.restoreSubagentSession(id, snap.subagents);
      chat.restoreSkillReadTracking(id, snap.readSkillPaths, snap.readSkillProgress);
      if (snap.activeSkills) chat.restoreActiveSkills(id, snap.activeSkills);
      if (!queues[id]?.length && Array.isArray(snap.queuedMessages)) {
        queues[id] = snap.queuedMessages.filter((q) => q && typeof q.text === 'string' && q.text.trim());
      }
    }
    if (l === 'workspace') joinWorkRun(id, snap?.pipeline);
    visibleId.value = id;
    rememberLast(id);
    menuFor.value = null;
    await nextTick();
    composer.value?.focus();
  }

  // A workspace session on the open work gets the work's digest and picks its run up where it stands.
  function joinWorkRun(id: string, stored: unknown): void {
    const work = works.current;
    if (!work) return;
    void setWorkDigest(id, work);
    const s = chat.sessions.get(id);
    if (s && !s.pipelineMeta && stored && typeof stored === 'object') {
      const record = stored as PipelineMeta;
      if (record.mode === 'edit' && record.stage === 'failed') chat.driver.attachProjectPipeline();
      else chat.driver.startPipeline(record);
    }
    chat.driver.announceGenerationResume(id);
  }

  /** Sets the session's digest of the work at once, then again with the work's written outputs once listed. */
  async function setWorkDigest(id: string, work: ProjectRecord): Promise<void> {
    const record = () => chat.sessions.get(id)?.pipelineMeta ?? work.pipelineMeta ?? null;
    chat.setProjectDigest(id, projectDigest(work, sessions.list, id, [], record()));
    const outputs = await workOutputBriefs(work);
    if (outputs.length) chat.setProjectDigest(id, projectDigest(work, sessions.list, id, outputs, record()));
  }

  /** A fresh draft conversation on the active line. */
  function newSession(): void {
    scheduler.flushAll();
    const id = draftSessionId();
    const previous = chat.activeId;
    chat.setActive(id);
    chat.dropIfEmpty(previous);
    visibleId.value = '';
    text.value = '';
    void nextTick(() => composer.value?.focus());
  }

  function switchLine(l: Line): void {
    if (l === chat.activeLine) return;
    scheduler.flushAll();
    chat.setActiveLine(l);
    const last = lineSessions.value.find((e) => e.hasMessages);
    if (last) void openSession(last.id);
    else newSession();
  }

  /** Drops a deleted session's waiting question, checkpoint, live state and queue. */
  function dropSession(id: string): void {
    interactions.cancel(id, '（会话已删除）');
    scheduler.cancel(id);
    chat.discardRuntime(id);
    delete queues[id];
  }

  async function deleteSession(e: SessionIndexEntry): Promise<void> {
    menuFor.value = null;
    const live = chat.sessions.get(e.id);
    if (live && (live.busy || live.agent?.signal)) {
      showToast('请先停止当前生成，再删除会话', 'warn');
      return;
    }
    const ok = await confirmDialog(`删除对话「${e.title}」？删除后无法恢复。`, { title: '删除会话', confirmText: '删除', danger: true });
    if (!ok) return;
    const wasVisible = visibleId.value === e.id || chat.activeId === e.id;
    dropSession(e.id);
    try {
      await sessions.remove(e.id);
    } catch (err) {
      showToast('删除失败：' + humanizeError(err), 'err');
      return;
    }
    if (wasVisible) {
      rememberLast('');
      newSession();
    }
  }

  /** After the bar opened, made, closed or deleted a work: the work's latest conversation, or a fresh one. */
  async function onWorkChanged(change: WorkChange): Promise<void> {
    for (const id of change.dropped ?? []) {
      dropSession(id);
      if (id === visibleId.value) rememberLast('');
    }
    if (chat.activeLine !== 'workspace') chat.setActiveLine('workspace');
    const work = works.current;
    const latest = change.fresh || !work ? undefined : lineSessions.value.filter((e) => e.projectId === work.id && e.hasMessages).sort((a, b) => b.updatedAt - a.updatedAt)[0];
    if (latest) return openSession(latest.id);
    newSession();
    if (work) chat.setProjectDigest(chat.activeId, projectDigest(work, sessions.list, chat.activeId));
  }

  /**
   * The view's first session: a waiting open-work request, else a waiting
   * focus request, else the last shown (or latest) conversation, else a draft.
   */
  async function openFirst(takeOpenWorkRequest: () => Promise<boolean>): Promise<void> {
    await sessions.ready;
    await folders.healAgentPaths().catch(() => {});
    let last = '';
    try {
      last = localStorage.getItem(LAST_KEY) ?? '';
    } catch {
      last = '';
    }
    const listed = (id: string) => sessions.list.find((e) => e.id === id && e.hasMessages);
    const pick = (last && listed(last)) || [...sessions.list].filter((e) => e.kind === 'chat' && e.hasMessages).sort((a, b) => b.updatedAt - a.updatedAt)[0];
    if (await takeOpenWorkRequest()) {
      // An open-work request waiting from before the view showed wins.
    } else if (requests.focusSessionRequest) {
      const id = requests.focusSessionRequest;
      requests.focusSessionRequest = null;
      await openSession(id);
    } else if (pick && !chat.messages.length) await openSession(pick.id);
    else if (chat.activeId === 'main' && !chat.messages.length) newSession();
  }

  /** Serves focus requests that come once the view is ready. */
  function followFocusRequests(ready: Ref<boolean>): void {
    watch(
      () => requests.focusSessionRequest,
      (id) => {
        if (!id || !ready.value) return;
        requests.focusSessionRequest = null;
        void openSession(id);
      },
    );
  }

  return {
    visibleId,
    menuFor,
    line,
    lineSessions,
    markStored,
    queueOpening,
    openSession,
    setWorkDigest,
    newSession,
    switchLine,
    deleteSession,
    onWorkChanged,
    openFirst,
    followFocusRequests,
  };
}
