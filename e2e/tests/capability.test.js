// The page's capability in the real window: the access table, the HTTP
// plug-in's scope, clipboard text, the local asset protocol with seeking,
// file drops with their paths, and the close request that the page decides.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { programCopy, startSession, startXvfb, tovessaWindows, waitFor } from '../lib/harness.js';

/** Calls a command through the page's bridge: [status, answer]. */
function callScript(name, args) {
  return `
    const done = arguments[arguments.length - 1];
    fetch(window.__orvaAutomation.ipcAddress(${JSON.stringify(name)}), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: ${JSON.stringify(JSON.stringify(args ?? {}))},
    }).then(async (r) => {
      const type = r.headers.get('Content-Type') || '';
      done([r.status, type.startsWith('application/json') ? await r.json() : Array.from(new Uint8Array(await r.arrayBuffer()))]);
    }, (e) => done([0, String(e)]));
  `;
}

describe('the page capability', () => {
  let xvfb;
  let copy;
  let session;
  let driver;
  let server;
  let port;
  let home;
  let dropped;
  let dropDir;
  const call = (name, args) => driver.executeAsyncScript(callScript(name, args));

  before(async () => {
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'X-Seen': req.method });
      res.end(JSON.stringify({ path: req.url, ok: true }));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;

    xvfb = await startXvfb();
    copy = programCopy();
    // The program's home: the works archive lies below it.
    // Outside the program's folder, which is the data root the protocol serves.
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-home-'));
    // Dropped from a folder that no root covers.
    dropDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-drop-'));
    dropped = path.join(dropDir, 'dropped 图.webm');
    process.env.HOME = home;
    process.env.ORVA_TEST_DROP_FILES = dropped;
    const works = path.join(home, 'KSPV-data', 'Palvoria-存档', 'skill-data', '.palvo', '作品 1');
    fs.mkdirSync(works, { recursive: true });
    const ffmpeg = ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=4:size=160x120:rate=10', '-c:v', 'libvpx', '-b:v', '100k', '-g', '5'];
    execFileSync('ffmpeg', [...ffmpeg, path.join(works, 'clip.webm')]);
    fs.copyFileSync(path.join(works, 'clip.webm'), path.join(home, 'private.webm'));
    fs.copyFileSync(path.join(works, 'clip.webm'), dropped);

    session = await startSession({ display: xvfb.display, ...copy });
    driver = session.driver;
    await driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
    await driver.executeScript(`
      window.__seen = [];
      const original = window.__orvaEvent;
      window.__orvaEvent = (event, payload) => { window.__seen.push([event, payload]); original && original(event, payload); };
    `);
  });

  after(async () => {
    await session?.stop();
    await xvfb?.stop();
    copy?.cleanup();
    if (home) fs.rmSync(home, { recursive: true, force: true });
    if (dropDir) fs.rmSync(dropDir, { recursive: true, force: true });
    server?.close();
  });

  it('refuses commands outside the access table and keeps the window as it was', async () => {
    const before = await call('plugin:window|inner_size', {});
    assert.equal(before[0], 200);
    assert.deepEqual(await call('plugin:window|set_size', { value: { Physical: { width: 300, height: 200 } } }), [
      400,
      'Command plugin:window|set_size not allowed by ACL',
    ]);
    assert.deepEqual(await call('plugin:dialog|message', { message: 'hi' }), [400, 'Command plugin:dialog|message not allowed by ACL']);
    assert.deepEqual(await call('plugin:clipboard-manager|read_image', {}), [
      400,
      'Command plugin:clipboard-manager|read_image not allowed by ACL',
    ]);
    assert.deepEqual(await call('plugin:window|fly', {}), [400, 'Command plugin:window|fly not found']);
    assert.deepEqual(await call('plugin:window|inner_size', {}), before);
    assert.deepEqual(await call('plugin:app|platform', {}), [200, 'linux']);
  });

  it('runs the window operations of the page\'s own frame', async () => {
    assert.deepEqual(await call('plugin:window|set_decorations', { value: false }), [200, null]);
    assert.deepEqual(await call('plugin:window|is_decorated', {}), [200, false]);
    assert.deepEqual(await call('plugin:window|set_decorations', { value: true }), [200, null]);
    assert.deepEqual(await call('plugin:window|is_decorated', {}), [200, true]);
    assert.deepEqual(await call('plugin:window|scale_factor', {}), [200, 1]);
    assert.deepEqual(await call('plugin:window|get_all_windows', {}), [200, ['main']]);
    assert.deepEqual(await call('plugin:app|name', {}), [200, 'Orva']);
  });

  it('writes clipboard text and reads it back', async () => {
    const text = '剪贴板 text ✓ ' + Date.now();
    assert.deepEqual(await call('plugin:clipboard-manager|write_text', { text }), [200, null]);
    assert.deepEqual(await call('plugin:clipboard-manager|read_text', {}), [200, text]);
  });

  it('fetches plain http on 127.0.0.1 and refuses the other local addresses', async () => {
    const url = `http://127.0.0.1:${port}/prompt`;
    const [, rid] = await call('plugin:http|fetch', { clientConfig: { url, method: 'POST', dataText: '{}' } });
    const [status, head] = await call('plugin:http|fetch_send', { rid });
    assert.equal(status, 200);
    assert.equal(head.status, 200);
    assert.deepEqual(head.headers.find(([n]) => n === 'x-seen'), ['x-seen', 'POST']);
    let body = [];
    for (;;) {
      const [s, piece] = await call('plugin:http|fetch_read_body', { rid });
      assert.equal(s, 200);
      body = body.concat(piece.slice(0, -1));
      if (piece[piece.length - 1] === 1) break;
    }
    assert.deepEqual(JSON.parse(Buffer.from(body).toString()), { path: '/prompt', ok: true });

    for (const refused of [
      `https://127.0.0.1:${port}/prompt`,
      `http://0.0.0.0:${port}/`,
      `http://[::1]:${port}/`,
      `http://127.0.0.2:${port}/`,
      `http://x.localhost:${port}/`,
    ]) {
      assert.deepEqual(await call('plugin:http|fetch', { clientConfig: { url: refused } }), [
        400,
        `url not allowed on the configured scope: ${refused}`,
      ]);
    }
  });

  it('plays and seeks a video of the works root read through the asset protocol', async () => {
    const file = path.join(home, 'KSPV-data', 'Palvoria-存档', 'skill-data', '.palvo', '作品 1', 'clip.webm');
    const ranged = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch('asset://localhost/' + encodeURIComponent(arguments[0]), { headers: { Range: 'bytes=0-3' } })
        .then(async (r) => done([r.status, r.headers.get('Content-Range'), r.headers.get('Content-Type'),
                                 Array.from(new Uint8Array(await r.arrayBuffer()))]),
              (e) => done(String(e)));
    `, file);
    assert.deepEqual(ranged, [206, `bytes 0-3/${fs.statSync(file).size}`, 'video/webm', [0x1a, 0x45, 0xdf, 0xa3]]);

    // The toolkit's media player takes no custom scheme, so the page plays
    // the file from the host's loopback media server (the page's media
    // helper asks for its address): over https, with seeking.
    const [status, address] = await call('plugin:asset|media_address', { path: file });
    assert.equal(status, 200, String(address));
    assert.equal(address.replace(/^https:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\//, ''), encodeURIComponent(file));
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const video = document.createElement('video');
      video.muted = true;
      video.onerror = () => done('error ' + (video.error && video.error.code) + ' ' + (video.error && video.error.message));
      video.onloadedmetadata = () => {
        video.onseeked = () => done({ duration: video.duration, time: video.currentTime });
        video.currentTime = 3;
      };
      video.src = arguments[0];
      document.body.appendChild(video);
    `, address);
    assert.equal(typeof outcome, 'object', JSON.stringify(outcome));
    assert.ok(outcome.duration > 3.5 && outcome.duration < 4.5, JSON.stringify(outcome));
    assert.ok(Math.abs(outcome.time - 3) < 0.2, JSON.stringify(outcome));
  });

  it('refuses a file outside the allowed roots until the page allows its folder', async () => {
    const file = path.join(home, 'private.webm');
    const read = () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch('asset://localhost/' + encodeURIComponent(arguments[0]), { headers: { Range: 'bytes=0-0' } })
        .then(async (r) => done([r.status, r.status === 206 ? '' : await r.text()]), (e) => done(String(e)));
    `, file);
    // The media server follows the same rule.
    const [, address] = await call('plugin:asset|media_address', { path: file });
    const readMedia = () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch(arguments[0]).then(async (r) => done([r.status, r.ok ? (await r.arrayBuffer()).byteLength : await r.text()]),
                               (e) => done(String(e)));
    `, address);
    assert.deepEqual(await read(), [403, `asset not allowed: ${file}`]);
    assert.deepEqual(await readMedia(), [403, `asset not allowed: ${file}`]);
    assert.deepEqual(await call('plugin:asset|allow_directory', { path: '/' }), [400, 'asset folder refused: /']);
    assert.deepEqual(await call('plugin:asset|allow_directory', { path: home }), [200, null]);
    assert.deepEqual(await read(), [206, '']);
    assert.deepEqual(await readMedia(), [200, fs.statSync(file).size]);
    // Without the run's token the server answers nothing.
    const tokenless = address.replace(/\/[0-9a-f]{64}\//, '/' + '0'.repeat(64) + '/');
    assert.deepEqual(await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch(arguments[0]).then(async (r) => done([r.status, await r.text()]), (e) => done(String(e)));
    `, tokenless), [404, 'not found']);
    assert.deepEqual(await call('plugin:asset|media_address', { path: 'relative.webm' }), [
      400,
      'media address refused: relative.webm',
    ]);
  });

  it('hands a file dropped on the window to the page with its path', async () => {
    const [status] = await call('plugin:event|listen', { event: 'orva://drag-drop', handler: 1 });
    assert.equal(status, 200);
    const drop = await waitFor(
      () => driver.executeScript(`return (window.__seen.find(([e]) => e === 'orva://drag-drop') || [])[1] || null;`),
      5000,
      'the drop event',
    );
    assert.deepEqual(drop.paths, [dropped]);
    assert.equal(typeof drop.position.x, 'number');
    // A dropped file may be shown through the asset protocol.
    const answer = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      fetch('asset://localhost/' + encodeURIComponent(arguments[0]), { headers: { Range: 'bytes=0-0' } }).then((r) => done(r.status), (e) => done(String(e)));
    `, dropped);
    assert.equal(answer, 206);
  });

  it('holds the close button for the page until the page destroys the window', async () => {
    assert.equal((await call('plugin:event|listen', { event: 'orva://close-requested', handler: 2 }))[0], 200);
    // What the title bar's close button does: a close request to the window.
    assert.deepEqual(await call('plugin:window|close', {}), [200, null]);
    await waitFor(
      () => driver.executeScript(`return window.__seen.some(([e]) => e === 'orva://close-requested');`),
      5000,
      'the close request',
    );
    assert.equal(tovessaWindows(xvfb.display).length, 1);
    assert.equal(await driver.getTitle(), 'Tovessa');

    try {
      await driver.executeScript(`
        fetch(window.__orvaAutomation.ipcAddress('plugin:window|destroy'), {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      `);
    } catch {
      // The window may be gone before the script's answer.
    }
    await waitFor(() => tovessaWindows(xvfb.display).length === 0, 10000, 'the window to go');
  });
});
