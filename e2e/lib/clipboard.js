// The test display's clipboard, owned by xclip: a picture or text put there
// as a user's copy would, ready before the test reads it.
import { spawn, spawnSync } from 'node:child_process';
import { waitFor } from './harness.js';

/** The targets the clipboard of `display` offers now (empty when no one owns it). */
function clipboardTargets(display) {
  const r = spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
    timeout: 5000,
  });
  return r.status === 0 ? r.stdout.split('\n').map((t) => t.trim()) : [];
}

/**
 * Makes `file` the clipboard's content of type `type` on `display` and waits
 * until the clipboard offers it: xclip takes the selection only once it has
 * started and read the file, which on a loaded machine comes well after the
 * spawn. Answers the function that gives the clipboard up.
 */
export async function ownClipboard(display, type, file) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  const release = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill();
  };
  try {
    await waitFor(() => child.exitCode !== null || clipboardTargets(display).includes(type), 20000, `xclip to own the clipboard as ${type}`);
  } catch (e) {
    release();
    throw e;
  }
  if (child.exitCode !== null) throw new Error(`xclip ended (${child.exitCode}) before it owned the clipboard`);
  return release;
}
