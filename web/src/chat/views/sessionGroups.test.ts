import { describe, expect, it } from 'vitest';
import { DEFAULT_PROJECT_NAME } from '@/records/projectRecord';
import type { SessionIndexEntry } from '@/agent/sessions';
import { entryLine, groupSessions } from './sessionGroups';

const entry = (id: string, over: Partial<SessionIndexEntry> = {}): SessionIndexEntry => ({
  id, kind: 'chat', title: id, createdAt: 1, updatedAt: 1, hasMessages: true, search: '', pipeline: false, line: 'workspace', ...over,
});
const shape = (groups: ReturnType<typeof groupSessions>) => groups.map((g) => [g.key, g.label, g.items.map((e) => e.id)]);

describe('groupSessions', () => {
  it('on the production line: pinned first, then works (pinned works first, drafts loose), then the rest', () => {
    const list = [entry('p', { pinned: true, projectId: 'w1' }), entry('a', { projectId: 'w1' }), entry('b', { projectId: 'w2' }), entry('d', { projectId: 'draft' }), entry('n')];
    const works = [
      { id: 'w1', name: '雪夜' },
      { id: 'w2', name: '', pinned: true },
      { id: 'draft', name: '草稿', draft: true },
    ];
    expect(shape(groupSessions(list, 'workspace', works, []))).toEqual([
      ['pinned', '置顶', ['p']],
      ['w:w2', DEFAULT_PROJECT_NAME, ['b']],
      ['w:w1', '雪夜', ['a']],
      ['loose', '其他对话', ['d', 'n']],
    ]);
  });

  it('on the agent line: folders (pinned first) and the unknown ones loose; loose alone has no label', () => {
    const folders = [
      { path: '/a', name: '甲', pinned: false },
      { path: '/b', name: '乙', pinned: true },
    ];
    const list = [entry('x', { line: 'agent', cwdPath: '/a' }), entry('y', { line: 'agent', cwdPath: '/b' }), entry('z', { line: 'agent', cwdPath: '/gone' })];
    expect(shape(groupSessions(list, 'agent', [], folders))).toEqual([
      ['f:/b', '乙', ['y']],
      ['f:/a', '甲', ['x']],
      ['loose', '其他对话', ['z']],
    ]);
    expect(shape(groupSessions([list[2]!], 'agent', [], folders))).toEqual([['loose', '', ['z']]]);
  });

  it('reads the line of older entries from their pipeline flag', () => {
    expect([entry('a', { line: 'agent' }), entry('b', { line: '' as never, pipeline: true }), entry('c', { line: '' as never })].map(entryLine)).toEqual(['agent', 'workspace', 'agent']);
  });
});
