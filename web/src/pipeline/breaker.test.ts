import { describe, expect, it } from 'vitest';
import {
  BUNDLE_PARSE_FAILED_REASON,
  ToolFailureBreaker,
  argumentShape,
  writeShotsErrorKind,
  writeShotsStopped,
  writeShotsStoppedError,
} from '.';

const shots = (n: number, title: string) => ({
  episodeId: 'e1',
  shots: Array.from({ length: n }, (_, i) => ({ index: i + 1, content: `${title}-${i}`, refIds: ['a'] })),
});

describe('shot-write failure breaker', () => {
  it('trips on the third same-shape write_shots failure whatever the values', () => {
    const b = new ToolFailureBreaker();
    expect(b.threshold).toBe(3);
    expect(b.bulkThreshold).toBe(5);
    const first = b.recordFailure('write_shots', shots(2, '雨夜'), new Error('第 3 镜缺 gridPrompt'));
    const second = b.recordFailure('write_shots', shots(2, '清晨'), new Error('第 5 镜缺 gridPrompt'));
    expect([first.count, second.count, second.tripped]).toEqual([1, 2, false]);
    expect(writeShotsStopped('write_shots', true, b)).toBe(false);
    const third = b.recordFailure('write_shots', shots(2, '黄昏'), '第 9 镜缺gridPrompt');
    expect(third).toEqual({
      count: 3,
      tripped: true,
      signature: 'write_shots|{episodeId:string,shots:array(2)[{content:string,index:number,refIds:array(1)[string]}]}|missing_grid_prompt',
    });
    expect(writeShotsStopped('write_shots', true, b)).toBe(true);
    expect(writeShotsStopped('write_shots', false, b)).toBe(false);
    expect(writeShotsStopped('update_shot', true, b)).toBe(false);
  });

  it('restarts the count on another structure or error kind, and clears it on success or reset', () => {
    const b = new ToolFailureBreaker();
    b.recordFailure('write_shots', shots(2, 'a'), 'x');
    b.recordFailure('write_shots', shots(3, 'a'), 'x');
    expect(b.consecutiveCount).toBe(1);
    b.recordFailure('write_shots', shots(3, 'a'), '整集替换被阻止');
    expect(b.consecutiveCount).toBe(1);
    b.recordFailure('write_shots', shots(3, 'a'), '现有 12 镜，收到 3 镜');
    expect(b.consecutiveCount).toBe(2);
    b.recordSuccess('update_shot');
    expect(b.consecutiveCount).toBe(2);
    b.recordSuccess('write_shots');
    expect([b.consecutiveCount, b.lastSignature, b.stopped]).toEqual([0, '', false]);
  });

  it('never counts a reading-gate refusal and clears an earlier count', () => {
    const b = new ToolFailureBreaker();
    b.recordFailure('write_shots', shots(1, 'a'), 'bad');
    b.recordFailure('write_shots', shots(1, 'a'), 'bad');
    const gate = b.recordFailure(
      'write_shots',
      shots(1, 'a'),
      new Error('【流水线·分镜规划】必须先 READ_SKILL 读完本阶段必读文档后，才能调用 write_shots 产出。缺少：QV/x.md'),
    );
    expect(gate).toEqual({ count: 0, tripped: false, signature: '' });
    expect(b.recordFailure('write_shots', shots(1, 'a'), 'bad').count).toBe(1);
    expect(b.recordFailure('write_shots', shots(1, 'a'), '缺少 技能文档').count).toBe(0);
  });

  it('trips the bulk run on the fifth identical parse failure; a clean result clears it', () => {
    const b = new ToolFailureBreaker();
    for (let i = 0; i < 4; i++) b.recordFailure('write_shots_bulk', { text: `t${i}` }, new Error(BUNDLE_PARSE_FAILED_REASON));
    b.recordSuccess('write_shots_bulk');
    expect(b.bulkConsecutiveCount).toBe(0);
    let last = b.recordFailure('write_shots_bulk', {}, BUNDLE_PARSE_FAILED_REASON);
    for (let i = 0; i < 4; i++) last = b.recordFailure('write_shots_bulk', {}, BUNDLE_PARSE_FAILED_REASON);
    expect(last).toEqual({ count: 5, tripped: true, signature: 'write_shots_bulk|storyboard_bundle_parse_failed' });
    expect(b.stopped).toBe(false);
    expect(b.recordFailure('read_file', {}, 'x')).toEqual({ count: 0, tripped: false, signature: '' });
  });

  it('gives one error kind for first lines that differ only in numbers', () => {
    expect(writeShotsErrorKind(new Error('第 3 镜 duration 无效\n详情…'))).toBe(writeShotsErrorKind('第 15 镜 duration 无效'));
    expect(writeShotsErrorKind('第 3 镜 duration 无效')).toBe('第 # 镜 duration 无效');
    expect(writeShotsErrorKind('GROK 首帧产线：缺少首帧')).toBe('first_frame_validation');
    expect(writeShotsErrorKind('GROK宫格产线不通过')).toBe('grid_validation');
    expect(writeShotsErrorKind('图片提示词必须非空')).toBe('missing_grid_prompt');
    expect(writeShotsErrorKind('')).toBe('unknown_error');
    expect(Array.from(writeShotsErrorKind('长'.repeat(300)))).toHaveLength(160);
  });

  it('describes structures, not values', () => {
    expect(argumentShape([1, 'a', 2, null])).toBe('array(4)[null|number|string]');
    expect(argumentShape({ b: 1, a: [true] })).toBe('{a:array(1)[boolean],b:number}');
    expect(argumentShape(undefined)).toBe('undefined');
    expect(writeShotsStoppedError('写入失败')).toBe(
      '写入失败\n\n已停止本轮自动写入：write_shots 连续 3 次出现相同参数结构与错误类型。请检查工具卡中的写入结果；若要替换整集，请提交完整清单，或改用 merge=true 逐镜更新。',
    );
  });
});
