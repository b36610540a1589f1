// Figures of the window's bridge, measured in one run of the real program
// under Xvfb (printed, never asserted):
//   - median round trip of a cheap command through ipc://
//   - a 50 MiB raw answer (fs_read_bytes_raw) against the same bytes from a
//     loopback HTTP server
//   - process start to the page's first paint
//   - the host's resident memory when idle (without the web processes)
//
//   node bench/bridge_bench.js        (ORVA_BUILD_DIR selects the build)
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { openMainWindow, waitFor } from '../lib/harness.js';

const MIB = 1024 * 1024;

function hostPid(programPath) {
  const out = execFileSync('pgrep', ['-f', '-x', `${programPath} --automation`]).toString().trim();
  return Number(out.split('\n')[0]);
}

// Process start in the epoch's milliseconds. /proc/stat's btime is whole
// seconds; /proc/uptime gives the boot time to a hundredth of a second.
function processStartEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const startTicks = Number(fields[19]);
  const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptime * 1000 + (startTicks * 1000) / hz;
}

// Resident memory, and the part of it that is the host's own (anonymous
// pages: heaps, stacks, buffers) rather than pages of shared libraries.
function memoryMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]);
  return { rss: kb('VmRSS') / 1024, anon: kb('RssAnon') / 1024, file: kb('RssFile') / 1024 };
}

// The mapped files that hold the most resident pages.
function largestMappings(pid, count) {
  const sizes = new Map();
  let name = '';
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) name = head[1] || '[anonymous]';
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss) sizes.set(name, (sizes.get(name) ?? 0) + Number(rss[1]));
  }
  return [...sizes].sort((a, b) => b[1] - a[1]).slice(0, count)
    .map(([n, k]) => `${path.basename(n)} ${(k / 1024).toFixed(1)}`).join(', ');
}

const main = await openMainWindow('orva-bench-');
const { copy, driver } = main;
const bigFile = path.join(copy.dir, 'big.bin');
fs.writeFileSync(bigFile, Buffer.alloc(50 * MIB, 7));
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Access-Control-Allow-Origin': '*' });
  fs.createReadStream(bigFile).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
try {
  const pid = hostPid(copy.program);
  await driver.manage().setTimeouts({ script: 180000 });

  // Start-up in two spans: process start to the start of the page's
  // navigation (libraries, toolkit, web process), then to the first paint.
  const paint = await driver.executeScript(`
    const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint')
      || performance.getEntriesByType('paint')[0];
    return { origin: performance.timeOrigin, paint: e ? e.startTime : null, name: e ? e.name : null };
  `);
  const started = processStartEpochMs(pid);
  if (paint.paint !== null) {
    const toNavigation = paint.origin - started;
    console.log(`start to ${paint.name}: ${(toNavigation + paint.paint).toFixed(0)} ms (start to navigation ${toNavigation.toFixed(0)} ms, navigation to paint ${paint.paint.toFixed(0)} ms)`);
  } else {
    console.log('start to first paint: the web view reports no paint timing');
  }

  const trips = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => {
      // The page's clock is coarse (whole milliseconds): time batches of 100
      // calls and take the median batch.
      const batches = [];
      for (let b = 0; b < 20; b++) {
        const t0 = performance.now();
        for (let i = 0; i < 100; i++) {
          const r = await fetch(window.__orvaAutomation.ipcAddress('state_dir'), { method: 'POST', headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: '{}' });
          await r.text();
        }
        batches.push((performance.now() - t0) / 100);
      }
      batches.sort((a, b) => a - b);
      return { median: batches[10], p90: batches[18] };
    })().then(done, (e) => done({ error: String(e) }));
  `);
  console.log(`bridge round trip (state_dir, 20 batches of 100 calls): median per call ${trips.median?.toFixed(3)} ms, p90 ${trips.p90?.toFixed(3)} ms`);

  const transfer = await driver.executeAsyncScript(`
    const [root, rel, port] = [arguments[0], arguments[1], arguments[2]];
    const done = arguments[arguments.length - 1];
    (async () => {
      const best = async (get) => { let ms = Infinity, size = 0; for (let i = 0; i < 3; i++) { const t0 = performance.now(); const b = await get(); ms = Math.min(ms, performance.now() - t0); size = b.byteLength; } return { ms, size }; };
      const bridge = await best(async () => {
        const r = await fetch(window.__orvaAutomation.ipcAddress('fs_read_bytes_raw'), { method: 'POST', headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: JSON.stringify({ root, rel }) });
        if (!r.ok) throw new Error(await r.text());
        // Large answers come as the address the page fetches them from.
        if ((r.headers.get('Content-Type') || '').startsWith('text/x-orva-raw-address')) {
          return (await fetch(await r.text(), { cache: 'no-store' })).arrayBuffer();
        }
        return r.arrayBuffer();
      });
      const loopback = await best(async () => (await fetch('http://127.0.0.1:' + port + '/big.bin')).arrayBuffer());
      return { bridge, loopback };
    })().then(done, (e) => done({ error: String(e) }));
  `, copy.dir, 'big.bin', server.address().port);
  if (transfer.error) {
    console.log(`50 MiB raw answer: not measured (${transfer.error})`);
  } else {
    const rate = (t) => (t.size / MIB / (t.ms / 1000)).toFixed(0);
    console.log(`50 MiB raw answer: bridge ${transfer.bridge.ms.toFixed(0)} ms (${rate(transfer.bridge)} MiB/s), loopback HTTP ${transfer.loopback.ms.toFixed(0)} ms (${rate(transfer.loopback)} MiB/s)`);
  }

  // Idle: no request for a while.
  const idleSince = Date.now();
  await waitFor(() => Date.now() - idleSince > 2000, 5000, 'idle');
  const memory = memoryMiB(pid);
  console.log(`host resident memory when idle: ${memory.rss.toFixed(1)} MiB (own anonymous pages ${memory.anon.toFixed(1)} MiB, shared library and file pages ${memory.file.toFixed(1)} MiB)`);
  console.log(`  largest: ${largestMappings(pid, 6)}`);
} finally {
  await main.close();
  server.close();
}
