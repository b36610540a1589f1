// The works views' road to the agent's sessions store (id "sessions"): its
// `ready` promise and `removeByProject`. The agent registers it at page
// start; until then no session exists, so there is nothing to wait for and
// nothing to remove.
export interface SessionsAccess {
  /** Settles once the sessions are loaded. */
  ready: Promise<unknown>;
  /** Removes the agent conversations of a work. */
  removeByProject(projectId: string): void | Promise<void>;
}

const NONE: SessionsAccess = { ready: Promise.resolve(), removeByProject: () => {} };
let registered: SessionsAccess | null = null;

export function setSessionsAccess(impl: SessionsAccess | null): void {
  registered = impl;
}

export function sessionsAccess(): SessionsAccess {
  return registered ?? NONE;
}
