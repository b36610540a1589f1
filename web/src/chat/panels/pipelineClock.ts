// The pipeline panel's clock; tests replace it to show a stalled session.
let clock: () => number = () => Date.now();

export const panelClock = (): number => clock();

export function setPipelinePanelClock(now: (() => number) | null): void {
  clock = now ?? (() => Date.now());
}
