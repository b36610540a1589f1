// Every tool of a session (and of its sub-agents) is wrapped the same way:
// repairable failures come back as guiding results, every execution is
// recorded in the operation ledger, a write waits for the work's save, and
// the shot-write breaker turns a repeated failure into a stop note.
import { writeShotsStoppedError, type ToolFailureBreaker } from '@/pipeline/breaker';
import { isWriteTracked } from '@/pipeline/failures';
import { humanizeError } from '@/shell/humanizeError';
import { withLedger, type ToolOperation } from '../gate/ledger';
import { isRetrySafe } from '../gate/toolSets';
import { withRecovery } from '../recovery';
import type { AgentTool } from '@/pipeline/toolContract';

export const NO_PERSIST_HANDLER_TEXT = '缺少会话持久化处理器，已阻止工具运行。';
export const noRuntimeText = (sessionId: string) => `会话「${sessionId}」无法建立工具执行记录，已阻止工具运行。`;

export interface WrapContext {
  /** The execution id prefix: the session id, or the session id + ":subagent:" + the sub-agent's id. */
  executionPrefix(): string;
  operations(): readonly ToolOperation[];
  saveOperation(op: ToolOperation): Promise<void> | void;
  /** The view's approval, used to replay an interrupted operation; absent: refused. */
  confirmReplay?(op: ToolOperation, toolName: string, args: unknown): Promise<boolean>;
  /** Saves the open work and waits for its write queue before a writing tool's result is final. */
  settleWrites?(): Promise<void>;
  breaker: ToolFailureBreaker;
  execMode(): string;
}

export function wrapTool(tool: AgentTool, ctx: WrapContext): AgentTool {
  const recovered = withRecovery(tool);
  const ledgered = withLedger(recovered, {
    sessionId: () => ctx.executionPrefix(),
    retrySafe: isRetrySafe(tool.name),
    getOperation: (id) => ctx.operations().find((op) => op.executionId === id),
    findInterruptedOperation: (name, hash) =>
      ctx.operations().find((op) => op.status === 'interrupted' && op.toolName === name && op.inputHash === hash),
    confirmInterruptedOperation: (op, name, args) => (ctx.confirmReplay ? ctx.confirmReplay(op, name, args) : false),
    saveOperation: (op) => ctx.saveOperation(op),
    beforeFinalize: isWriteTracked(tool.name) ? () => ctx.settleWrites?.() : undefined,
    onSuccess: (name) => {
      if (name !== 'write_shots_bulk') ctx.breaker.recordSuccess(name);
    },
    mapError: (name, args, error) => {
      const record = ctx.breaker.recordFailure(name, args, error);
      if (name === 'write_shots' && record.tripped) return new Error(writeShotsStoppedError(humanizeError(error)));
      return error;
    },
  });
  return {
    ...ledgered,
    get executionMode() {
      return ctx.execMode() === 'auto' ? 'sequential' : tool.executionMode;
    },
  } as AgentTool;
}
