// An in-memory transport for tests that need faults the real host cannot
// produce (a command that hangs, a platform this machine is not). Commands
// without a handler go to the fallback transport (usually the hostcall test
// host), so a test replaces only what it must.
import type { InvokeArgs, Transport } from '@/host/invoke';

/** Answers a command: a value resolves, a thrown value rejects the call. */
export type MemoryHandler = (args: InvokeArgs) => unknown;

export class MemoryHost implements Transport {
  /** Every call in order, handled here or passed on. */
  readonly calls: Array<{ command: string; args: InvokeArgs }> = [];
  private readonly handlers = new Map<string, MemoryHandler>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly channels = new Map<string, (message: unknown) => void>();
  private nextChannel = 1;

  constructor(private readonly fallback: Transport | null = null) {}

  /** Answers `command` with `handler` from now on. */
  handle(command: string, handler: MemoryHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** Stops answering `command` here; it goes to the fallback again. */
  unhandle(command: string): this {
    this.handlers.delete(command);
    return this;
  }

  invoke(command: string, args: InvokeArgs): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (handler) return Promise.resolve().then(() => handler(args));
    if (this.fallback) return this.fallback.invoke(command, args);
    return Promise.reject(`Command ${command} not found`);
  }

  channel(onMessage: (message: unknown) => void): string {
    const marker = `__CHANNEL__:mem${this.nextChannel++}`;
    this.channels.set(marker, onMessage);
    return marker;
  }

  closeChannel(marker: string): void {
    this.channels.delete(marker);
  }

  /** How many channels still have a handler (for leak checks). */
  get openChannelCount(): number {
    return this.channels.size;
  }

  /** Sends a message on a channel that a call opened. */
  send(marker: string, message: unknown): void {
    this.channels.get(marker)?.(message);
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return Promise.resolve(() => set.delete(handler));
  }

  /** Broadcasts an event to the page's listeners. */
  emit(event: string, payload: unknown): void {
    this.listeners.get(event)?.forEach((h) => h(payload));
  }
}
