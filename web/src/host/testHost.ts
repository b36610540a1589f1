// A transport for tests: runs the real host commands through
// `build/hostcall --stdio` (newline-delimited JSON requests and answers).
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import type { InvokeArgs, Transport } from './invoke';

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
  return process.env.ORVA_HOSTCALL ?? path.resolve(here, '../../../build/hostcall');
}

export class TestHost implements Transport {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, Pending>();
  private nextId = 1;
  readonly events: Array<{ event: string; payload: unknown }> = [];
  private readonly channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(options: TestHostOptions = {}) {
    const args = ['--stdio'];
    if (options.exeDir) args.push('--exe-dir', options.exeDir);
    if (options.resourceDir) args.push('--resource-dir', options.resourceDir);
    this.child = spawn(hostcallPath(), args, { env: { ...process.env, ...options.env } });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  /** Registers a channel callback; pass the returned marker as an argument. */
  channel(onMessage: (message: unknown) => void): string {
    const id = this.nextChannel++;
    this.channels.set(id, onMessage);
    return `__CHANNEL__:${id}`;
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return Promise.resolve(() => set.delete(handler));
  }

  invoke(command: string, args: InvokeArgs): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, cmd: command, args }) + '\n');
    });
  }

  close(): Promise<void> {
    return new Promise((resolve) => {
      this.child.once('exit', () => resolve());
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
      this.channels.get(Number(msg.channel))?.(msg.message);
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
