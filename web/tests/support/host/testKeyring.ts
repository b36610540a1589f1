// Vitest fixture: a private session bus with an unlocked keyring of its own,
// so that page tests can run the credential commands of the real host
// without touching the user's keyring. Pass `env` to `useTestHost`; it is
// filled before the host starts (register this fixture first).
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll } from 'vitest';

function firstLine(child: ChildProcess, what: string): Promise<string> {
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      if (out.includes('\n')) resolve(out.split('\n')[0]!.trim());
    });
    child.on('error', (e) => reject(new Error(`${what}: ${e.message}`)));
    child.on('exit', (code) => reject(new Error(`${what} exited (${code})`)));
  });
}

/**
 * Waits until the keyring daemon owns the secrets name on the bus. A call
 * that came earlier would make the bus start another daemon of its own (one
 * that knows nothing of this keyring), and the write would fail.
 */
async function secretsNameOwned(address: string): Promise<void> {
  const deadline = Date.now() + 8_000;
  for (;;) {
    try {
      const out = execFileSync(
        'dbus-send',
        ['--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
        { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] },
      );
      if (/boolean true/.test(out)) return;
    } catch {
      // The bus may still be starting; ask again.
    }
    if (Date.now() > deadline) throw new Error('gnome-keyring-daemon did not take the secrets name on the test bus');
    await new Promise((r) => setTimeout(r, 20));
  }
}

function stop(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

/** The environment a host needs to reach the keyring; filled in `beforeAll`. */
export function useTestKeyring(): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  let bus: ChildProcess | undefined;
  let daemon: ChildProcess | undefined;
  let home = '';
  beforeAll(async () => {
    home = mkdtempSync(path.join(tmpdir(), 'orva-keyring-'));
    mkdirSync(path.join(home, 'keyrings'));
    bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    const address = await firstLine(bus, 'dbus-daemon');
    const daemonEnv = { ...process.env, HOME: home, XDG_DATA_HOME: home, DBUS_SESSION_BUS_ADDRESS: address };
    daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: daemonEnv,
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    // A non-empty password creates and unlocks the login keyring without a prompt.
    daemon.stdin!.end('orva-test');
    await firstLine(daemon, 'gnome-keyring-daemon');
    await secretsNameOwned(address);
    env.DBUS_SESSION_BUS_ADDRESS = address;
  });
  afterAll(async () => {
    await stop(daemon);
    await stop(bus);
    if (home) rmSync(home, { recursive: true, force: true });
  });
  return env;
}
