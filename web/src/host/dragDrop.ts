// Files dragged onto the window from the desktop, with their absolute paths
// (the page's own drop events carry no paths).
import { listenHostEvent } from './events';

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: { x: number; y: number } }
  | { type: 'over'; position: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position: { x: number; y: number } }
  | { type: 'leave' };

type Payload = { paths?: string[]; position?: { x: number; y: number } } | null;

/** Listens to the window's file drags; resolves to the function that stops. */
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<() => void> {
  const at = (p: Payload) => p?.position ?? { x: 0, y: 0 };
  const stops = await Promise.all([
    listenHostEvent<Payload>('orva://drag-enter', (p) => handler({ type: 'enter', paths: p?.paths ?? [], position: at(p) })),
    listenHostEvent<Payload>('orva://drag-over', (p) => handler({ type: 'over', position: at(p) })),
    listenHostEvent<Payload>('orva://drag-drop', (p) => handler({ type: 'drop', paths: p?.paths ?? [], position: at(p) })),
    listenHostEvent<Payload>('orva://drag-leave', () => handler({ type: 'leave' })),
  ]);
  return () => stops.forEach((stop) => stop());
}
