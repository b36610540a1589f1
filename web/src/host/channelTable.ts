// The open channels of a transport: a handler per channel, and the marker a
// command argument carries so that the host sends that call's messages to it.

const MARKER_PREFIX = '__CHANNEL__:';

export class ChannelTable {
  private readonly handlers = new Map<number, (message: unknown) => void>();
  private nextId = 1;

  /** Registers a handler; answers the marker to pass as an argument. */
  open(onMessage: (message: unknown) => void): string {
    const id = this.nextId++;
    this.handlers.set(id, onMessage);
    return `${MARKER_PREFIX}${id}`;
  }

  /** Stops delivering a channel's messages (its marker is not reused). */
  close(marker: string): void {
    this.handlers.delete(Number(marker.slice(MARKER_PREFIX.length)));
  }

  /** Hands a message to its channel's handler; one for a closed channel is dropped. */
  deliver(id: number, message: unknown): void {
    this.handlers.get(id)?.(message);
  }

  get size(): number {
    return this.handlers.size;
  }
}
