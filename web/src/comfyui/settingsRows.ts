// Texts of the ComfyUI settings rows: the proposed name of a new server and
// how a server's address is shown.
import { isLoopbackAddress } from './comfyClient';

/** "ComfyUI-" + one more than the largest number among "ComfyUI-<digits>" names. */
export function nextInstanceName(names: readonly string[]): string {
  let max = 0;
  for (const name of names) {
    const m = /^ComfyUI-(\d+)$/.exec(name);
    if (m) max = Math.max(max, Number(m[1]));
  }
  return `ComfyUI-${max + 1}`;
}

/** The address as a row shows it: in full when local, else the tail of the host's first label. */
export function shownAddress(address: string): string {
  if (isLoopbackAddress(address)) return address;
  let host = '';
  try {
    host = new URL(address).hostname;
  } catch {
    return address;
  }
  const label = host.split('.')[0] ?? host;
  return label.length > 8 ? `…${label.slice(-9)}` : `…${label}`;
}
