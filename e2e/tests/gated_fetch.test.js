// The gated road in the real window: a body streamed by the host's
// gated_fetch as channel messages, sent in batches per main-loop turn,
// reaches the page's apiFetch whole and in order, and a handler that throws
// does not stop the messages after it in its batch.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { openMainWindow } from '../lib/harness.js';

const SIZE = 3 * 1024 * 1024 + 5; // about a hundred 32 KiB messages and a short last one

describe('the gated road', () => {
  let main;
  let driver;
  let server;
  let base;

  before(async () => {
    const body = Buffer.alloc(SIZE);
    for (let i = 0; i < SIZE; i++) body[i] = (i * 31 + (i >> 15)) & 255;
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/plain', 'X-Kind': 'streamed' });
      // Several writes, so that the host sees the body in pieces.
      for (let at = 0; at < SIZE; at += 200_000) res.write(body.subarray(at, Math.min(SIZE, at + 200_000)));
      res.end();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
    main = await openMainWindow();
    driver = main.driver;
  });

  after(async () => {
    await main?.close();
    server?.close();
  });

  it('streams a body whole and in order: meta, the data messages, end', async () => {
    await driver.manage().setTimeouts({ script: 60000 });
    const out = await driver.executeAsyncScript(
      `
      const [url, size] = [arguments[0], arguments[1]];
      const done = arguments[arguments.length - 1];
      (async () => {
        const original = window.__orvaChannel;
        const events = [];
        window.__orvaChannel = (id, message) => {
          events.push(message && message.event);
          return original(id, message);
        };
        try {
          const response = await window.__orvaAutomation.apiFetchGated(url);
          const bytes = new Uint8Array(await response.arrayBuffer());
          let wrong = -1;
          for (let i = 0; i < size; i++) if (bytes[i] !== ((i * 31 + (i >> 15)) & 255)) { wrong = i; break; }
          return { status: response.status, kind: response.headers.get('x-kind'), length: bytes.length, wrong,
            first: events[0], last: events[events.length - 1], data: events.filter((e) => e === 'data').length };
        } finally {
          window.__orvaChannel = original;
        }
      })().then(done, (e) => done({ error: String(e) }));
    `,
      `${base}/body`,
      SIZE,
    );
    assert.equal(out.error, undefined);
    assert.deepEqual(
      { status: out.status, kind: out.kind, length: out.length, wrong: out.wrong, first: out.first, last: out.last },
      { status: 200, kind: 'streamed', length: SIZE, wrong: -1, first: 'meta', last: 'end' },
    );
    assert.equal(out.data, Math.ceil(SIZE / 32768));
  });

  it('keeps delivering the messages of a batch after a handler throws', async () => {
    const out = await driver.executeAsyncScript(`
      const [url] = [arguments[0]];
      const done = arguments[arguments.length - 1];
      (async () => {
        const original = window.__orvaChannel;
        let thrown = 0;
        // Throws at the first data message, as a faulty page handler would;
        // the bridge's own function then still gets every message.
        window.__orvaChannel = (id, message) => {
          if (message && message.event === 'data' && thrown++ === 0) throw new Error('page fault');
          return original(id, message);
        };
        try {
          const response = await window.__orvaAutomation.apiFetchGated(url);
          const length = (await response.arrayBuffer()).byteLength;
          return { thrown, length };
        } finally {
          window.__orvaChannel = original;
        }
      })().then(done, (e) => done({ error: String(e) }));
    `, `${base}/again`);
    assert.equal(out.error, undefined);
    // The one dropped message is the one whose handler threw; all the
    // following messages of its batch still arrived, up to "end".
    assert.ok(out.thrown > 1, `only ${out.thrown} data message(s) reached the page`);
    assert.equal(out.length, SIZE - 32768);
  });
});
