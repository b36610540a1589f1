// Connects the chat store to the page: where it finds the works store and
// the memory, and the close guard's checkpoint of every live session.
import type { Pinia } from 'pinia';
import { agentAccess, setAgentAccess, setChatSessionCheckpoint } from '@/shell/agentAccess';
import { useProjectsStore } from '@/works/projectsStore';
import { MemoryStore } from '../memory/store';
import { setAssemblyStores } from '../assembly/services';
import { createPipelineDriver } from '../pipeline';
import { setPipelineDriverFactory, useChatAgentStore } from './chatAgent';

let memory: MemoryStore | null = null;

/** The agent's long-term memory, one per page. */
export function agentMemory(): MemoryStore {
  return (memory ??= new MemoryStore());
}

export function installChatAgent(pinia: Pinia): void {
  // The production-pipeline driver: the store made after this uses it.
  setPipelineDriverFactory((host) => createPipelineDriver(host));
  setAssemblyStores({ projects: () => useProjectsStore(pinia), memory: agentMemory() });
  setChatSessionCheckpoint(() => useChatAgentStore(pinia).checkpointAllRuntimeSessions());
  // The shell's road to the chat store; the notification centre replaces this
  // registration with one that also lists its waiting questions.
  if (!agentAccess()) {
    const chat = () => useChatAgentStore(pinia);
    setAgentAccess({
      syncProvider: () => chat().syncProvider(),
      requestOpenProject: (id) => chat().requestOpenProject(id),
      requestFocusSession: (id) => chat().requestFocusSession(id),
      setActiveLine: (line) => chat().setActiveLine(line === 'workspace' ? 'workspace' : 'agent'),
      activeSessionId: () => chat().activeId,
      pendingQuestions: () => [],
      removeQuestion: () => {},
      takeOpenPlanRequest: () => {
        const store = chat();
        const asked = store.openPlanRequest;
        store.openPlanRequest = false;
        return asked;
      },
    });
  }
}
