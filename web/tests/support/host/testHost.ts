// A transport for tests: runs the real host commands through
// `build/hostcall --stdio` (newline-delimited JSON requests and answers).
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { ChannelTable } from '@/host/channelTable';
import type { InvokeArgs, Transport } from '@/host/invoke';

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export interface TestHostOptions {
  exeDir?: string;
  resourceDir?: string;
  env?: NodeJS.ProcessEnv;
}

export function hostcallPath(): string {
  const here = path.dirname(fileURLToPath(import.meta.url));
  return process.env.ORVA_HOSTCALL ?? path.resolve(here, '../../../../build/hostcall');
}

export class TestHost implements Transport {
  /**
   * A host in a fresh temporary folder: `exe` is its executable folder (the
   * data root), `home` its HOME and per-user data, so nothing touches the
   * real user's files. `close` removes the folder.
   */
  static inTempFolder(options: Omit<TestHostOptions, 'exeDir'> = {}): TestHost {
    const root = mkdtempSync(path.join(tmpdir(), 'orva-page-'));
    const exe = path.join(root, 'exe');
    const home = path.join(root, 'home');
    mkdirSync(exe);
    mkdirSync(path.join(home, '.local', 'share'), { recursive: true });
    const data = path.join(home, '.local', 'share');
    const env = { HOME: home, USERPROFILE: home, XDG_DATA_HOME: data, LOCALAPPDATA: data, ...options.env };
    const host = new TestHost({ ...options, exeDir: exe, env });
    host.root = root;
    host.exeDir = exe;
    host.home = home;
    return host;
  }

  /** With `inTempFolder`: the temporary folder, the executable folder in it and HOME; else empty. */
  root = '';
  exeDir = '';
  home = '';

  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, Pending>();
  /** Why the host process is gone; later calls fail with it at once. */
  private failure: string | null = null;
  private nextId = 1;
  readonly events: Array<{ event: string; payload: unknown }> = [];
  private readonly channels = new ChannelTable();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(options: TestHostOptions = {}) {
    const args = ['--stdio'];
    if (options.exeDir) args.push('--exe-dir', options.exeDir);
    if (options.resourceDir) args.push('--resource-dir', options.resourceDir);
    this.child = spawn(hostcallPath(), args, { env: { ...process.env, ...options.env } });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
    // A host that cannot start or dies fails the calls instead of hanging them.
    const failAll = (why: string): void => {
      this.failure ??= why;
      for (const p of this.pending.values()) p.reject(why);
      this.pending.clear();
    };
    this.child.on('error', (e) => failAll(`hostcall failed to start: ${e.message}`));
    this.child.on('exit', (code) => failAll(`hostcall exited (${code})`));
    this.child.stdin.on('error', () => {});
  }

  /** Registers a channel callback; pass the returned marker as an argument. */
  channel(onMessage: (message: unknown) => void): string {
    return this.channels.open(onMessage);
  }

  closeChannel(marker: string): void {
    this.channels.close(marker);
  }

  /** How many channels still have a handler (for leak checks). */
  get openChannelCount(): number {
    return this.channels.size;
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return Promise.resolve(() => set.delete(handler));
  }

  invoke(command: string, args: InvokeArgs): Promise<unknown> {
    if (this.failure) return Promise.reject(this.failure);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, cmd: command, args }) + '\n');
    });
  }

  close(): Promise<void> {
    return new Promise((resolve) => {
      const done = (): void => {
        if (this.root) rmSync(this.root, { recursive: true, force: true });
        resolve();
      };
      if (this.failure || this.child.exitCode !== null || this.child.signalCode !== null) return done();
      this.child.once('exit', done);
      this.child.stdin.end();
    });
  }

  private onLine(line: string): void {
    const msg = JSON.parse(line) as Record<string, unknown>;
    if ('event' in msg) {
      this.events.push({ event: String(msg.event), payload: msg.payload });
      this.listeners.get(String(msg.event))?.forEach((h) => h(msg.payload));
      return;
    }
    if ('channel' in msg) {
      this.channels.deliver(Number(msg.channel), msg.message);
      return;
    }
    const p = this.pending.get(Number(msg.id));
    if (!p) return;
    this.pending.delete(Number(msg.id));
    if ('err' in msg) p.reject(msg.err);
    else if ('raw' in msg) p.resolve(Uint8Array.from(Buffer.from(String(msg.raw), 'base64')).buffer);
    else p.resolve(msg.ok);
  }
}
