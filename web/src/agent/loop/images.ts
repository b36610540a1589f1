// Image attachments of a user's message, read as the model's image blocks:
// by the attachment's path, else by its path under the session's working
// root; what cannot be read is left out.
import type { Agent } from '@mariozechner/pi-agent-core';
import { bytesToBase64, invoke } from '@/host';
import { IMAGE_EXTENSIONS, MIME_OF } from './cards';
import type { Attachment, ChatSessionState } from './types';

export interface ImageBlock {
  type: 'image';
  data: string;
  mimeType: string;
}

/** Whether the agent's model takes images. */
export const acceptsImages = (agent: Agent): boolean => ((agent.state.model as { input?: string[] })?.input ?? []).includes('image');

const extOf = (a: Attachment): string => String(a.ext ?? a.path.split('.').pop() ?? '').toLowerCase().replace(/^\./, '');

/** Reads a file's bytes through the host. */
export async function readHostFile(p: string): Promise<Uint8Array> {
  const slash = p.replace(/\\/g, '/').lastIndexOf('/');
  const bytes = await invoke('fs_read_bytes_raw', { root: p.slice(0, slash) || '/', rel: p.slice(slash + 1) });
  return bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes as number[]);
}

/** The image blocks of the attachments that are images and can be read. */
export async function readImages(
  s: ChatSessionState,
  attachments: Attachment[],
  read: (path: string) => Promise<Uint8Array>,
  workingRoot: (s: ChatSessionState) => Promise<string>,
): Promise<ImageBlock[]> {
  const images = attachments.filter((a) => IMAGE_EXTENSIONS.includes(extOf(a)));
  if (!images.length) return [];
  const out: ImageBlock[] = [];
  for (const a of images) {
    const ext = extOf(a);
    let bytes: Uint8Array | null = await read(a.path).catch(() => null);
    if (!bytes && a.rel) {
      const root = s.line === 'agent' ? s.cwdPath : await workingRoot(s).catch(() => '');
      if (root) bytes = await read(`${root.replace(/\/+$/, '')}/${a.rel}`).catch(() => null);
    }
    if (!bytes) continue;
    out.push({ type: 'image', data: bytesToBase64(bytes), mimeType: MIME_OF[ext] ?? 'image/png' });
  }
  return out;
}
