// Parsing with one repair attempt: when a text holds no known structure, the
// active text model rewrites it into the output-format contract and the
// result is parsed again. The model call arrives through a small seam.
import { humanizeError } from '@/shell/humanizeError';
import { OUTPUT_CONTRACT } from './contract';
import { parseStoryboardText, type ParsedStoryboard } from './storyboard';

export interface CompleteTextRequest {
  system: string;
  prompt: string;
  signal: AbortSignal;
}

/** Asks the active text model for one completion; rejects on failure. */
export type CompleteText = (request: CompleteTextRequest) => Promise<string>;

let completeText: CompleteText | null = null;

/** Installs the model call (the agent layer does this at start). */
export function setCompleteText(fn: CompleteText | null): void {
  completeText = fn;
}

export const RECOVERY_PROGRESS = '原文未命中结构，调用模型按《输出契约》重格式化后重试…';
export const RECOVERY_SYSTEM =
  '你是严格的格式化器。只按用户给的《输出格式契约》把内容重排为规范纯文本，不增删信息、不解释、不加代码围栏，直接输出格式化结果。';
export const RECOVERY_STILL_EMPTY = '模型已重排文本，但仍未解析出分镜/资产（原文可能缺少关键信息）';
const NO_MODEL = '未配置文本模型，请到「API 设置」选择文本模型';
const MAX_SENT = 12_000;

export interface RecoveryOptions {
  allowLLM?: boolean;
  timeoutMs?: number;
  onProgress?: (text: string) => void;
}

export interface RecoveryResult {
  result: ParsedStoryboard;
  recovered: boolean;
  ok: boolean;
  raw?: string;
  error?: string;
}

const found = (p: ParsedStoryboard): boolean => p.shots.length + p.assets.length + p.voiceProfiles.length > 0;

export async function parseWithRecovery(text: string, options: RecoveryOptions = {}): Promise<RecoveryResult> {
  const { allowLLM = true, timeoutMs = 60_000, onProgress } = options;
  const first = parseStoryboardText(typeof text === 'string' ? text : '', 'all');
  if (typeof text !== 'string' || text.trim() === '') return { result: first, recovered: false, ok: false };
  if (found(first)) return { result: first, recovered: false, ok: true };
  if (!allowLLM) return { result: first, recovered: false, ok: false };

  try {
    onProgress?.(RECOVERY_PROGRESS);
  } catch {
    // a failing progress callback must not stop the repair
  }
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    if (!completeText) throw new Error(NO_MODEL);
    const call = completeText({
      system: RECOVERY_SYSTEM,
      prompt: `《输出格式契约》${OUTPUT_CONTRACT}【待格式化内容】${Array.from(text).slice(0, MAX_SENT).join('')}`,
      signal: controller.signal,
    });
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        // The time-out settles the race first; the abort only frees the request.
        reject(new Error(`AI 修复超时（模型 ${Math.round(timeoutMs / 1000)} 秒内无响应，请检查「API 设置」里的文本模型）`));
        controller.abort();
      }, timeoutMs);
    });
    const raw = await Promise.race([call, timeout]);
    const again = parseStoryboardText(String(raw ?? ''), 'all');
    if (found(again)) return { result: again, recovered: true, ok: true, raw: String(raw) };
    return { result: again, recovered: true, ok: false, raw: String(raw), error: RECOVERY_STILL_EMPTY };
  } catch (e) {
    return { result: first, recovered: false, ok: false, error: humanizeError(e) };
  } finally {
    if (timer !== undefined) clearTimeout(timer);
  }
}
