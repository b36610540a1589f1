import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetHostPlatformForTest } from '@/host/platform';
import {
  RETRY_DELAYS_MS,
  classifyRunError,
  classifyToolFailure,
  errorText,
  fluctuationLabel,
  isAccessDenied,
  isEnvironmentFailure,
  isRecoverableFailure,
  limitToolOutput,
  mayAutoUnblock,
  onlyReadRecoveries,
  recoverableResult,
  retryDelayMs,
  type RunToolResult,
} from '.';

afterEach(() => resetHostPlatformForTest());

describe('tool failure classification on the Linux host', () => {
  beforeEach(() => resetHostPlatformForTest('linux'));

  it.each([
    // tool, error text, kind, recoverable
    ['read_file', 'No such file or directory (os error 2)', 'resource_missing', true],
    ['read_file', 'Is a directory (os error 21)', 'resource_missing', true],
    ['write_file', 'Permission denied (os error 13)', undefined, false],
    ['write_file', 'Operation not permitted (os error 1)', undefined, false],
    ['save_output', '项目保存失败：No space left on device', undefined, false],
    ['gen_asset_image', 'HTTP 401 Unauthorized', undefined, false],
    ['save_output', '还没打开工作目录，请先打开项目', 'workspace_required', true],
    ['write_shots', '【流水线·分镜规划】必须先 read_skill 读完本阶段必读文档后，才能调用 write_shots 产出。缺少：QV/x.md', 'content_mismatch', true],
    ['str_replace', 'old 文本在文件中出现 3 次，请补充上下文使其唯一', 'content_ambiguous', true],
    ['str_replace', '未找到 old 文本', 'content_mismatch', true],
    ['str_replace', 'No such file or directory (os error 2)', 'resource_missing', true],
    ['read_skill', '技能文件不存在：QV/references/x.md', 'skill_missing', true],
    ['read_skill', '技能文件为空：QV/references/x.md', 'resource_empty', true],
    ['read_skill', '非法 QV 虚拟路径：QV/../x.md', 'content_mismatch', true],
    ['write_file', '非法路径（绝对/盘符/父目录段）: /etc/passwd', 'content_mismatch', true],
    ['open_project', '项目目录不存在', 'resource_missing', true],
    ['gen_shot_grid', '缺少首帧提示词，请先写 gridPrompt', 'content_mismatch', true],
    ['gen_shot_grid', '未找到资产：@林夕', 'resource_missing', true],
    ['gen_shot_video', '至少需要 2 张参考图', 'content_mismatch', true],
    ['gen_asset_image', '父资产「林夕」不存在', 'resource_missing', true],
    ['write_assets', '资产写入被阻止：imagePrompt 不能为空', 'validation_blocked', true],
    ['export_jianying', '没有可导出的镜头', 'resource_empty', true],
    ['read_source_chunks', '原文块不存在：c9', 'resource_missing', true],
    ['get_source_manifest', '原文为空', 'resource_empty', true],
    ['ask_user', '问题为空', 'content_mismatch', true],
    ['list_dir', '目录为空但路径有效', undefined, true],
    ['update_shot', 'validation failed: patch.duration', undefined, true],
    ['write_file', 'disk quota exceeded', undefined, false],
  ])('%s: %s', (tool, text, kind, recoverable) => {
    expect(classifyToolFailure(tool, new Error(text))).toBe(kind);
    expect(isRecoverableFailure(tool, text)).toBe(recoverable);
  });

  it('reads Linux access numbers as access denied, and only those', () => {
    expect(isAccessDenied('Operation not permitted (os error 1)')).toBe(true);
    expect(isAccessDenied('Permission denied (os error 13)')).toBe(true);
    expect(isAccessDenied('File exists (os error 17)')).toBe(false);
    expect(isEnvironmentFailure('File exists (os error 17)')).toBe(false);
    expect(isEnvironmentFailure('Is a directory (os error 21)')).toBe(false);
  });
});

describe('tool failure classification with the Windows numbers', () => {
  it('takes "os error 21" as a device that is not ready', () => {
    resetHostPlatformForTest('windows');
    expect(isEnvironmentFailure('设备未就绪。 (os error 21)')).toBe(true);
    expect(classifyToolFailure('read_file', 'Is a directory (os error 21)')).toBeUndefined();
    expect(isAccessDenied('Operation not permitted (os error 1)')).toBe(false);
    expect(isAccessDenied('拒绝访问。 (os error 5)')).toBe(true);
  });
});

describe('run errors and retries', () => {
  it.each([
    ['401', 'config'],
    ['Request failed with status 401 for https://api.example.test', 'fatal'],
    ['Invalid API key provided', 'config'],
    ['HTTP 503 Service Unavailable', 'transient'],
    ['HTTP 520', 'fatal'],
    ['maximum context length exceeded; request timed out', 'fatal'],
    ['Request was aborted', 'aborted'],
    ['socket hang up', 'transient'],
    ['写入被硬闸门拦截', 'business'],
    ['something odd', 'fatal'],
  ])('%s is %s', (text, cls) => {
    expect(classifyRunError(text)).toBe(cls);
  });

  it.each([
    ['HTTP 503 Service Unavailable', '站点服务波动（HTTP 503）'],
    ['HTTP 520', '站点服务波动（HTTP 520）'],
    ['429 no available channels', '站点无可用渠道（HTTP 429）'],
    ['无可用渠道', '站点无可用渠道'],
    ['connect ETIMEDOUT 10.0.0.1:443', '请求超时'],
    ['TypeError: fetch failed', '网络连接波动'],
    ['socket hang up', '网络 / 服务波动'],
  ])('labels %s', (text, label) => {
    expect(fluctuationLabel(text)).toBe(label);
  });

  it('retries ten times on the schedule', () => {
    expect(RETRY_DELAYS_MS).toEqual([3000, 6000, 12000, 20000, 30000, 35000, 45000, 50000, 55000, 60000]);
    expect(retryDelayMs(1)).toBe(3000);
    expect(retryDelayMs(10)).toBe(60000);
    expect(retryDelayMs(11)).toBeUndefined();
  });

  it('unblocks a stage only for recoverable read failures, at most twice', () => {
    const read: RunToolResult = { tool: 'read_file', ok: false, recoverable: true };
    const ok: RunToolResult = { tool: 'write_shots', ok: true };
    expect(onlyReadRecoveries([ok])).toBe(false);
    expect(onlyReadRecoveries([read, ok])).toBe(true);
    expect(onlyReadRecoveries([{ ...read, recoverable: false }])).toBe(false);
    expect(onlyReadRecoveries([read, { tool: 'write_shots', ok: true, recovery: { status: 'validation_blocked' } }])).toBe(false);
    expect(mayAutoUnblock([read], 1)).toBe(true);
    expect(mayAutoUnblock([read], 2)).toBe(false);
  });
});

describe('error texts and results', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['plain', 'plain'],
    [{ error: 'from error field' }, 'from error field'],
    [{ message: '  ', reason: 'why' }, 'why'],
    [{ code: 7 }, '{"code":7}'],
    [null, '未知错误'],
    [undefined, '未知错误'],
    [42, '42'],
  ])('errorText(%o)', (value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it('cuts long tool output and notes the full length', () => {
    const text = 'a'.repeat(12_001);
    expect(limitToolOutput(text)).toBe('a'.repeat(12_000) + '\n…[内容过长，已截断，共 12001 字符]');
    expect(limitToolOutput('short')).toBe('short');
  });

  it('builds recoverable results that never advance the pipeline', () => {
    const r = recoverableResult('缺少文件', 'resource_missing', 'missing', '先 list_dir', { path: 'a.md', advancePipeline: true });
    expect(r).toEqual({
      content: [{ type: 'text', text: '缺少文件' }],
      details: { path: 'a.md', status: 'resource_missing', reason: 'missing', nextAction: '先 list_dir', advancePipeline: false },
    });
  });
});
