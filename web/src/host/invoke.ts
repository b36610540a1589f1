// The page's only road to the machine: named host commands.
//
// A transport carries one request and resolves with the answer (JSON value or
// ArrayBuffer for raw answers) or rejects with the host's error text. The
// window's bridge is the default; tests install the hostcall test host.

export type InvokeArgs = Record<string, unknown>;

export interface Transport {
  invoke(command: string, args: InvokeArgs): Promise<unknown>;
  /** Registers a per-call channel; pass the returned marker as the argument. */
  channel(onMessage: (message: unknown) => void): string;
  /** Listens to a broadcast event; resolves to the function that stops it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

let transport: Transport | null = null;

export function setTransport(t: Transport | null): void {
  transport = t;
}

export function currentTransport(): Transport | null {
  return transport;
}

/** Calls a host command; rejects with the host's error text. */
export function invoke<T = unknown>(command: string, args: InvokeArgs = {}): Promise<T> {
  if (!transport) return Promise.reject(new Error('host bridge is not available'));
  return transport.invoke(command, args) as Promise<T>;
}
