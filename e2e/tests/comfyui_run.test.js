// ComfyUI in the real window with the loopback fake: a listen-on-all address
// is refused in words, a server is registered and tested and a small text-to-image graph is imported through the page's
// ComfyUI store; the workflow list on disk starts with the built-ins. Then
// media generation runs the workflow ("_comfyui") and makes a picture, and
// cancelled jobs are taken off the server: an interrupt only when ours is the
// server's only job.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir, openMainWindow, privateHomeEnv, repoRoot, waitFor } from '../lib/harness.js';
import { pageRunner } from '../lib/page.js';

const inPage = (driver, body, ...args) => pageRunner(driver, "const comfy = window.__orvaAutomation.store('comfyui');")(body, ...args);

async function fakeLog(port) {
  const res = await fetch(`http://127.0.0.1:${port}/__fake/log`);
  return res.json();
}

async function fakePost(port, what, body = {}) {
  await fetch(`http://127.0.0.1:${port}/__fake/${what}`, { method: 'POST', body: JSON.stringify(body) });
}

const posts = (log, p) => log.filter((e) => e.method === 'POST' && e.path === p);

function startFake() {
  const child = spawn(process.execPath, [path.join(repoRoot, 'scripts/fakes/fake-comfyui.mjs'), '--models', 'checkpoints=a.safetensors'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, port: Number(line.trim()) }));
  });
}

const GRAPH = {
  4: { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'a.safetensors' } },
  6: { class_type: 'CLIPTextEncode', inputs: { text: 'x', clip: ['4', 1] } },
  3: { class_type: 'KSampler', inputs: { seed: 1, model: ['4', 0], positive: ['6', 0] } },
  9: { class_type: 'SaveImage', inputs: { images: ['3', 0] } },
};

describe('ComfyUI in the window', () => {
  let main;
  let fake;
  let workflowId;

  before(async () => {
    fake = await startFake();
    main = await openMainWindow('orva-comfyui-', { env: (copy) => privateHomeEnv(copy.dir) });
  });

  after(async () => {
    await main?.close();
    fake?.child.kill('SIGTERM');
  });

  it('registers and tests a server and imports a workflow behind the built-ins', async () => {
    const { driver } = main;
    const result = await inPage(
      driver,
      `
      const [address, graph, listenAll] = args;
      await comfy.ensureLoaded();
      const draft = (name, at) => ({ name, address: at, authType: 'none', authUsername: '', authCredential: '', timeoutMs: 120000, maxConcurrency: 1 });
      // A listen-on-all address is no address to connect to: refused, never rewritten.
      const all = await comfy.upsert(draft('全部网卡', listenAll));
      const refused = { ok: await comfy.testConnection(all), message: comfy.statusMessage[all] };
      await comfy.remove(all);
      const id = await comfy.upsert(draft('本机', address));
      const ok = await comfy.testConnection(id);
      const imported = await comfy.importWorkflow(JSON.stringify(graph), '文生图', 'image');
      const dir = await invoke('config_dir');
      return { refused, ok, message: comfy.statusMessage[id], missing: imported.recognition.missing, dir, imported: imported.id };
      `,
      `http://127.0.0.1:${fake.port}`,
      GRAPH,
      `http://0.0.0.0:${fake.port}`,
    );
    assert.equal(result.error, undefined);
    assert.deepEqual(result.value.refused, { ok: false, message: '连接不上：loopback_fetch 只允许本机回环地址' });
    assert.equal(result.value.ok, true);
    assert.equal(result.value.message, '已连接 · 5 个节点 · 1 个模型文件');
    assert.deepEqual(result.value.missing, []);
    const list = await waitFor(() => {
      const file = path.join(result.value.dir, 'comfyui-workflows.json');
      return fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).workflows;
    }, 5000, 'the workflow list');
    assert.deepEqual(list.slice(0, 2).map((w) => w.id), ['u17-omni-ref', 'u06-multi-ref']);
    assert.equal(list[2].name, '文生图');

    workflowId = result.value.imported;
  });

  it('generates a picture through the workflow as a "_comfyui" model', async () => {
    const { driver } = main;
    await fakePost(fake.port, 'reset');
    const result = await inPage(
      driver,
      `
      const [id] = args;
      const list = await window.__orvaAutomation.media.executeActiveImage({
        imageConfig: { prompt: '雨夜里的红色纸伞', size: '2K', aspectRatio: '9:16' },
        modelRef: { siteId: '_comfyui', modelName: id },
      });
      // Shown on the page for the screenshot.
      const figure = document.createElement('figure');
      figure.style.cssText = 'position:fixed;left:24px;bottom:24px;margin:0;padding:12px;background:var(--panel,#222);border-radius:10px;z-index:9999;font:13px sans-serif';
      const img = document.createElement('img');
      img.alt = 'ComfyUI 生成结果';
      img.style.cssText = 'display:block;width:160px;height:160px;image-rendering:pixelated;border:1px solid currentColor';
      await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = list[0]; });
      const caption = document.createElement('figcaption');
      caption.textContent = '本机-文生图 · 已生成 ' + list.length + ' 张';
      figure.append(img, caption);
      document.body.appendChild(figure);
      return { count: list.length, head: list[0].slice(0, 30) };
      `,
      workflowId,
    );
    assert.equal(result.error, undefined, result.error);
    assert.equal(result.value.count, 1);
    assert.match(result.value.head, /^data:image\/png;base64,/);
    const log = await fakeLog(fake.port);
    const prompt = JSON.parse(posts(log, '/prompt')[0].body).prompt;
    assert.equal(prompt['6'].inputs.text, '雨夜里的红色纸伞');
    assert.ok(log.some((e) => e.method === 'GET' && e.path.startsWith('/view?')));
    assert.ok(!log.some((e) => e.path === '/ws'));

    const shots = path.join(buildDir, 'e2e-shots');
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'comfyui-run.png'), await driver.takeScreenshot(), 'base64');
  });

  // Starts a job that the fake never finishes; the page keeps its cancel.
  const start = (name) =>
    inPage(
      main.driver,
      `
      const [id, name] = args;
      const ctl = new AbortController();
      const job = window.__orvaAutomation.media
        .executeActiveImage({ imageConfig: { prompt: name, size: '2K', aspectRatio: '9:16' }, modelRef: { siteId: '_comfyui', modelName: id }, signal: ctl.signal })
        .then(() => 'finished', (e) => e.name);
      (window.__comfyJobs ??= {})[name] = { ctl, job };
      `,
      workflowId,
      name,
    );
  const cancel = (name) => inPage(main.driver, 'const j = window.__comfyJobs[args[0]]; j.ctl.abort(); return j.job;', name);
  const promptsSeen = (n) => waitFor(async () => posts(await fakeLog(fake.port), '/prompt').length >= n, 8000, `${n} submitted prompts`);

  it('cancelling the only job deletes its queue entry and interrupts the server', async () => {
    await fakePost(fake.port, 'reset');
    await fakePost(fake.port, 'scenario', { neverComplete: true });
    await start('only');
    await promptsSeen(1);
    assert.equal((await cancel('only')).value, 'AbortError');
    const log = await waitFor(async () => {
      const l = await fakeLog(fake.port);
      return posts(l, '/interrupt').length ? l : null;
    }, 5000, 'the interrupt');
    assert.deepEqual(posts(log, '/queue').map((e) => JSON.parse(e.body)), [{ delete: ['p1'] }]);
    assert.equal(posts(log, '/interrupt').length, 1);
  });

  it('cancelling one of two jobs on the server only deletes its queue entry', async () => {
    await fakePost(fake.port, 'reset');
    await fakePost(fake.port, 'scenario', { neverComplete: true });
    await start('first');
    await promptsSeen(1);
    await start('second');
    await promptsSeen(2);
    const [first, second] = posts(await fakeLog(fake.port), '/prompt').map((e) => JSON.parse(e.body).prompt['6'].inputs.text);
    assert.deepEqual([first, second], ['first', 'second']);
    assert.equal((await cancel('second')).value, 'AbortError');
    let log = await waitFor(async () => {
      const l = await fakeLog(fake.port);
      return posts(l, '/queue').length ? l : null;
    }, 5000, 'the queue delete');
    assert.deepEqual(posts(log, '/queue').map((e) => JSON.parse(e.body)), [{ delete: ['p2'] }]);
    assert.deepEqual(posts(log, '/interrupt'), []);
    // The first is now alone on the server: its cancel may interrupt.
    assert.equal((await cancel('first')).value, 'AbortError');
    log = await fakeLog(fake.port);
    assert.deepEqual(posts(log, '/queue').map((e) => JSON.parse(e.body)), [{ delete: ['p2'] }, { delete: ['p1'] }]);
    assert.equal(posts(log, '/interrupt').length, 1);
  });
});
