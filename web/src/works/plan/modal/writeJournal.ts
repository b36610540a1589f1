// The write journal of a plan commit: before a path is first written, its
// previous state (absent, or its text or bytes) is recorded, so the commit
// can roll back to a checkpoint or to the start. A rollback reports how many
// paths it could not restore.
import { invoke } from '@/host';
import { exists, readText, writeText } from '../../files/workFiles';

interface Entry {
  rel: string;
  existed: boolean;
  text?: string;
  bytes?: Uint8Array;
}

export interface JournalOps {
  exists(root: string, rel: string): Promise<boolean>;
  readText(root: string, rel: string): Promise<string>;
  readBytes(root: string, rel: string): Promise<Uint8Array>;
  writeText(root: string, rel: string, text: string): Promise<void>;
  writeBytes(root: string, rel: string, bytes: Uint8Array): Promise<void>;
  remove(root: string, rel: string): Promise<void>;
}

export const hostJournalOps: JournalOps = {
  exists,
  readText,
  readBytes: async (root, rel) => new Uint8Array(await invoke('fs_read_bytes_raw', { root, rel })),
  writeText,
  writeBytes: async (root, rel, bytes) => {
    const { writeBlobAtomic } = await import('../../media/mediaStorage');
    await writeBlobAtomic(root, rel, bytes);
  },
  remove: async (root, rel) => {
    try {
      await invoke('fs_delete', { root, rel });
    } catch (e) {
      // A file already gone is deleted.
      if (!String(e).includes('目标不存在')) throw e;
    }
  },
};

export class WriteJournal {
  private entries: Entry[] = [];
  private seen = new Set<string>();

  constructor(
    readonly root: string,
    private readonly ops: JournalOps = hostJournalOps,
  ) {}

  /** Paths written so far, in order. */
  get paths(): string[] {
    return this.entries.map((e) => e.rel);
  }

  /** Reads a text below the root (no journal entry). */
  readText(rel: string): Promise<string> {
    return this.ops.readText(this.root, rel);
  }

  checkpoint(): number {
    return this.entries.length;
  }

  private async record(rel: string, binary: boolean): Promise<void> {
    if (this.seen.has(rel)) return;
    const existed = await this.ops.exists(this.root, rel);
    const entry: Entry = { rel, existed };
    if (existed) {
      if (binary) entry.bytes = await this.ops.readBytes(this.root, rel);
      else entry.text = await this.ops.readText(this.root, rel);
    }
    this.seen.add(rel);
    this.entries.push(entry);
  }

  async writeText(rel: string, text: string): Promise<void> {
    await this.record(rel, false);
    await this.ops.writeText(this.root, rel, text);
  }

  /** Records a path's present state before someone else writes it, so a rollback restores it too. */
  async track(rel: string): Promise<void> {
    await this.record(rel, false);
  }

  async writeBytes(rel: string, bytes: Uint8Array): Promise<void> {
    await this.record(rel, true);
    await this.ops.writeBytes(this.root, rel, bytes);
  }

  async remove(rel: string): Promise<void> {
    await this.record(rel, false);
    await this.ops.remove(this.root, rel);
  }

  /** Puts every path written after `to` back; answers how many could not be restored. */
  async rollback(to = 0): Promise<number> {
    let failed = 0;
    const undo = this.entries.slice(to).reverse();
    for (const e of undo) {
      try {
        if (!e.existed) await this.ops.remove(this.root, e.rel);
        else if (e.bytes) await this.ops.writeBytes(this.root, e.rel, e.bytes);
        else await this.ops.writeText(this.root, e.rel, e.text ?? '');
        this.seen.delete(e.rel);
      } catch {
        failed++;
      }
    }
    this.entries = this.entries.slice(0, to);
    return failed;
  }
}
