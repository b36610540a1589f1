// The loop's pure rules: failure fingerprints and stop notices, the context
// prefix of a workspace message, and transcript sanitising and turn cuts.
import { describe, expect, it } from 'vitest';
import { NoProgressGuard, ToolFailureGuard, failureFingerprint, isRecoverableToolError, noProgressKey, stopNotice } from './guards';
import { SKILL_REREAD_REMINDER, withContextPrefix } from './prefix';
import { type TranscriptMessage as TranscriptEntry, sanitizeTranscript } from '../sessions/runtimeState';
import { cutBeforeTurn, deleteTurnReply as deleteReply, deleteTurns as deleteTurn } from '../sessions/turns';

describe('failure fingerprints and stop notices', () => {
  it('equal failures differ only in indexes, argument dumps and stop notes', () => {
    const a = failureFingerprint('shots.3.gridPrompt 缺失\nReceived arguments: {"a":1}');
    const b = failureFingerprint('shots.17.gridPrompt   缺失\n\n已停止本轮自动写入：…');
    expect(a).toBe('shots.*.gridPrompt 缺失');
    expect(b).toBe(a);
    const g = new ToolFailureGuard(3);
    expect(g.record('save_output', 'x 失败', false).tripped).toBe(false);
    expect(g.record('save_output', 'y 失败', false).count).toBe(1);
    g.record('save_output', 'y 失败', false);
    expect(g.record('save_output', 'y 失败', false)).toEqual({ count: 3, tripped: true });
    expect(g.record('read_file', 'ENOENT: no such file or directory (os error 2)', isRecoverableToolError('read_file', 'ENOENT: no such file or directory (os error 2)')).tripped).toBe(false);
  });

  it('a write_shots failure counts as repairable only when it asks for a skill to be read first', () => {
    expect(isRecoverableToolError('write_shots', 'validation failed: 缺字段 gridPrompt')).toBe(false);
    expect(isRecoverableToolError('write_shots', 'validation failed：必须先 read_skill 读取分镜技能')).toBe(true);
  });

  it.each([
    ['tool', 'anything', '当前文本模型没有正确调用工具\n'],
    ['write_story_plan', 'structuredClone failed: DataCloneError', '写入分集规划暂未完成\n程序在整理项目数据时遇到兼容问题。'],
    ['save_output', '流水线字段门：本阶段禁止写入 gridPrompt', '保存产物暂未完成\n当前阶段不允许写入该字段。'],
    ['save_output', 'schema validation failed', '保存产物暂未完成\n本步骤提交的内容未通过格式检查。'],
    ['save_output', 'fetch failed', '保存产物暂未完成\n服务连接暂时异常。'],
    ['save_output', '磁盘满了', '保存产物暂未完成\n本步骤遇到暂时无法自动恢复的问题。'],
  ])('%s with "%s"', (tool, error, start) => {
    expect(stopNotice(tool, error, 3).startsWith(start)).toBe(true);
  });

  it('six equal no-progress keys trip once; business blocks key on their detail lines', () => {
    const g = new NoProgressGuard(6);
    const trips = Array.from({ length: 8 }, () => g.record('list_dir#resource_not_found').tripped);
    expect(trips).toEqual([false, false, false, false, false, true, false, false]);
    expect(noProgressKey('write_assets', 'business_validation_blocked', '未通过\n资产 12 缺图')).toBe('write_assets#business_validation_blocked｜资产 ## 缺图');
  });
});

describe('the context prefix of a workspace message', () => {
  it('joins the project block, the digest and the goal, after the once-only skill reminder', () => {
    const text = withContextPrefix(
      { line: 'workspace', cwdPath: '', projectDigest: '第2集已写完', goal: '做完三集' },
      '继续',
      {
        reminder: true,
        work: { name: '雪夜', shots: 12, assets: 3, voiceProfiles: 2 },
        blocks: { lineLabel: '漫剧', lineRules: '规则一', visualEmployee: null },
      },
    );
    expect(text).toBe(
      `${SKILL_REREAD_REMINDER}\n\n【当前项目状态】\n当前已打开作品「雪夜」（漫剧，分镜 12 个 / 资产 3 个 / 声音档案 2 条）。需要落盘或读写本作品工作区文件可直接进行，无需再让用户新建项目。\n规则一\n\n` +
        '【当前项目情况（供你了解进度，不必主动复述）】\n第2集已写完\n\n【当前目标】\n做完三集\n请在规划、创作、生成、审核全流程中持续努力实现以上目标，不要偏离。\n\n继续',
    );
    expect(withContextPrefix({ line: 'workspace', cwdPath: '', projectDigest: '', goal: '' }, '你好', { reminder: false, work: null, blocks: null })).toBe('你好');
  });
});

describe('transcripts', () => {
  const user = (turn: string): TranscriptEntry => ({ role: 'user', content: [{ type: 'text', text: turn }], appTurnId: turn });
  const said = (text: string): TranscriptEntry => ({ role: 'assistant', content: [{ type: 'text', text }] });
  const calls = (...ids: string[]): TranscriptEntry => ({ role: 'assistant', content: ids.map((id) => ({ type: 'toolCall', id, name: 'x', arguments: {} })) });
  const result = (id: string): TranscriptEntry => ({ role: 'toolResult', toolCallId: id, content: [] });

  it.each([
    ['an unanswered tool step at the end is cut before it', [user('t1'), calls('a', 'b'), result('a')], 1],
    ['a complete step stays', [user('t1'), calls('a', 'b'), result('b'), result('a'), said('ok')], 5],
    ['a message inside an open step cuts before the step', [user('t1'), calls('a'), user('t2')], 1],
    ['a tool result outside a step cuts before itself', [user('t1'), said('x'), result('z'), said('y')], 2],
  ])('%s', (_name, list, kept) => {
    expect(sanitizeTranscript(list)).toHaveLength(kept);
  });

  it('cuts before a turn, deletes a turn, deletes only its reply', () => {
    const t = [user('t1'), said('a1'), user('t2'), said('a2'), user('t3'), said('a3')];
    expect(cutBeforeTurn(t, 't2')).toEqual(t.slice(0, 2));
    expect(cutBeforeTurn(t, 'gone')).toBeNull();
    expect(deleteTurn(t, 't2', 't3')).toEqual([...t.slice(0, 2), ...t.slice(4)]);
    expect(deleteReply(t, 't2', 't3')).toEqual([...t.slice(0, 3), ...t.slice(4)]);
    expect(deleteReply(t, 't3')).toEqual(t.slice(0, 5));
    expect(deleteTurn(t, 't3', 't1')).toBeNull();
  });
});
