// Starting the real program from an empty folder: the data folders beside it,
// the hand-over of a second start, and a start where a folder cannot be made.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { displayEnv, programCopy, startXvfb, stopChild, tovessaWindows, waitFor } from '../lib/harness.js';

const DATA_FOLDERS = [
  'ProtectedData',
  'UserData/skills',
  'UserData/api-sites',
  'UserData/config',
  'UserData/state',
  'Cache',
  'Logs',
];

function childCount(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).length;
  } catch {
    return 0;
  }
}

function start(copy, display, args = []) {
  const env = displayEnv(display, { XDG_RUNTIME_DIR: copy.runtimeDir });
  return spawn(copy.program, args, { env, cwd: copy.dir, stdio: 'ignore' });
}

describe('starting the program', () => {
  let xvfb;
  const running = [];
  const copies = [];

  before(async () => {
    xvfb = await startXvfb();
  });

  after(async () => {
    for (const child of running) await stopChild(child);
    await xvfb?.stop();
    for (const copy of copies) copy.cleanup();
  });

  it('creates the data folders beside the program, and a second start hands over', async (t) => {
    const copy = programCopy();
    copies.push(copy);
    const first = start(copy, xvfb.display);
    running.push(first);
    await waitFor(() => tovessaWindows(xvfb.display).length === 1, 15000, 'the window');
    await waitFor(() => DATA_FOLDERS.every((f) => fs.existsSync(path.join(copy.dir, f))), 5000, 'the folders');
    for (const folder of DATA_FOLDERS) {
      assert.ok(fs.statSync(path.join(copy.dir, folder)).isDirectory(), folder);
    }

    // Let the first instance finish starting its web processes, so that the
    // second start is timed on its own.
    await waitFor(() => childCount(first.pid) >= 2, 15000, 'the web processes');
    const began = Date.now();
    const second = spawnSync(copy.program, ['--some-argument'], {
      env: displayEnv(xvfb.display, { XDG_RUNTIME_DIR: copy.runtimeDir }),
      timeout: 10000,
    });
    const took = Date.now() - began;
    assert.equal(second.status, 0);
    // The time is a figure to read, not a pass mark: it depends on the machine's load.
    t.diagnostic(`second start exited after ${took} ms`);
    assert.equal(String(second.stderr), '', 'the hand-over was taken');
    assert.equal(tovessaWindows(xvfb.display).length, 1);
    assert.equal(first.exitCode, null, 'the first instance keeps running');
    await stopChild(first);
    await waitFor(() => tovessaWindows(xvfb.display).length === 0, 5000, 'the window to go');
  });

  it('opens the window although a file stands where a folder must go', async () => {
    const copy = programCopy();
    copies.push(copy);
    fs.writeFileSync(path.join(copy.dir, 'UserData'), 'not a folder');
    const child = start(copy, xvfb.display, ['--no-single-instance']);
    running.push(child);
    await waitFor(() => tovessaWindows(xvfb.display).length === 1, 15000, 'the window');
    await waitFor(() => fs.existsSync(path.join(copy.dir, 'ProtectedData')), 5000, 'the first folder');
    // Folders are made in order and the first failure stops the rest.
    assert.ok(fs.statSync(path.join(copy.dir, 'ProtectedData')).isDirectory());
    assert.equal(fs.existsSync(path.join(copy.dir, 'Cache')), false);
    assert.equal(fs.existsSync(path.join(copy.dir, 'Logs')), false);
    assert.equal(child.exitCode, null);
    await stopChild(child);
  });
});
