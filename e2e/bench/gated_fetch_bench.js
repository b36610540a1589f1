// Figure of the gated road in the real window (printed, never asserted): the
// page's apiFetch reads a 50 MiB body from a loopback HTTP server through the
// host's gated_fetch, whose channel messages carry the body in base64. Two
// content types: text/plain (32 KiB per message) and octet-stream (256 KiB).
//
// apiFetch sends addresses of this machine through the HTTP plug-in, so the
// bench calls the page's `apiFetchGated` (apiFetch held on the gated road),
// which the built page installs on window only under automation.
//
//   node bench/gated_fetch_bench.js   (ORVA_BUILD_DIR selects the build)
import http from 'node:http';
import { openMainWindow } from '../lib/harness.js';

const MIB = 1024 * 1024;
const SIZE = 50 * MIB;

// A body whose bytes differ from their neighbours, so that a lost or doubled
// message shows in the page's check.
const body = Buffer.alloc(SIZE);
for (let i = 0; i < SIZE; i++) body[i] = (i * 7 + (i >> 16)) & 255;

const server = http.createServer((req, res) => {
  const type = req.url === '/octets' ? 'application/octet-stream' : 'text/plain';
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': SIZE });
  res.end(body);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

const main = await openMainWindow('orva-bench-');
const { driver } = main;
try {
  await driver.manage().setTimeouts({ script: 300000 });
  for (const [path, label] of [
    ['/text', 'text/plain, 32 KiB messages'],
    ['/octets', 'octet-stream, 256 KiB messages'],
  ]) {
    const out = await driver.executeAsyncScript(
      `
      const [url, size] = [arguments[0], arguments[1]];
      const done = arguments[arguments.length - 1];
      (async () => {
        const hook = window.__orvaAutomation;
        if (!hook) throw new Error('the page has no automation hook (navigator.webdriver is ' + navigator.webdriver + ')');
        let best = Infinity;
        for (let i = 0; i < 3; i++) {
          const t0 = performance.now();
          const response = await hook.apiFetchGated(url);
          const bytes = new Uint8Array(await response.arrayBuffer());
          const ms = performance.now() - t0;
          if (bytes.length !== size) throw new Error('got ' + bytes.length + ' bytes');
          for (let p = 0; p < size; p += 65521) {
            if (bytes[p] !== ((p * 7 + (p >> 16)) & 255)) throw new Error('byte ' + p + ' differs');
          }
          best = Math.min(best, ms);
        }
        return { ms: best };
      })().then(done, (e) => done({ error: String(e) }));
    `,
      base + path,
      SIZE,
    );
    if (out.error) {
      console.log(`apiFetch on the gated road, 50 MiB (${label}): not measured (${out.error})`);
    } else {
      const rate = SIZE / MIB / (out.ms / 1000);
      console.log(`apiFetch on the gated road, 50 MiB (${label}): ${out.ms.toFixed(0)} ms (${rate.toFixed(1)} MiB/s)`);
    }
  }
} finally {
  await main.close();
  server.close();
}
