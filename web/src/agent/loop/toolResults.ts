// What the end of one tool call does to a conversation: the card, the
// failure and no-progress guards, the storyboard breaker, the skill-reading
// record, the pipeline's written artifact and the run's tool results.
import type { AgentEvent } from '@mariozechner/pi-agent-core';
import { BULK_STOPPED_TEXT, BUNDLE_PARSE_FAILED_REASON, writeShotsStopped } from '@/pipeline/breaker';
import type { RunToolResult } from '@/pipeline/types';
import { recordSkillReadProgress } from '@/skills/paths';
import { WRITING_TOOLS, detailsOf, findCard, finishCard, resultText } from './cards';
import type { ChatPipelineDriver } from './driver';
import { isRecoverableToolError, noProgressKey, noProgressNotice, stopNotice } from './guards';
import type { ChatSessionState } from './types';

export interface ToolEndContext {
  driver: ChatPipelineDriver;
  /** Stops the run with an error message. */
  stop(notice: string): void;
  checkpoint(id: string, immediate: boolean): void;
}

/** Marks the run stopped by a guard: the notice, the queues cleared, the run aborted. */
export function stopRunWith(s: ChatSessionState, notice: string, pushError: (text: string) => void): void {
  s.toolFailureStopped = true;
  pushError(notice);
  s.agent?.clearAllQueues();
  s.agent?.abort();
}

export function handleToolEnd(s: ChatSessionState, e: Extract<AgentEvent, { type: 'tool_execution_end' }>, ctx: ToolEndContext): void {
  const { driver } = ctx;
  const card = findCard(s.messages, e.toolCallId);
  const name = card?.name || s.toolCallNames[e.toolCallId] || e.toolName;
  if (card) finishCard(card, e.result, e.isError);
  const d = detailsOf(e.result);
  const text = resultText(e.result);
  let recoverable: boolean | undefined;
  if (e.isError) {
    recoverable = isRecoverableToolError(name, text);
    const r = s.toolFailureGuard.record(name, text, recoverable);
    if (r.tripped && !s.toolFailureStopped) ctx.stop(stopNotice(name, text, r.count));
  } else {
    s.toolFailureGuard.clear(name);
    const reason = typeof d.reason === 'string' ? d.reason : '';
    if (reason) {
      const r = s.toolNoProgressGuard.record(noProgressKey(name, reason, text));
      if (r.tripped && !s.toolFailureStopped) ctx.stop(noProgressNotice(name, r.count, reason));
    } else s.toolNoProgressGuard.reset();
    if (name === 'write_shots_bulk') {
      if (reason === BUNDLE_PARSE_FAILED_REASON) {
        const r = s.toolFailureBreaker.recordFailure('write_shots_bulk', e.result, reason);
        if (r.tripped && !s.toolFailureStopped) ctx.stop(stopNotice(name, reason, r.count, BULK_STOPPED_TEXT));
      } else s.toolFailureBreaker.resetBulkRun();
    }
    if (name === 'read_skill') {
      const args = (card?.args ?? {}) as Record<string, unknown>;
      const path = [args.path, args.skillPath, args.file, args.name].find((v) => typeof v === 'string' && v) as string | undefined;
      if (path) {
        const progress = new Map(Object.entries(s.readSkillProgress).filter((x): x is [string, number] => typeof x[1] === 'number'));
        const complete = recordSkillReadProgress(progress, path, d as never);
        s.readSkillProgress = Object.fromEntries(progress);
        if (complete && !s.readSkillPaths.includes(path)) s.readSkillPaths.push(path);
      }
    }
  }
  const artifactPath = typeof d.rel === 'string' && d.rel ? d.rel : typeof d.path === 'string' ? d.path : '';
  const artifact = !e.isError && WRITING_TOOLS.includes(name) && d.status === undefined ? artifactPath : '';
  if (artifact && driver.isActive(s)) driver.recordWriteArtifact(s, artifact);
  const result: RunToolResult = {
    tool: name,
    ok: !e.isError,
    ...(e.isError ? { recoverable } : {}),
    ...(!e.isError && d.status !== undefined ? { recovery: d.status } : {}),
    advance: d.advancePipeline !== false,
    ...(artifact ? { artifact } : {}),
    episodeIds: Array.isArray(d.episodeIds) ? d.episodeIds.filter((x): x is string => typeof x === 'string' && !!x) : [],
  };
  s.runToolResults.push(result);
  delete s.toolCallNames[e.toolCallId];
  ctx.checkpoint(s.sessionId, false);
  if (writeShotsStopped(name, e.isError, s.toolFailureBreaker) && !s.toolFailureStopped) {
    ctx.stop(stopNotice(name, text, s.toolFailureBreaker.consecutiveCount));
  }
}
