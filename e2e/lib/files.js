// File-tree helpers for checking what a run left on disk.
import fs from 'node:fs';
import path from 'node:path';

/** The first folder named `name` below `root` (depth first), or null. */
export function findFolder(root, name) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const p = path.join(root, entry.name);
    if (entry.name === name) return p;
    const found = findFolder(p, name);
    if (found) return found;
  }
  return null;
}

/** Every file below `dir`. */
export const filesUnder = (dir) =>
  fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? filesUnder(path.join(dir, e.name)) : [path.join(dir, e.name)]));
