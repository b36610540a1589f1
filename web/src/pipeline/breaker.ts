// Stops an agent run that keeps repeating the same failing storyboard write:
// identical `write_shots` failures (same argument structure, same kind of
// error) trip after 3 in a row, identical `write_shots_bulk` parse failures
// after 5. One breaker per chat session; a success of the tool or a reset at
// the start of a run clears its count.
import { errorText } from '@/host';

/** The reason `write_shots_bulk` reports when the template output did not parse. */
export const BUNDLE_PARSE_FAILED_REASON = 'storyboard_bundle_parse_failed';

/** Appended, after a blank line, to the error the model sees when `write_shots` trips. */
export const WRITE_SHOTS_STOPPED_TEXT =
  '已停止本轮自动写入：write_shots 连续 3 次出现相同参数结构与错误类型。请检查工具卡中的写入结果；若要替换整集，请提交完整清单，或改用 merge=true 逐镜更新。';

/** The cause shown when `write_shots_bulk` trips. */
export const BULK_STOPPED_TEXT = '整份分镜解析失败：连续多次用错分隔符或字段映射，已暂停本轮自动执行。';

export interface FailureRecord {
  count: number;
  tripped: boolean;
  signature: string;
}

const NOT_COUNTED: FailureRecord = Object.freeze({ count: 0, tripped: false, signature: '' });

function firstCodePoints(text: string, n: number): string {
  return Array.from(text).slice(0, n).join('');
}

/** A text equal for values of the same structure, whatever the values. */
export function argumentShape(value: unknown): string {
  if (Array.isArray(value)) {
    const shapes = [...new Set(value.map(argumentShape))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    return 'array(' + value.length + ')[' + shapes.join('|') + ']';
  }
  if (value === null) return 'null';
  if (typeof value === 'object') {
    const o = value as Record<string, unknown>;
    const keys = Object.keys(o).sort((a, b) => a.localeCompare(b));
    return '{' + keys.map((k) => k + ':' + argumentShape(o[k])).join(',') + '}';
  }
  return typeof value;
}

const REPLACEMENT_SHRINK = /现有\s*\d+\s*镜[\s\S]*收到\s*\d+\s*镜/;
const MISSING_GRID_PROMPT = /缺\s*gridPrompt/;
const FIRST_FRAME = /GROK\s*首帧产线/;
const GRID = /GROK\s*宫格产线/;
const READING_GATE = /必须先\s*read_skill|缺少[\s\S]*(?:必读文档|技能文档)/i;

/** The kind of a `write_shots` error; unknown errors by their first line with numbers blanked. */
export function writeShotsErrorKind(error: unknown): string {
  const message = errorText(error, { messageField: true });
  if (message.includes('整集替换被阻止') || REPLACEMENT_SHRINK.test(message)) return 'replacement_shrink';
  if (MISSING_GRID_PROMPT.test(message) || message.includes('图片提示词必须')) return 'missing_grid_prompt';
  if (FIRST_FRAME.test(message)) return 'first_frame_validation';
  if (GRID.test(message)) return 'grid_validation';
  const first = message.split(/\r?\n/)[0] || 'unknown_error';
  return firstCodePoints(first.replace(/\d+/g, '#'), 160);
}

export class ToolFailureBreaker {
  lastSignature = '';
  consecutiveCount = 0;
  stopped = false;
  bulkLastSignature = '';
  bulkConsecutiveCount = 0;
  bulkStopped = false;

  constructor(
    public threshold = 3,
    public bulkThreshold = 5,
  ) {}

  /** Counts a failed call; only the two storyboard writes are counted. */
  recordFailure(toolName: string, args: unknown, error: unknown): FailureRecord {
    const message = errorText(error, { messageField: true });
    if (toolName === 'write_shots') {
      // The stage's reading gate refused the call: not a malformed write.
      if (READING_GATE.test(message)) {
        this.resetRun();
        return { ...NOT_COUNTED };
      }
      const signature = toolName + '|' + argumentShape(args) + '|' + writeShotsErrorKind(error);
      this.consecutiveCount = signature === this.lastSignature ? this.consecutiveCount + 1 : 1;
      this.lastSignature = signature;
      this.stopped = this.consecutiveCount >= this.threshold;
      return { count: this.consecutiveCount, tripped: this.stopped, signature };
    }
    if (toolName === 'write_shots_bulk') {
      const signature = toolName + '|' + firstCodePoints(message, 64);
      this.bulkConsecutiveCount = signature === this.bulkLastSignature ? this.bulkConsecutiveCount + 1 : 1;
      this.bulkLastSignature = signature;
      this.bulkStopped = this.bulkConsecutiveCount >= this.bulkThreshold;
      return { count: this.bulkConsecutiveCount, tripped: this.bulkStopped, signature };
    }
    return { ...NOT_COUNTED };
  }

  recordSuccess(toolName: string): void {
    if (toolName === 'write_shots') this.resetRun();
    else if (toolName === 'write_shots_bulk') this.resetBulkRun();
  }

  resetRun(): void {
    this.lastSignature = '';
    this.consecutiveCount = 0;
    this.stopped = false;
  }

  resetBulkRun(): void {
    this.bulkLastSignature = '';
    this.bulkConsecutiveCount = 0;
    this.bulkStopped = false;
  }

  isWriteShotsStopped(): boolean {
    return this.stopped;
  }
}

/** True only for a failed `write_shots` call while its run is stopped. */
export function writeShotsStopped(toolName: string, isError: boolean, breaker: ToolFailureBreaker | null | undefined): boolean {
  return toolName === 'write_shots' && isError && !!breaker?.isWriteShotsStopped();
}

/** The error text passed on to the model when `write_shots` tripped. */
export function writeShotsStoppedError(errorText: string): string {
  return errorText + '\n\n' + WRITE_SHOTS_STOPPED_TEXT;
}
