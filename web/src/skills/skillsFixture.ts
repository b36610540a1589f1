// Test support for the skills module: the real host (`hostcall --stdio`)
// with the build's packs, a log of the commands page code sent, and helpers
// that lay skill folders out on disk.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach } from 'vitest';
import { type InvokeArgs, type Transport, setTransport } from '@/host';
import { hostcallPath } from '@/host/testHost';
import { type HostFixture, useTestHost } from '@/host/testHostFixture';
import { type SkillRoot, listSkillRoots } from './providers';

export const buildDir = path.dirname(hostcallPath());

export interface SkillsFixture extends HostFixture {
  /** The commands sent since the test began, in order. */
  readonly calls: Array<{ command: string; args: InvokeArgs }>;
  /** The user skills folder (source "app"). */
  appRoot(): Promise<string>;
  /** The roots with the home-folder ones. */
  roots(includeSystem?: boolean): Promise<SkillRoot[]>;
}

export function useSkillsHost(): SkillsFixture {
  const fx = useTestHost({ resourceDir: buildDir });
  const calls: Array<{ command: string; args: InvokeArgs }> = [];
  beforeEach(() => {
    calls.length = 0;
    const host = fx.host;
    const recorder: Transport = {
      invoke(command, args) {
        calls.push({ command, args });
        return host.invoke(command, args);
      },
      channel: (fn) => host.channel(fn),
      closeChannel: (marker) => host.closeChannel(marker),
      listen: (event, handler) => host.listen(event, handler),
    };
    setTransport(recorder);
  });
  return {
    get host() {
      return fx.host;
    },
    get dir() {
      return fx.dir;
    },
    calls,
    async appRoot() {
      const roots = await listSkillRoots(false);
      return roots[0]!.path;
    },
    roots: (includeSystem = true) => listSkillRoots(includeSystem),
  };
}

/** Writes files below `root`: a map from relative path to text. */
export function writeTree(root: string, files: Record<string, string>): void {
  for (const [rel, text] of Object.entries(files)) {
    const full = path.join(root, rel);
    mkdirSync(path.dirname(full), { recursive: true });
    writeFileSync(full, text);
  }
}

export function skillDoc(description: string, extra = ''): string {
  return `---\nname: x\ndescription: ${description}\n${extra}---\n\n正文。\n`;
}
