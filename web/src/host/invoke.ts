// The page's only road to the machine: named host commands, per-call
// channels, broadcast events and the framework's plug-in commands.
//
// A transport carries one request and resolves with the answer (JSON value or
// ArrayBuffer for raw answers) or rejects with the host's error text. The
// window's bridge installs itself when the page runs inside the host; tests
// install the hostcall test host. Without a transport the page runs in a plain
// browser (or with the development file server) and `isDesktopHost` is false.

import type { ArgsParam, CommandAnswer, CommandArgs, HostCommand, PluginAnswer, PluginArgs, PluginCommands, PluginName } from './commands';

export type InvokeArgs = Record<string, unknown>;

export interface Transport {
  invoke(command: string, args: InvokeArgs): Promise<unknown>;
  /** Registers a per-call channel; pass the returned marker as the argument. */
  channel(onMessage: (message: unknown) => void): string;
  /** Drops a channel's handler; later messages on it are ignored. */
  closeChannel(marker: string): void;
  /** Listens to a broadcast event; resolves to the function that stops it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /**
   * Calls a command that answers at once, without leaving the running task
   * (so a click's user activation is still in force afterwards); throws the
   * host's error text. Only the window's bridge has it.
   */
  invokeSync?(command: string, args: InvokeArgs): unknown;
}

/** The text a call gets when no host bridge is installed. */
export const NO_BRIDGE_TEXT = 'host bridge is not available';

let transport: Transport | null = null;

export function setTransport(t: Transport | null): void {
  transport = t;
}

export function currentTransport(): Transport | null {
  return transport;
}

/** True when the page runs inside the desktop host (a host bridge is installed). */
export function isDesktopHost(): boolean {
  return transport !== null;
}

/** Calls a host command; rejects with the host's error text. */
export function invoke<C extends HostCommand>(command: C, ...args: ArgsParam<CommandArgs<C>>): Promise<CommandAnswer<C>>;
export function invoke(command: string, args: InvokeArgs = {}): Promise<unknown> {
  if (!transport) return Promise.reject(new Error(NO_BRIDGE_TEXT));
  return transport.invoke(command, args);
}

/**
 * Calls a framework plug-in command ("plugin:<plugin>|<command>"); the host's
 * access table decides whether the page may.
 */
export function pluginInvoke<P extends PluginName, C extends keyof PluginCommands[P] & string>(
  plugin: P,
  command: C,
  ...args: ArgsParam<PluginArgs<P, C>>
): Promise<PluginAnswer<P, C>>;
export function pluginInvoke(plugin: string, command: string, args?: unknown): Promise<unknown> {
  return (invoke as (command: string, args?: unknown) => Promise<unknown>)(`plugin:${plugin}|${command}`, args);
}

/**
 * Opens a per-call channel: the returned marker goes into the command's
 * arguments, and every message the host sends on it reaches `onMessage`.
 * Throws without a bridge (the caller is about to invoke, which would fail too).
 */
export function openChannel(onMessage: (message: unknown) => void): string {
  if (!transport) throw new Error(NO_BRIDGE_TEXT);
  return transport.channel(onMessage);
}

/** Closes a channel that openChannel made, once its call needs no more messages. */
export function closeChannel(marker: string): void {
  transport?.closeChannel(marker);
}

/**
 * Listens to a broadcast event of the host; resolves to the function that
 * stops listening. Without a bridge nothing can arrive: resolves to a no-op.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  if (!transport) return Promise.resolve(() => {});
  return transport.listen(event, handler as (payload: unknown) => void);
}
