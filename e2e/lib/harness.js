// Starts what an end-to-end test needs, each piece its own: a private X
// server (Xvfb), a copy of the program in an empty folder, WebKitWebDriver,
// and a WebDriver session on the program's window.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, WebDriver, until } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const buildDir = process.env.ORVA_BUILD_DIR ?? path.join(repoRoot, 'build');
export const programPath = path.join(buildDir, 'orva');

/** Polls `check` until it returns a truthy value or `ms` have passed. */
export async function waitFor(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/**
 * Loads the page again, optionally at another route (`#/…`), and waits until
 * the new document has loaded. A video still starting up (the cover's clips
 * right after start) can deadlock the web view's media pipeline when its page
 * goes away, so the cover is left first and the reload waits for no video.
 * The page reloads itself from a script and the wait for the new document is
 * ours and bounded (WebDriver's own refresh sits out its page-load limit).
 */
export async function reloadPage(driver, route = null, ms = 30000) {
  // Leave the cover (Enter, as a user does) so that no clip is playing when the page goes.
  if (await driver.executeScript('return !!document.querySelector(".cover");')) {
    await driver.executeScript('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));');
  }
  await waitFor(
    () => driver.executeScript('return document.querySelectorAll("video").length === 0;'),
    15000,
    'the page to hold no video',
  );
  await driver.executeScript(
    `window.__e2eOldDocument = true;
     const route = arguments[0];
     setTimeout(() => {
       if (route !== null) location.hash = route;
       location.reload();
     }, 0);`,
    route,
  );
  await waitFor(async () => {
    try {
      return await driver.executeScript(
        'return window.__e2eOldDocument !== true && document.readyState === "complete";',
      );
    } catch {
      return false; // the old document is going away
    }
  }, ms, 'the page to load again');
}

// The session bus of each display, as a desktop session has one: without
// it the toolkit waits seconds for the accessibility bus at every start.
const sessionBuses = new Map();

/** One line of a child's output (its first), or a rejection when it exits. */
function firstLine(child, stream, what) {
  return new Promise((resolve, reject) => {
    let out = '';
    let errText = '';
    child.stderr?.on('data', (d) => (errText += d));
    stream.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    child.on('exit', (code) => reject(new Error(`${what} exited (${code}): ${errText}`)));
  });
}

/** A private X server with a session bus; resolves to { display, stop }. */
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = `:${await firstLine(xvfb, xvfb.stdio[3], 'Xvfb')}`;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let keyring;
  try {
    const address = await firstLine(bus, bus.stdout, 'dbus-daemon');
    sessionBuses.set(display, address);
    keyring = await startKeyring(address);
  } catch (err) {
    sessionBuses.delete(display);
    await stopChild(bus);
    await stopChild(xvfb);
    throw err;
  }
  return {
    display,
    stop: async () => {
      sessionBuses.delete(display);
      await keyring.stop();
      await stopChild(bus);
      await stopChild(xvfb);
    },
  };
}

/**
 * An unlocked keyring of its own on a session bus, so that the program's
 * credential store works without touching the user's keyring: a non-empty
 * password and an existing keyrings/ folder create and unlock the login
 * keyring without a prompt.
 */
async function startKeyring(busAddress) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-e2e-keyring-'));
  fs.mkdirSync(path.join(home, 'keyrings'));
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: home, DBUS_SESSION_BUS_ADDRESS: busAddress },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  daemon.stdin.end('orva-e2e');
  try {
    await firstLine(daemon, daemon.stdout, 'gnome-keyring-daemon');
    // The daemon speaks before it owns the secrets name; a call in between
    // would make the bus start another daemon that knows nothing of this keyring.
    await waitFor(
      () => {
        try {
          const out = execFileSync(
            'dbus-send',
            ['--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
            { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] },
          );
          return /boolean true/.test(out);
        } catch {
          return false;
        }
      },
      10000,
      'the keyring daemon on the test bus',
    );
  } catch (err) {
    await stopChild(daemon);
    fs.rmSync(home, { recursive: true, force: true });
    throw err;
  }
  return {
    stop: async () => {
      await stopChild(daemon);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

/** The environment of a program shown on `display`. */
export function displayEnv(display, extra = {}) {
  const env = { ...process.env, DISPLAY: display, ...extra };
  const bus = sessionBuses.get(display);
  if (bus) env.DBUS_SESSION_BUS_ADDRESS = bus;
  return env;
}

export function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  });
}

/**
 * The environment that keeps a program's per-user data (HOME, the works
 * archive, the data folders) inside `dir`.
 */
export function privateHomeEnv(dir) {
  const home = path.join(dir, 'home');
  const data = path.join(home, '.local', 'share');
  fs.mkdirSync(data, { recursive: true });
  return { HOME: home, USERPROFILE: home, XDG_DATA_HOME: data, LOCALAPPDATA: data };
}

/** An empty folder holding a copy of the program and its resources; removed by `cleanup`. */
export function programCopy(prefix = 'orva-e2e-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.copyFileSync(programPath, path.join(dir, 'orva'));
  fs.chmodSync(path.join(dir, 'orva'), 0o755);
  // The program finds its presets, packs and style references beside itself.
  const resources = path.join(buildDir, 'resources');
  if (fs.existsSync(resources)) fs.cpSync(resources, path.join(dir, 'resources'), { recursive: true });
  const runtime = path.join(dir, '.runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  return {
    dir,
    program: path.join(dir, 'orva'),
    // The single-instance lock and socket live here, away from other runs.
    runtimeDir: runtime,
    cleanup: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

/** Titles of the top-level windows named "Tovessa" on `display`. */
export function tovessaWindows(display) {
  // A window that closes while the tree is walked makes xwininfo fail with
  // "Bad Window"; walk it again then (a few times at most).
  for (let attempt = 1; ; attempt++) {
    try {
      const tree = execFileSync('xwininfo', ['-root', '-tree'], {
        env: { ...process.env, DISPLAY: display },
        stdio: ['ignore', 'pipe', 'pipe'],
      }).toString();
      return tree.split('\n').filter((line) => line.includes('"Tovessa"'));
    } catch (err) {
      if (attempt >= 5) throw err;
    }
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

/**
 * WebKitWebDriver on a free port and a session on the program: resolves to
 * { driver, stop }.
 */
export async function startSession({ display, program, runtimeDir, env: extraEnv = {} }) {
  const port = await freePort();
  const env = displayEnv(display, { XDG_RUNTIME_DIR: runtimeDir, ...extraEnv });
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const url = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      try {
        const res = await fetch(`${url}/status`);
        return res.ok;
      } catch {
        return false;
      }
    },
    10000,
    `WebKitWebDriver (${log})`,
  );
  const capabilities = new Map([
    ['webkitgtk:browserOptions', { binary: program, args: ['--automation'] }],
  ]);
  const driver = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
  return {
    driver,
    stop: async () => {
      try {
        await driver.quit();
      } catch {
        // the session may already be gone with its window
      }
      await stopChild(child);
    },
  };
}

/**
 * The program's main window in a private X server, its page booted:
 * resolves to { display, copy, driver, close }. `options.env` adds to the
 * program's environment (an object, or a function of the program copy).
 */
export async function openMainWindow(prefix, options = {}) {
  const xvfb = await startXvfb();
  const copy = programCopy(prefix);
  const env = typeof options.env === 'function' ? options.env(copy) : (options.env ?? {});
  let session;
  const close = async () => {
    await session?.stop();
    await xvfb.stop();
    copy.cleanup();
  };
  try {
    session = await startSession({ display: xvfb.display, ...copy, env });
    await session.driver.wait(until.elementLocated(By.css('[data-booted="true"]')), 30000);
  } catch (err) {
    await close();
    throw err;
  }
  return { display: xvfb.display, copy, driver: session.driver, close };
}
