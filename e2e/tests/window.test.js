// The real program in a window, driven by WebDriver: the page boots from the
// embedded table, calls host commands through the bridge and runs under the
// content security policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, openMainWindow } from '../lib/harness.js';

describe('the main window', () => {
  let main;
  let copy;
  let driver;

  before(async () => {
    main = await openMainWindow();
    ({ copy, driver } = main);
  });

  after(async () => {
    await main?.close();
  });

  it('shows the page titled "Tovessa" from the app origin', async () => {
    assert.equal(await driver.getTitle(), 'Tovessa');
    assert.match(await driver.getCurrentUrl(), /^app:\/\/localhost\//);
  });

  it('answers a host command through the page\'s bindings as hostcall does', async () => {
    // What the same command answers without a window, for the same data root.
    let expected;
    try {
      const out = execFileSync(path.join(buildDir, 'hostcall'), ['--exe-dir', copy.dir, 'state_dir']).toString();
      expected = out.trim().replace(/^OK /, '');
    } catch (error) {
      expected = error.stdout.toString().trim().replace(/^ERR /, '');
    }
    const answer = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__orvaAutomation.invoke('state_dir').then((v) => done(JSON.stringify(v)), (e) => done(String(e)));
    `);
    assert.equal(answer, expected);
  });

  it('answers through the bridge: JSON values, error texts, unknown names', async () => {
    const results = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const call = (name, body) => fetch(window.__orvaAutomation.ipcAddress(name), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body,
      }).then(async (r) => [r.status, await r.json()]);
      Promise.all([
        call('open_url', '{}'),
        call('no_such_command', '{}'),
        call('fs_exists', JSON.stringify({ root: '/', rel: 'tmp' })),
      ]).then(done, (e) => done(String(e)));
    `);
    assert.deepEqual(results[0], [
      400,
      'invalid args `url` for command `open_url`: command open_url missing required key url',
    ]);
    assert.deepEqual(results[1], [400, 'Command no_such_command not found']);
    assert.equal(results[2][0] === 200 || results[2][0] === 400, true);
  });

  it('reads raw bytes through the page\'s bindings, small ones in the answer and large ones from the host\'s loopback road', async () => {
    const sizes = { small: 1000, large: 3 * 1024 * 1024 + 17 };
    for (const [name, size] of Object.entries(sizes)) {
      const bytes = Buffer.alloc(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 12)) & 255;
      fs.writeFileSync(path.join(copy.dir, `${name}.bin`), bytes);
    }
    const read = (rel) => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__orvaAutomation.invoke('fs_read_bytes_raw', { root: arguments[0], rel: arguments[1] }).then((buffer) => {
        const view = new Uint8Array(buffer);
        let sum = 0;
        for (let i = 0; i < view.length; i++) sum = (sum * 31 + view[i]) >>> 0;
        done({ size: view.length, sum, type: Object.prototype.toString.call(buffer) });
      }, (e) => done({ error: String(e) }));
    `, copy.dir, rel);
    for (const [name, size] of Object.entries(sizes)) {
      const bytes = fs.readFileSync(path.join(copy.dir, `${name}.bin`));
      let sum = 0;
      for (const b of bytes) sum = (sum * 31 + b) >>> 0;
      assert.deepEqual(await read(`${name}.bin`), { size, sum, type: '[object ArrayBuffer]' }, name);
    }
    // An error text still arrives as the rejection.
    assert.match((await read('missing.bin')).error, /os error 2|不存在/);
  });

  it('runs no inline script, but applies inline styles', async () => {
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let violation = '';
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);
      const p = document.createElement('p');
      p.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.appendChild(p);
      setTimeout(() => done({ ran: window.__inlineRan === true, violation, color: getComputedStyle(p).color }), 100);
    `);
    assert.equal(outcome.ran, false);
    assert.match(outcome.violation, /^script-src/);
    assert.equal(outcome.color, 'rgb(1, 2, 3)');
  });

  it('does not load the page into a frame', async () => {
    const frameText = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const f = document.createElement('iframe');
      f.src = '/index.html';
      document.body.appendChild(f);
      setTimeout(() => {
        let text = null;
        try { text = f.contentDocument && f.contentDocument.querySelector('[data-booted]') ? 'booted' : 'empty'; }
        catch (e) { text = 'blocked'; }
        f.remove();
        done(text);
      }, 500);
    `);
    assert.notEqual(frameText, 'booted');
  });

  it('saves a screenshot of the window', async () => {
    const png = await driver.takeScreenshot();
    const file = path.join(buildDir, 'e2e-window.png');
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    assert.ok(fs.statSync(file).size > 1000);
  });
});
