// The guards that stop a runaway run: the same tool failing the same way
// three times, and a tool answering the same "no progress" reason six times.
// Each trips at most once per run; a run's start resets them.
import { isRecoverableFailure } from '@/pipeline/failures';
import { toolDisplayName } from '../tools/displayNames';

const READ_SKILL_FIRST = /必须先\s*read_skill|先\s*(?:用\s*)?read_skill|缺少[\s\S]*(?:必读文档|技能文档)/i;

/** The part of an error text that identifies the failure (argument dumps and stop notes cut, indexes blanked). */
export function failureFingerprint(text: string): string {
  let t = String(text ?? '');
  const received = t.search(/^Received arguments/m);
  if (received >= 0) t = t.slice(0, received);
  const stopped = t.indexOf('已停止本轮自动写入');
  if (stopped >= 0) t = t.slice(0, stopped);
  return t
    .trim()
    .replace(/\b(shots|assets|profiles|voiceProfiles|items|pages)\.\d+/g, '$1.*')
    .replace(/\s+/g, ' ');
}

/** Whether a failed call is one the model can repair (it then never trips the failure guard). */
export function isRecoverableToolError(tool: string, text: string): boolean {
  if (!isRecoverableFailure(tool, text)) return false;
  // A malformed storyboard write only counts as repairable when it asks for a skill to be read first.
  return tool !== 'write_shots' || READ_SKILL_FIRST.test(text);
}

export class ToolFailureGuard {
  private readonly counts = new Map<string, { fingerprint: string; count: number }>();
  constructor(public threshold = 3) {}

  /** Counts a failure; answers the count and whether this failure trips the guard. */
  record(tool: string, text: string, recoverable: boolean): { count: number; tripped: boolean } {
    const fingerprint = failureFingerprint(text);
    const prev = this.counts.get(tool);
    const n = prev && prev.fingerprint === fingerprint ? prev.count + 1 : 1;
    this.counts.set(tool, { fingerprint, count: n });
    return { count: n, tripped: !recoverable && n >= this.threshold };
  }

  clear(tool: string): void {
    this.counts.delete(tool);
  }

  reset(): void {
    this.counts.clear();
  }
}

export class NoProgressGuard {
  private key = '';
  private count = 0;
  private fired = false;
  constructor(public threshold = 6) {}

  record(key: string): { count: number; tripped: boolean } {
    this.count = key === this.key ? this.count + 1 : 1;
    this.key = key;
    const tripped = !this.fired && this.count >= this.threshold;
    if (tripped) this.fired = true;
    return { count: this.count, tripped };
  }

  reset(): void {
    this.key = '';
    this.count = 0;
    this.fired = false;
  }
}

/** The no-progress key of a successful call whose details carry a reason. */
export function noProgressKey(tool: string, reason: string, resultText: string): string {
  if (reason !== 'business_validation_blocked') return `${tool}#${reason}`;
  const detail = resultText
    .split('\n')
    .slice(1)
    .join('\n')
    .replace(/\d/g, '#');
  return `${tool}#${reason}｜${detail}`.slice(0, 160);
}

export function noProgressNotice(tool: string, count: number, reason: string): string {
  return (
    `已中止本轮：「${tool}」连续 ${count} 次返回同一种情况（${reason}），没有任何进展。\n` +
    '继续重试只会重复消耗算力。请检查：路径/参数是否正确、当前阶段是否允许这个操作、所需前置产物是否已存在；确认后点「继续」重跑。'
  );
}

const RELAY_NAMES = ['tool', 'function', 'functioncall', 'function_call'];
const TOOL_NOT_FOUND = /tool\s+["'`]?tool["'`]?\s+(?:was\s+)?not\s+found|tool\s+not\s+found:\s*["'`]?tool\b/i;

function causeSentence(text: string): string {
  const t = text;
  const lower = t.toLowerCase();
  if (/structuredclone|dataclone|could not be cloned/i.test(t)) return '程序在整理项目数据时遇到兼容问题。';
  if (/流水线字段门|本阶段禁止写入|本阶段只能写/.test(t)) return '当前阶段不允许写入该字段。';
  if (lower.includes('validation failed') || lower.includes('schema') || /参数|字段|格式/.test(t)) return '本步骤提交的内容未通过格式检查。';
  if (/timeout|timed out|network|fetch failed|connection/.test(lower)) return '服务连接暂时异常。';
  if (/\btool\b[^\n]*\bnot found\b/i.test(t) || /没有名为\s*["'`「]?(?:tool|function)/i.test(t)) {
    return '当前文本模型没有发出正确的工具名。部分 Gemini 中转会把调用发成「tool」。';
  }
  return '本步骤遇到暂时无法自动恢复的问题。';
}

/** The error message shown when a guard stops the run after `count` attempts of one tool. */
export function stopNotice(tool: string, errorText: string, count: number, cause?: string): string {
  if (RELAY_NAMES.includes(tool.trim().toLowerCase()) || TOOL_NOT_FOUND.test(errorText)) {
    return (
      '当前文本模型没有正确调用工具\n' +
      `部分 Gemini 第三方中转会把工具名发成「tool」，而不是 write_story_plan 等真实名称。连续尝试 ${count} 次仍未成功，系统已暂停本轮自动执行，避免重复操作。\n` +
      '已完成的内容和任务进度均已保存。请重新运行当前阶段；若仍出现，请改用支持标准函数调用的文本模型。'
    );
  }
  const label = toolDisplayName(tool);
  return (
    `${label}暂未完成\n` +
    `${cause ?? causeSentence(errorText)}连续尝试 ${count} 次仍未成功，系统已暂停本轮自动执行，避免重复操作。\n` +
    `已完成的内容和任务进度均已保存。请重新运行当前阶段；若仍出现，可在反馈中说明“${label}”。`
  );
}
