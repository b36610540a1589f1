// The workspace's road to the chat conversations (the chat store): each
// conversation's work, pipeline state and whether its image executor runs,
// for the merge notice before an image batch. The agent registers it at page
// start; until then no conversation exists, so there is nothing to merge with.
import type { PipelineSessionLike } from './pipelineMerge';

export interface ChatSessionsAccess {
  /** The live conversations. */
  pipelineSessions(): Iterable<PipelineSessionLike>;
}

const NONE: ChatSessionsAccess = { pipelineSessions: () => [] };
let registered: ChatSessionsAccess | null = null;

export function setChatSessionsAccess(impl: ChatSessionsAccess | null): void {
  registered = impl;
}

export function chatSessionsAccess(): ChatSessionsAccess {
  return registered ?? NONE;
}
