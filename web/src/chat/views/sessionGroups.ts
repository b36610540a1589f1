// How the chat view's sidebar groups a line's sessions: pinned sessions
// first; then one group per work on the production line, per known folder
// on the agent line (pinned works and folders first); sessions without a
// work (or of a draft) or of an unknown folder listed loose.
import { DEFAULT_PROJECT_NAME } from '@/records/projectRecord';
import type { Line } from '@/agent/loop/types';
import type { SessionIndexEntry } from '@/agent/sessions';

export interface SessionGroup {
  key: string;
  label: string;
  items: SessionIndexEntry[];
}

/** The line a stored session belongs to (older entries say it by their pipeline). */
export const entryLine = (e: SessionIndexEntry): Line => (e.line === 'workspace' || e.line === 'agent' ? e.line : e.pipeline ? 'workspace' : 'agent');

export function groupSessions(
  sessions: readonly SessionIndexEntry[],
  line: Line,
  works: ReadonlyArray<{ id: string; name?: string; draft?: unknown; pinned?: unknown }>,
  folders: ReadonlyArray<{ path: string; name: string; pinned: boolean }>,
): SessionGroup[] {
  const pinned = sessions.filter((e) => e.pinned);
  const rest = sessions.filter((e) => !e.pinned);
  const groups: SessionGroup[] = [];
  if (pinned.length) groups.push({ key: 'pinned', label: '置顶', items: pinned });
  const owners =
    line !== 'agent'
      ? works
          .filter((w) => !w.draft)
          .sort((a, b) => Number(!!b.pinned) - Number(!!a.pinned))
          .map((w) => ({ key: 'w:' + w.id, label: w.name || DEFAULT_PROJECT_NAME, owns: (e: SessionIndexEntry) => e.projectId === w.id }))
      : [...folders].sort((a, b) => Number(b.pinned) - Number(a.pinned)).map((f) => ({ key: 'f:' + f.path, label: f.name, owns: (e: SessionIndexEntry) => e.cwdPath === f.path }));
  for (const o of owners) {
    const items = rest.filter(o.owns);
    if (items.length) groups.push({ key: o.key, label: o.label, items });
  }
  const loose = rest.filter((e) => !owners.some((o) => o.owns(e)));
  if (loose.length) groups.push({ key: 'loose', label: groups.length ? '其他对话' : '', items: loose });
  return groups;
}
