// ComfyUI in the real window with the loopback fake: a server is registered
// and tested and a small text-to-image graph is imported through the page's
// ComfyUI store; the workflow list on disk starts with the built-ins.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir, openMainWindow, privateHomeEnv, repoRoot, waitFor } from '../lib/harness.js';

function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const comfy = window.__orvaAutomation.store('comfyui');
    const invoke = window.__orvaAutomation.invoke;
    (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
      (value) => done({ value }),
      (e) => done({ error: String(e && e.message ? e.message : e) }),
    );
    `,
    ...args,
  );
}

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
      const [address, graph] = args;
      await comfy.ensureLoaded();
      const id = await comfy.upsert({ name: '本机', address, authType: 'none', authUsername: '', authCredential: '', timeoutMs: 120000, maxConcurrency: 1 });
      const ok = await comfy.testConnection(id);
      const imported = await comfy.importWorkflow(JSON.stringify(graph), '文生图', 'image');
      const dir = await invoke('config_dir');
      return { ok, message: comfy.statusMessage[id], missing: imported.recognition.missing, dir };
      `,
      `http://0.0.0.0:${fake.port}`,
      GRAPH,
    );
    assert.equal(result.error, undefined);
    assert.equal(result.value.ok, true);
    assert.equal(result.value.message, '已连接 · 5 个节点 · 1 个模型文件');
    assert.deepEqual(result.value.missing, []);
    const list = await waitFor(() => {
      const file = path.join(result.value.dir, 'comfyui-workflows.json');
      return fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).workflows;
    }, 5000, 'the workflow list');
    assert.deepEqual(list.slice(0, 2).map((w) => w.id), ['u17-omni-ref', 'u06-multi-ref']);
    assert.equal(list[2].name, '文生图');

    const shots = path.join(buildDir, 'e2e-shots');
    fs.mkdirSync(shots, { recursive: true });
    fs.writeFileSync(path.join(shots, 'comfyui-run.png'), await driver.takeScreenshot(), 'base64');
  });
});
