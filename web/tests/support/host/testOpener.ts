// A stand-in system opener for page tests on the test host: an `xdg-open`
// first on PATH that only writes down its argument, and no session bus, so
// showing a file in its folder falls back to that opener too. Pass `env` to
// `useTestHost`; `opened()` lists what it was asked to open, in order.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll } from 'vitest';

export function useRecordingOpener(): { env: Record<string, string>; opened: () => string[] } {
  const bin = mkdtempSync(path.join(os.tmpdir(), 'orva-opener-'));
  const log = path.join(bin, 'opened.log');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  afterAll(() => rmSync(bin, { recursive: true, force: true }));
  return {
    env: { PATH: `${bin}:${process.env.PATH ?? ''}`, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' },
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : []),
  };
}
