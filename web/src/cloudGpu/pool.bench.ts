// Speed of the cloud-GPU pool (asserts nothing; goals: a refresh of 40
// machines with their snapshots against the loopback fake within 500 ms; the
// claim decisions of 20 waiting jobs under 5 ms of page time).
//   npx vitest bench --run src/cloudGpu/pool.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { setTransport, type Transport } from '@/host/invoke';
import { setPluginFetch } from '@/net/apiFetch';
import { setAutoDlHosts } from './autodlCatalogue';
import { listInstancesWithDetails, mergeInstances, normalizeInstance, type CloudGpuInstance } from './autodlClient';
import { decideForJob, type Slots } from './autodlDecide';
import { nodeFetch, startFakeCloudGpu, type FakeCloudGpu } from '@tests/support/fakes/fakeCloudGpuProcess';

const machines: CloudGpuInstance[] = Array.from({ length: 40 }, (_, i) =>
  normalizeInstance({ uuid: `m-${i}`, status: ['running', 'stopped', 'starting'][i % 3], service_6006_domain: `m-${i}.example` })!,
);

let fake: FakeCloudGpu;
beforeAll(async () => {
    fake = await startFakeCloudGpu(['--comfy', 'http://127.0.0.1:9']);
    await fake.scenario({ machines: 40, hold: true });
    setAutoDlHosts({ api: fake.url, market: fake.url });
    // Only the HTTP plug-in's road is used: requests go to this machine.
    setTransport({ invoke: () => Promise.reject(new Error('no host in this bench')) } as unknown as Transport);
    setPluginFetch(nodeFetch);
});
afterAll(async () => {
  setPluginFetch(null);
  setTransport(null);
  setAutoDlHosts(null);
  await fake.stop();
});

describe('the pool', () => {
  bench(
    'refresh 40 machines with their snapshots',
    async () => {
      mergeInstances(machines, await listInstancesWithDetails(fake.token), {});
    },
    { iterations: 10, time: 0, warmupIterations: 1 },
  );

  bench('decide for 20 waiting jobs over 40 machines', () => {
    const slots = new Map<string, Slots>();
    const of = (uuid: string): Slots => slots.get(uuid) ?? { preparing: 0, submitted: 0 };
    for (let job = 0; job < 20; job++) {
      const d = decideForJob(machines, of, true);
      if (d.kind !== 'wait') slots.set(d.uuid, { ...of(d.uuid), preparing: of(d.uuid).preparing + 1 });
    }
  });
});
