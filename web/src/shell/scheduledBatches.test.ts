import { describe, expect, it } from 'vitest';
import { normalizeScheduledBatches } from './scheduledBatches';

describe('normalizeScheduledBatches', () => {
  it('writes a valid record in its fixed shape', () => {
    expect(
      normalizeScheduledBatches([
        {
          id: ' svb_1 ', runAt: 1700000000000.6, projectId: ' p1 ', projectName: '第一部', episodeIds: [' e1', 'e1', '', 7, 'e2'],
          scope: 'ALL', enabled: 'true', createdAt: 'x', lastStatus: 'done', lastRunAt: 1700000001000.4, lastMessage: `  ${'长'.repeat(600)}  `, junk: 1,
        },
      ]),
    ).toEqual([
      {
        id: 'svb_1', runAt: 1700000000001, projectId: 'p1', projectName: '第一部', episodeIds: ['e1', 'e2'],
        scope: 'todo', enabled: false, createdAt: 1700000000001, lastStatus: 'done', lastRunAt: 1700000001000, lastMessage: '长'.repeat(500),
      },
    ]);
  });

  it('drops records without id, work, time or episodes, and later copies of an id', () => {
    const base = { id: 'a', runAt: 1, projectId: 'p', episodeIds: ['e'] };
    const out = normalizeScheduledBatches([
      { ...base, id: '  ' },
      { ...base, projectId: '' },
      { ...base, runAt: Number.NaN },
      { ...base, episodeIds: [' '] },
      { ...base, scope: 'all', enabled: true, lastStatus: 'paused', lastMessage: '  ', projectName: 3 },
      { ...base, projectName: 'second copy' },
      null,
    ]);
    expect(out).toEqual([
      { id: 'a', runAt: 1, projectId: 'p', projectName: '', episodeIds: ['e'], scope: 'all', enabled: true, createdAt: 1 },
    ]);
    expect(normalizeScheduledBatches('nope')).toEqual([]);
  });
});
