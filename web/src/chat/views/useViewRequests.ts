// What the chat view does on requests from the rest of the page, and when
// the open work changes on the production line: an open-work request shows
// the work's latest production conversation (or opens the work on a fresh
// one, picking its run up), a work opened on that line gives its chat model
// to the active session, and a real work without a plan asks the shell for
// the plan window once.
import { type ComputedRef, type Ref, onActivated, onDeactivated, ref, watch } from 'vue';
import { planOf } from '@/records/workPlan';
import { projectsAccess } from '@/shell/projectsAccess';
import { showToast } from '@/shell/toasts';
import { useProjectsStore } from '@/works/projectsStore';
import type { ProjectRecord } from '@/records/projectRecord';
import { useChatAgentStore } from '@/agent/loop/chatAgent';
import { useViewRequestsStore } from '@/agent/loop/viewRequests';
import { validModel } from '@/agent/loop/sessionState';
import type { Line } from '@/agent/loop/types';
import { useSessionsStore, type SessionIndexEntry } from '@/agent/sessions';

export interface ViewRequestsHost {
  ready: Ref<boolean>;
  line: ComputedRef<Line>;
  openWork: ComputedRef<{ id: string } | null>;
  entryLine: (e: SessionIndexEntry) => Line;
  openSession: (id: string) => Promise<void>;
  /** Runs `job` in the view's one-at-a-time opening queue. */
  queueOpening: (job: () => Promise<void>) => Promise<void>;
  newSession: () => void;
  /** Sets a session's digest of the work, with its written outputs once listed. */
  setWorkDigest: (sessionId: string, work: ProjectRecord) => Promise<void>;
}

/** The work's most recently updated production conversation that has messages. */
export function latestWorkSession(list: readonly SessionIndexEntry[], workId: string, entryLine: (e: SessionIndexEntry) => Line): SessionIndexEntry | null {
  return (
    list
      .filter((e) => e.projectId === workId && e.hasMessages && entryLine(e) === 'workspace')
      .sort((a, b) => b.updatedAt - a.updatedAt)[0] ?? null
  );
}

/** Whether the works list holds the work; a list never read in this page life is read first. */
export async function isListedWork(works: ReturnType<typeof useProjectsStore>, id: string): Promise<boolean> {
  if (!works.list.length) await works.refresh().catch(() => {});
  return works.list.some((e) => e.id === id) || works.current?.id === id;
}

export function useViewRequests(host: ViewRequestsHost) {
  const chat = useChatAgentStore();
  const sessions = useSessionsStore();
  const works = useProjectsStore();
  const requests = useViewRequestsStore();

  /** Opens the work on the production line with a fresh conversation; its run resumes when it is active. */
  async function openWorkFresh(workId: string): Promise<void> {
    if (works.current?.id !== workId) {
      const opened = await (projectsAccess()?.open(workId) ?? works.open(workId)).catch(() => false);
      if (!opened) {
        showToast('打开作品失败', 'err');
        return;
      }
    }
    const work = works.current;
    if (!work) return;
    chat.setActiveLine('workspace');
    host.newSession();
    void host.setWorkDigest(chat.activeId, work);
    chat.driver.attachProjectPipeline();
  }

  async function openWorkRequested(workId: string): Promise<void> {
    const latest = latestWorkSession(sessions.list, workId, host.entryLine);
    if (latest) await host.openSession(latest.id);
    else await host.queueOpening(() => openWorkFresh(workId));
  }

  /** Serves a waiting open-work request; answers whether there was one. */
  async function takeOpenWorkRequest(): Promise<boolean> {
    const id = requests.openProjectRequest;
    if (!id) return false;
    requests.openProjectRequest = null;
    await openWorkRequested(id);
    return true;
  }

  watch(
    () => requests.openProjectRequest,
    (id) => {
      if (id && host.ready.value) void takeOpenWorkRequest();
    },
  );

  // The work's chat model goes to the active session whenever a work opens on the production line.
  watch(
    () => (host.line.value === 'workspace' ? host.openWork.value?.id : undefined),
    (id) => {
      if (!id) return;
      const model = validModel((works.current as (ProjectRecord & { chatTextModel?: unknown }) | null)?.chatTextModel);
      if (model && works.current?.id === id) chat.restoreSessionModel(chat.activeId, model);
    },
    { immediate: true },
  );

  // A real work without a plan asks for the plan window, once per work, while the view shows.
  const planAsked = new Set<string>();
  const shown = ref(true);
  onActivated(() => (shown.value = true));
  onDeactivated(() => (shown.value = false));
  watch(
    () => {
      const work = shown.value && host.line.value === 'workspace' ? (host.openWork.value as (ProjectRecord & { draft?: unknown }) | null) : null;
      return work && !work.draft && !planOf(work) ? work.id : '';
    },
    (id) => {
      if (!id || planAsked.has(id)) return;
      planAsked.add(id);
      requests.openPlanRequest = true;
    },
    { immediate: true },
  );

  return { takeOpenWorkRequest, openWorkRequested };
}
