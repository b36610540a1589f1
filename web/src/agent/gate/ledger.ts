// The operation ledger: every execution of a tool is recorded before and
// after it runs, keyed by conversation and tool call, so a replayed call
// answers its stored result instead of running twice and an interrupted
// side effect is never repeated silently.
import { errorText } from '@/pipeline/failures';
import type { AgentTool, AgentToolResult, ToolDetails, ToolParams } from '@/pipeline/toolContract';
import { sha256Hex } from '@/shell/text/sha256';

export type OperationStatus = 'started' | 'finished' | 'failed' | 'interrupted';

export interface ToolOperation {
  executionId: string;
  toolCallId: string;
  toolName: string;
  inputHash: string;
  status: OperationStatus | string;
  retrySafe: boolean;
  attempts: number;
  startedAt: number;
  finishedAt?: number;
  resultPending?: boolean;
  result?: AgentToolResult<ToolDetails>;
  error?: string;
}

/** Arguments in a stable form: sorted keys, unrepresentable values dropped or nulled. */
export function canonicalArgs(value: unknown): unknown {
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'bigint') throw new Error('工具参数不能包含 bigint');
  if (value === undefined || typeof value === 'function' || typeof value === 'symbol') return null;
  if (Array.isArray(value)) return value.map((v) => canonicalArgs(v));
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value as object).sort()) {
    const v = (value as Record<string, unknown>)[key];
    if (v === undefined || typeof v === 'function' || typeof v === 'symbol') continue;
    out[key] = canonicalArgs(v);
  }
  return out;
}

export function inputHash(toolName: string, args: unknown): string {
  const text = JSON.stringify({ toolName, args: canonicalArgs(args) });
  return sha256Hex(text);
}

export interface LedgerOptions {
  sessionId: string | (() => string);
  retrySafe?: boolean;
  getOperation(executionId: string): Promise<ToolOperation | undefined> | ToolOperation | undefined;
  findInterruptedOperation?(toolName: string, inputHash: string): Promise<ToolOperation | undefined> | ToolOperation | undefined;
  confirmInterruptedOperation?(record: ToolOperation, toolName: string, args: unknown): Promise<boolean> | boolean;
  saveOperation(record: ToolOperation): Promise<void> | void;
  beforeFinalize?(): Promise<void> | void;
  onSuccess?(toolName: string): void;
  mapError?(toolName: string, args: unknown, error: unknown): unknown;
  now?(): number;
}

const copy = <T>(v: T): T => structuredClone(v);

/** The tool with the same name, schema and mode whose executions go through the ledger. */
export function withLedger(tool: AgentTool, options: LedgerOptions): AgentTool {
  const now = options.now ?? Date.now;
  const name = tool.name;
  return {
    ...tool,
    async execute(toolCallId: string, args: ToolParams, signal?: AbortSignal, onUpdate?) {
      const sessionId = typeof options.sessionId === 'function' ? options.sessionId() : options.sessionId;
      if (!sessionId || !toolCallId) throw new Error('工具执行 ID 缺少 sessionId 或 toolCallId');
      let executionId = `${sessionId}:${toolCallId}`;
      const hash = inputHash(name, args);
      let record = await options.getOperation(executionId);
      if (record && (record.toolName !== name || (record.toolCallId && record.toolCallId !== toolCallId) || (record.inputHash && record.inputHash !== hash))) {
        throw new Error(`工具执行 ID 冲突：${executionId} 对应的工具或参数不一致，已拒绝执行。`);
      }
      let resumed = false;
      if (!record && options.findInterruptedOperation) {
        record = await options.findInterruptedOperation(name, hash);
        if (record) {
          executionId = record.executionId;
          resumed = true;
        }
      }
      if (record) {
        switch (record.status) {
          case 'finished':
            if (!record.result) throw new Error(`工具「${name}」已有完成记录但缺少结果，需人工核对，禁止自动重放。`);
            if (resumed) await options.saveOperation({ ...record, toolCallId });
            return copy(record.result);
          case 'failed':
            throw new Error(record.error || `工具「${name}」此前执行失败，禁止用同一执行 ID 重放。`);
          case 'started':
            throw new Error(`工具「${name}」已有正在执行记录，禁止用同一执行 ID 并发或重复运行。`);
          case 'interrupted':
            if (!(record.retrySafe && options.retrySafe)) {
              if (!options.confirmInterruptedOperation) {
                throw new Error(`工具「${name}」上次执行被中断且可能已产生副作用，无法自动重放；请先人工核对产物。`);
              }
              if (!(await options.confirmInterruptedOperation(record, name, args))) {
                throw new Error(`工具「${name}」的中断恢复未获人工确认，已阻止重放。`);
              }
            }
            break;
          default:
            throw new Error(`工具「${name}」存在无法识别的历史执行状态，已阻止重放。`);
        }
      }
      if (signal?.aborted) throw new Error(`工具「${name}」执行已中止，未开始重放。`);
      const started: ToolOperation = {
        executionId,
        toolCallId,
        toolName: name,
        inputHash: hash,
        status: 'started',
        retrySafe: options.retrySafe === true,
        attempts: (record?.attempts ?? 0) + 1,
        startedAt: now(),
      };
      await options.saveOperation(started);
      let succeeded = false;
      try {
        const result = await tool.execute(toolCallId, args, signal, onUpdate);
        succeeded = true;
        await options.beforeFinalize?.();
        await options.saveOperation({ ...started, status: 'finished', finishedAt: now(), resultPending: true, result: copy(result) });
        options.onSuccess?.(name);
        return result;
      } catch (e) {
        const mapped = options.mapError ? options.mapError(name, args, e) : e;
        const status: OperationStatus = signal?.aborted || succeeded ? 'interrupted' : 'failed';
        try {
          await options.saveOperation({ ...started, status, finishedAt: now(), error: errorText(e) });
        } catch {
          // the original failure is what the caller needs to see
        }
        throw mapped;
      }
    },
  };
}
