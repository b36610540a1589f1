// Connects the sessions store to its users elsewhere in the page: the works
// views (wait for the list, remove a deleted work's sessions) and the close
// guard (wait for every session write) and the session search. The store starts loading here.
import type { Pinia } from 'pinia';
import { setSessionWritesFlush } from '@/shell/agentAccess';
import { setSessionIndexSource } from '@/agent/sessions/sessionIndexAccess';
import { setSessionsAccess } from '@/works/sessionsAccess';
import { useSessionsStore } from './sessionsStore';

export function installSessions(pinia?: Pinia): void {
  const sessions = useSessionsStore(pinia);
  setSessionsAccess({
    ready: sessions.ready,
    removeByProject: (projectId) => sessions.removeByProject(projectId),
  });
  setSessionWritesFlush(() => sessions.flushSessionWrites());
  // The session search reads the live index list.
  setSessionIndexSource(() => sessions.list);
}
