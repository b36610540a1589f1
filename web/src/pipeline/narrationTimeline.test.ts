import { describe, expect, it } from 'vitest';
import type { Shot } from '@/records/projectRecord';
import { validateNarrationShots } from './narrationTimeline';

describe('timeline check', () => {
  const shot = (index: number, start: number, end: number, target = end - start) =>
    ({ id: `s${index}`, index, narration: { cueIds: [], voiceText: '', timelineStartMs: start, timelineEndMs: end, targetDurationMs: target } }) as unknown as Shot;

  it.each([
    ['no shots', [], undefined, ['解说项目没有任何镜头']],
    ['a shot without window', [shot(1, 0, 5000), { id: 'x', index: 2 } as Shot], undefined, ['镜 2 缺少解说时间窗元数据']],
    ['late first start and a gap', [shot(1, 100, 5000), shot(2, 6000, 9000)], undefined, ['第一镜起点不是 0（实际 100ms）', '镜 2 起点 6000ms 与上一镜结束 5000ms 不连续']],
    ['empty window and wrong target', [shot(1, 0, 5000, 4000), shot(2, 5000, 5000)], undefined, ['镜 1 占位时长 4000ms 与时间窗不一致', '镜 2 时间窗非法：5000 → 5000']],
    ['short of the subtitles', [shot(1, 0, 5000)], 6000, ['镜头总时长 5000ms 小于字幕总长 6000ms']],
    ['a slot beyond the subtitles', [shot(1, 0, 5000), shot(2, 5000, 10_000)], 5000, ['镜头总时长 10000ms 超出字幕总长 5000ms 超过一槽（5000ms）']],
    ['shots out of order are checked by index', [shot(2, 5000, 8000), shot(1, 0, 5000)], 7000, []],
  ])('%s', (_n, shots, total, problems) => {
    expect(validateNarrationShots(shots as Shot[], total)).toEqual(problems);
  });
});
