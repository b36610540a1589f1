// @vitest-environment node
// Rolling back a tool card that came back from a session file: the session
// is stored the way the chat view stores it, its file is edited on disk, and
// a new page life restores it and asks the chat store to undo the edits.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { createFileTools } from '@/agent/tools';
import { useWorkingFoldersStore } from '@/agent/assembly/workingFolders';
import { makeStore, type ModelServer, pointSitesAt, useModelServer } from '@tests/support/fixtures/chatLoopFixture';
import { ROLLBACK_REFUSED_TEXT } from '@/agent/loop/rollback';
import type { ToolCallCard } from '@/agent/loop/types';
import { useSessionsStore } from '@/agent/sessions/sessionsStore';
import { buildSnapshot, restoreMessages, sessionTitle, type LiveSessionState } from './chatSnapshot';

const fixture = useTestHost({ scope: 'file' });
let fake: ModelServer;
useModelServer((s) => (fake = s));

const read = (file: string) => readFileSync(file, 'utf8').replace(/^\ufeff/, '');

function findFile(dir: string, name: string): string | null {
  for (const d of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, d.name);
    if (d.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (d.name === name) return p;
  }
  return null;
}

type StoredCard = Record<string, unknown>;
/** Rewrites every tool card of a stored session file. */
function editSessionFile(file: string, edit: (card: StoredCard) => void): void {
  const rec = JSON.parse(read(file));
  for (const m of rec.snapshot.chatMessages) for (const c of m.toolCalls ?? []) edit(c);
  writeFileSync(file, JSON.stringify(rec));
}

/** What the chat view does on opening a stored agent session in a new page life. */
async function reopenSession(id: string) {
  const harness = makeStore();
  const sessions = useSessionsStore();
  await sessions.ready;
  const snap = await sessions.loadSnapshot(id);
  expect(snap).not.toBeNull();
  harness.store.setActiveLine('agent');
  useWorkingFoldersStore().setAgentCwd(sessions.get(id)!.cwdPath!);
  harness.store.setActive(id);
  harness.store.loadMessages(restoreMessages(snap!));
  const cards = harness.store.state(id).messages.flatMap((m) => (m.role === 'assistant' ? m.toolCalls : [])) as ToolCallCard[];
  return { ...harness, cards };
}

describe('rolling back edits of a stored session', () => {
  it('refuses cards whose file on disk names another folder, and undoes the ones that name the working folder', async () => {
    const archive = path.join(fixture.dir, 'archive');
    setRuntimeConfig(normalizeAppConfig({ archiveRoot: archive }));
    const work = path.join(fixture.dir, 'work');
    const other = path.join(fixture.dir, 'other');
    mkdirSync(work);
    mkdirSync(other);
    writeFileSync(path.join(work, 'notes.md'), '旧内容');
    writeFileSync(path.join(other, 'notes.md'), '别的目录');
    writeFileSync(path.join(other, 'new.md'), '别处的同名文件');
    await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });

    // One turn edits notes.md and creates new.md in the working folder.
    const first = makeStore({ tools: () => createFileTools({ getWsRoot: () => work, getProject: () => null, persist: () => {} }) });
    useWorkingFoldersStore().setAgentCwd(work);
    fake.setScript([
      {
        toolCalls: [
          { name: 'write_file', arguments: { path: 'notes.md', content: '新内容' } },
          { name: 'write_file', arguments: { path: 'new.md', content: '新建的文件' } },
        ],
      },
      { text: '都写好了。' },
    ]);
    await first.store.send('改笔记并新建一个文件');
    const live = first.store.getRuntimeSessionState('main') as unknown as LiveSessionState & { cwdPath: string };
    const liveCards = live.messages!.flatMap((m) => (m.role === 'assistant' ? m.toolCalls : []));
    expect(liveCards.map((c) => [c.editAction, c.editRoot, c.diffPath])).toEqual([
      ['write', work, 'notes.md'],
      ['create', work, 'new.md'],
    ]);
    expect(read(path.join(work, 'new.md'))).toBe('新建的文件');

    // Stored through the chat view's snapshot road, once per session id.
    const sessions = useSessionsStore();
    await sessions.ready;
    const snap = buildSnapshot(live)!;
    for (const id of ['forged', 'kept', 'plain']) await sessions.upsert(id, 'chat', sessionTitle(live.messages!), snap, null, live.cwdPath);
    await sessions.flushSessionWrites();
    const sessionsDir = path.join(archive, 'skill-data', '.sessions');
    const fileOf = (id: string) => findFile(sessionsDir, `${id}.json`)!;
    // Stored cards keep no text from before the edit, so an edited file is what could supply one.
    const storedCards = JSON.parse(read(fileOf('plain'))).snapshot.chatMessages.flatMap((m: { toolCalls?: StoredCard[] }) => m.toolCalls ?? []);
    expect(storedCards.map((c: StoredCard) => [c.editRoot, 'before' in c])).toEqual([
      [work, false],
      [work, false],
    ]);
    const pretext: Record<string, string> = { 'notes.md': '伪造的旧内容', 'new.md': '' };
    editSessionFile(fileOf('forged'), (c) => {
      c.editRoot = other;
      c.before = pretext[c.diffPath as string];
    });
    editSessionFile(fileOf('kept'), (c) => {
      c.before = c.diffPath === 'notes.md' ? '旧内容' : '';
    });

    // A card pointed at another folder is refused: that folder keeps both its files.
    const forged = await reopenSession('forged');
    expect(forged.cards.map((c) => c.editRoot)).toEqual([other, other]);
    for (const card of forged.cards) {
      expect(await forged.store.rollbackEdit(card)).toBe(false);
      expect(forged.toasts.at(-1)).toEqual({ text: ROLLBACK_REFUSED_TEXT, kind: 'err' });
      expect(card.rolledBack).toBeFalsy();
    }
    expect(read(path.join(other, 'notes.md'))).toBe('别的目录');
    expect(read(path.join(other, 'new.md'))).toBe('别处的同名文件');
    expect(read(path.join(work, 'notes.md'))).toBe('新内容');
    expect(read(path.join(work, 'new.md'))).toBe('新建的文件');

    // The unedited file's cards carry no text to restore: nothing is offered and nothing is touched.
    const plain = await reopenSession('plain');
    expect(plain.cards).toHaveLength(2);
    for (const card of plain.cards) expect(await plain.store.rollbackEdit(card)).toBe(false);
    expect(plain.toasts).toEqual([]);
    expect(read(path.join(work, 'notes.md'))).toBe('新内容');

    // Cards that still name the working folder are undone there.
    const kept = await reopenSession('kept');
    for (const card of [...kept.cards].reverse()) expect(await kept.store.rollbackEdit(card)).toBe(true);
    expect(kept.toasts.map((t) => t.text)).toEqual(['已撤销：已删除新建文件 new.md', '已撤销：notes.md 已恢复到本次编辑前']);
    expect(read(path.join(work, 'notes.md'))).toBe('旧内容');
    expect(existsSync(path.join(work, 'new.md'))).toBe(false);
    expect(read(path.join(other, 'notes.md'))).toBe('别的目录');
  });
});
