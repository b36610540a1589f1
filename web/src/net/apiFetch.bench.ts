// Throughput of apiFetch on the gated road, printed in MiB/s (asserts nothing):
//   - page side alone: FetchEvent messages of a 64 MiB body, already encoded,
//     delivered by an in-memory transport into apiFetch's Response stream
//     (base64 decoding and streaming, the page's share of the work);
//   - through the real host: a loopback server, gated_fetch in hostcall
//     --stdio, apiFetch. The stdio test transport (JSON lines through a pipe)
//     bounds this figure; the window's bridge replaces it in the program.
//   npx vitest bench --run src/net/apiFetch.bench.ts
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { setTransport, type Transport } from '@/host';
import { TestHost } from '@tests/support/host/testHost';
import { apiFetch } from './apiFetch';

const MIB = 1024 * 1024;
const CHUNK = 262_144;
const body = Buffer.alloc(64 * MIB, 7);
const chunkB64 = body.subarray(0, CHUNK).toString('base64');

/** Answers every gated_fetch with meta, 256 data chunks and end, one message per task. */
function memoryTransport(): Transport {
  let handler: (m: unknown) => void = () => {};
  return {
    channel: (onMessage) => {
      handler = onMessage;
      return '__CHANNEL__:1';
    },
    closeChannel: () => {},
    listen: () => Promise.resolve(() => {}),
    invoke: async (command) => {
      if (command !== 'gated_fetch') return null;
      handler({ event: 'meta', data: { status: 200, headers: [['content-type', 'application/octet-stream']] } });
      for (let i = 0; i < body.length / CHUNK; i++) {
        await new Promise((r) => setTimeout(r, 0));
        handler({ event: 'data', data: { chunk: chunkB64 } });
      }
      handler({ event: 'end' });
      return null;
    },
  };
}

async function drain(response: Response): Promise<number> {
  const reader = response.body!.getReader();
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return n;
    n += value.length;
  }
}

async function measure(label: string, url: string): Promise<void> {
  const t0 = performance.now();
  const n = await drain(await apiFetch(url));
  const seconds = (performance.now() - t0) / 1000;
  process.stdout.write(`${label}: ${(n / MIB / seconds).toFixed(1)} MiB/s (${n} bytes)\n`);
}

const server = createServer((_req, res) => {
  res.writeHead(200, { 'content-type': 'application/octet-stream' });
  res.end(body);
});
let host: TestHost;
let url = '';

beforeAll(async () => {
  await new Promise<void>((resolve) => server.listen(0, '::ffff:127.0.0.1', resolve));
  url = `http://[::ffff:127.0.0.1]:${(server.address() as AddressInfo).port}/big`;
  host = TestHost.inTempFolder({ env: { http_proxy: '', https_proxy: '', all_proxy: '' } });
  console.info = () => {};
});
afterAll(async () => {
  setTransport(null);
  await host.close();
  server.close();
});

describe('apiFetch gated road', () => {
  const once = { iterations: 3, time: 0, warmupIterations: 0 };
  bench('page side, 64 MiB', async () => {
    setTransport(memoryTransport());
    await measure('apiFetch page side', 'https://api.example.com/big');
  }, once);
  bench('through hostcall --stdio, 64 MiB', async () => {
    setTransport(host);
    await measure('apiFetch through the host (stdio transport)', url);
  }, once);
});
