// What the rest of the page asks of the chat view: a session to show, a
// work to open on the production line, and the plan window the shell opens
// for a work without a plan. The view serves each request and clears it.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export const useViewRequestsStore = defineStore('chatViewRequests', () => {
  const focusSessionRequest = ref<string | null>(null);
  const openProjectRequest = ref<string | null>(null);
  const openPlanRequest = ref(false);

  function requestFocusSession(id: string): void {
    focusSessionRequest.value = id;
  }

  function requestOpenProject(id: string): void {
    openProjectRequest.value = id;
  }

  /** Whether the plan window was asked for; the request is cleared. */
  function takeOpenPlanRequest(): boolean {
    const asked = openPlanRequest.value;
    openPlanRequest.value = false;
    return asked;
  }

  return { focusSessionRequest, openProjectRequest, openPlanRequest, requestFocusSession, requestOpenProject, takeOpenPlanRequest };
});
