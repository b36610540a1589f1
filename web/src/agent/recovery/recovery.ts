// Tool failure recovery: a thrown error that the model can repair by itself
// comes back as a successful recovery result telling it what to do next;
// failures that need a person stay errors. The classification is the
// pipeline's failure vocabulary; this module only words the results.
import { type FailureKind, classifyToolFailure, errorText, recoverableResult } from '@/pipeline/failures';
import type { AgentTool, ToolParams } from '@/pipeline/toolContract';

interface Wording {
  reason: string;
  nextAction: string;
  text(name: string, message: string, firstLine: string): string;
}

const withCause = (head: string, firstLine: string): string => (firstLine ? `${head}\n原因：${firstLine}` : head);

const WORDING: Partial<Record<FailureKind, Wording>> = {
  workspace_required: {
    reason: 'workspace_not_selected',
    nextAction: '先分析用户意图并读取内置技能；需要落盘时打开文件夹或项目后重试',
    text: (name) =>
      `当前还没有可用工作区，工具「${name}」暂不能继续。这不是故障；可以先在对话中分析、读取技能或起草，保存 / 修改用户文件时再打开工作目录或项目。`,
  },
  resource_missing: {
    reason: 'resource_not_found',
    nextAction: '先列目录或检索真实路径；确认不存在时创建内容或切换合适技能',
    text: (_n, _m, first) => `目标资源暂未找到（${first}）。这不是故障：先检查真实目录、旧路径和现有清单，或改用创建 / 补写路径。`,
  },
  resource_empty: {
    reason: 'resource_empty',
    nextAction: '检查其他来源；没有可读原文时读取编辑部技能并开始创作',
    text: () => '目标资源存在但内容为空。这不是读取故障：可以补写内容、换读其他来源，或转入创作技能从零起草。',
  },
  content_ambiguous: {
    reason: 'content_not_unique',
    nextAction: '重新读取最新内容并补足唯一上下文',
    text: (_n, _m, first) => withCause('目标内容存在但匹配不唯一，未做修改。这不是故障：补充上下文后再继续。', first),
  },
  content_mismatch: {
    reason: 'content_not_ready',
    nextAction: '先读取真实内容并修正参数，再继续当前任务',
    text: (_n, _m, first) => withCause('当前输入与真实内容尚未对齐，未执行破坏性修改。这不是故障：先复核内容或补齐参数。', first),
  },
  skill_missing: {
    reason: 'skill_not_found',
    nextAction: '先列出可用技能，按用户意图重新路由并读取匹配技能',
    text: () => '指定技能路径暂未找到。这不是故障：技能库可能使用了另一条目录或名称。',
  },
  validation_blocked: {
    reason: 'business_validation_blocked',
    nextAction: '读取工具返回的字段明细，修正输入或产物后重试当前步骤',
    text: (_n, message) => `当前产物或输入未通过业务校验。这不是系统故障：先按明细补齐或修正，未改动的内容保持不变。\n${message}`,
  },
};

/** The recovery result of a failure, or none when it must stay an error. */
export function recoveryResultFor(toolName: string, error: unknown) {
  const kind = classifyToolFailure(toolName, error);
  const wording = kind ? WORDING[kind] : undefined;
  if (!kind || !wording) return undefined;
  const message = errorText(error).trim().slice(0, 4000);
  const firstLine = (message.split('\n')[0] ?? '').slice(0, 160);
  return recoverableResult(wording.text(toolName, message, firstLine), kind, wording.reason, wording.nextAction, { tool: toolName });
}

/** The same tool whose repairable failures come back as recovery results. */
export function withRecovery(tool: AgentTool): AgentTool {
  return {
    ...tool,
    async execute(toolCallId: string, args: ToolParams, signal?: AbortSignal, onUpdate?) {
      try {
        return await tool.execute(toolCallId, args, signal, onUpdate);
      } catch (e) {
        const recovered = recoveryResultFor(tool.name, e);
        if (!recovered) throw e;
        return recovered;
      }
    },
  };
}
