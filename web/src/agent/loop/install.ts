// Connects the chat store to the page: the production-pipeline driver, where
// it finds the works store and the memory, the close guard's checkpoint of
// every live session, the shell's road to the chat and its waiting
// questions, and the workspace's read of the conversations' pipeline state.
import type { Pinia } from 'pinia';
import { setAgentAccess, setChatSessionCheckpoint } from '@/shell/agentAccess';
import { setChatSessions } from '@/media/workspace/chatSessionsAccess';
import { useProjectsStore } from '@/works/projectsStore';
import { useNotifyCenterStore } from '../interactions/notifyCenter';
import { sharedMemoryStore } from '../memory/shared';
import { setAssemblyStores } from '../assembly/services';
import { createPipelineDriver } from '../stageDriver';
import { setPipelineDriverFactory, useChatAgentStore } from './chatAgent';
import { useViewRequestsStore } from './viewRequests';

export function installChatAgent(pinia: Pinia): void {
  // The production-pipeline driver: the store made after this uses it.
  setPipelineDriverFactory((host) => createPipelineDriver(host));
  // One memory store for the agent and the personalisation views.
  setAssemblyStores({ projects: () => useProjectsStore(pinia), memory: sharedMemoryStore() });
  setChatSessionCheckpoint(() => useChatAgentStore(pinia).checkpointAllRuntimeSessions());
  const chat = () => useChatAgentStore(pinia);
  const notify = () => useNotifyCenterStore(pinia);
  const requests = () => useViewRequestsStore(pinia);
  setChatSessions(() => chat().sessions.values());
  setAgentAccess({
    syncProvider: () => chat().syncProvider(),
    requestOpenProject: (id) => requests().requestOpenProject(id),
    requestFocusSession: (id) => requests().requestFocusSession(id),
    setActiveLine: (line) => chat().setActiveLine(line === 'workspace' ? 'workspace' : 'agent'),
    activeSessionId: () => chat().activeId,
    // The notification centre's waiting questions and approvals, oldest first.
    pendingQuestions: () => notify().pending,
    removeQuestion: (id) => notify().clear(id),
    takeOpenPlanRequest: () => requests().takeOpenPlanRequest(),
  });
}
