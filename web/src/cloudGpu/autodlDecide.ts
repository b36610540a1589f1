// Which rented machine a generation job gets: pure, so the pool decides the
// same way in tests, in the benchmark and for a queue of waiting jobs.
import { statusClass } from './autodlCatalogue';
import { isBooting, isComfyReady, type CloudGpuInstance } from './autodlClient';

export interface Slots {
  preparing: number;
  submitted: number;
}

export type Decision =
  | { kind: 'use' | 'await' | 'start'; uuid: string }
  | { kind: 'wait' };

const idle = (s: Slots): boolean => s.preparing === 0 && s.submitted === 0;

/**
 * First match wins: an idle ready machine; an idle booting one; with auto
 * start an idle stopped one; when every candidate already runs a job, a
 * ready machine with exactly one submitted job and nothing preparing;
 * otherwise wait.
 */
export function decideForJob(
  machines: readonly CloudGpuInstance[],
  slotsOf: (uuid: string) => Slots,
  autoStart: boolean,
): Decision {
  if (machines.length === 0) return { kind: 'wait' };
  const slots = new Map(machines.map((m) => [m.uuid, slotsOf(m.uuid)]));
  const s = (m: CloudGpuInstance): Slots => slots.get(m.uuid)!;
  const ready = machines.filter(isComfyReady);
  const use = ready.find((m) => idle(s(m)));
  if (use) return { kind: 'use', uuid: use.uuid };
  const booting = machines.filter(isBooting);
  const wait = booting.find((m) => idle(s(m)));
  if (wait) return { kind: 'await', uuid: wait.uuid };
  const stopped = autoStart ? machines.filter((m) => statusClass(m.status) === 'stopped') : [];
  const start = stopped.find((m) => idle(s(m)));
  if (start) return { kind: 'start', uuid: start.uuid };
  const candidates = [...ready, ...booting, ...stopped];
  if (candidates.length && candidates.every((m) => s(m).submitted >= 1)) {
    const shared = ready.find((m) => s(m).submitted === 1 && s(m).preparing === 0);
    if (shared) return { kind: 'use', uuid: shared.uuid };
  }
  return { kind: 'wait' };
}
