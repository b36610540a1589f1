// Pasted images become files the agent can read: each is written under the
// data folder's ".agent/tmp" through the host, and its absolute path is
// attached to the message.
import { invoke, joinHostPath } from '@/host';
import { dataRoot } from '@/shell/workPaths';
import { clipboardImageName } from './composerText';

const TMP_REL = '.agent/tmp';

export async function saveClipboardImages(images: Blob[], now = Date.now()): Promise<string[]> {
  if (!images.length) return [];
  const root = await dataRoot();
  const out: string[] = [];
  for (let i = 0; i < images.length; i++) {
    const name = clipboardImageName(now, i);
    const bytes = new Uint8Array(await images[i]!.arrayBuffer());
    await invoke('fs_write_bytes_atomic', { root, rel: `${TMP_REL}/${name}`, bytes: Array.from(bytes) });
    out.push(joinHostPath(root, '.agent', 'tmp', name));
  }
  return out;
}
