// The workspace's road to the chat conversations (the chat store): each
// conversation's work, pipeline state and whether its image executor runs,
// for the merge notice before an image batch. The agent registers the reader
// at page start; until then no conversation exists, so there is nothing to
// merge with.
import type { PipelineSessionLike } from './pipelineMerge';

let registered: (() => Iterable<PipelineSessionLike>) | null = null;

export function setChatSessions(read: (() => Iterable<PipelineSessionLike>) | null): void {
  registered = read;
}

/** The live conversations. */
export function chatSessions(): Iterable<PipelineSessionLike> {
  return registered?.() ?? [];
}
