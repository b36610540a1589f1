// Connects the sessions store to its users elsewhere in the page: the works
// views (wait for the list, remove a deleted work's sessions) and the close
// guard (wait for every session write). The store starts loading here.
import type { Pinia } from 'pinia';
import { setSessionWritesFlush } from '@/shell/agentAccess';
import { setSessionsAccess } from '@/works/sessionsAccess';
import { useSessionsStore } from './sessionsStore';

export function installSessions(pinia?: Pinia): void {
  const sessions = useSessionsStore(pinia);
  setSessionsAccess({
    ready: sessions.ready,
    removeByProject: (projectId) => sessions.removeByProject(projectId),
  });
  setSessionWritesFlush(() => sessions.flushSessionWrites());
}
