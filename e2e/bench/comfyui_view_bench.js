// Figure of a ComfyUI download in the real window (printed, never asserted):
// a 60 MB video from the fake server's /view turned into a data URI, timed
// from the job's download step to the caller holding the result, for a
// "_comfyui" video model through media generation, and the transfer's
// share: the host's streamed road alone.
//   node bench/comfyui_view_bench.js   (ORVA_BUILD_DIR selects the build)
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { openMainWindow, privateHomeEnv, repoRoot } from '../lib/harness.js';

const GOAL = 1500;
const RUNS = 3;
const BYTES = 60 * 1024 * 1024;

// A text-to-video graph the recogniser binds fully (prompt and video output).
const GRAPH = {
  4: { class_type: 'CheckpointLoaderSimple', inputs: { ckpt_name: 'a.safetensors' } },
  6: { class_type: 'CLIPTextEncode', inputs: { text: 'x', clip: ['4', 1] } },
  3: { class_type: 'KSampler', inputs: { seed: 1, model: ['4', 0], positive: ['6', 0] } },
  9: { class_type: 'SaveVideo', inputs: { video: ['3', 0] } },
};

const fake = spawn(process.execPath, [path.join(repoRoot, 'scripts/fakes/fake-comfyui.mjs'), '--models', 'checkpoints=a.safetensors'], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const port = await new Promise((resolve) => createInterface({ input: fake.stdout }).once('line', (l) => resolve(Number(l.trim()))));
await fetch(`http://127.0.0.1:${port}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ bigViewBytes: BYTES }) });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const main = await openMainWindow('orva-bench-', { env: (copy) => privateHomeEnv(copy.dir) });
try {
  const { driver } = main;
  await driver.manage().setTimeouts({ script: 300000 });
  const got = await driver.executeAsyncScript(
    `
    const done = arguments[arguments.length - 1];
    const [address, graph, runs] = [arguments[0], arguments[1], arguments[2]];
    const a = window.__orvaAutomation;
    (async () => {
      const comfy = a.store('comfyui');
      await comfy.ensureLoaded();
      await comfy.upsert({ name: '本机', address, authType: 'none', authUsername: '', authCredential: '', timeoutMs: 120000, maxConcurrency: 1 });
      const { id } = await comfy.importWorkflow(JSON.stringify(graph), '文生视频', 'video');
      const download = [], total = [];
      let length = 0;
      for (let r = 0; r < runs; r++) {
        let from = 0;
        const t = performance.now();
        const uri = await a.media.executeActiveVideo({
          videoConfig: { prompt: '基准', duration: 5, resolution: '768p', aspectRatio: '9:16' },
          modelRef: { siteId: '_comfyui', modelName: id },
          onProgress: (p) => { if (p.phase === 'download' && !from) from = performance.now(); },
        });
        const end = performance.now();
        if (!uri.startsWith('data:video/mp4;base64,')) throw new Error('not a video data URI: ' + uri.slice(0, 30));
        download.push(end - from);
        total.push(end - t);
        length = uri.length;
      }
      // The transfer's share: the host's streamed road alone, which the
      // download of a local server's output takes.
      const t = performance.now();
      const response = await a.apiFetchGated(address + '/view?filename=clip_00001.mp4&subfolder=video&type=output');
      const body = await response.arrayBuffer();
      const transfer = performance.now() - t;
      if (body.byteLength !== ${BYTES}) throw new Error('short streamed body');
      return { download, total, length, transfer };
    })().then(done, (e) => done({ failed: String(e && e.message || e) }));`,
    `http://127.0.0.1:${port}`,
    GRAPH,
    RUNS,
  );
  if (got.failed) throw new Error(got.failed);
  const ms = median(got.download);
  console.log(
    `60 MB video from /view → data URI (${(got.length / 1048576).toFixed(0)} MiB text): median ${ms.toFixed(0)} ms (goal < ${GOAL} ms) ${ms < GOAL ? 'ok' : 'OVER'}`,
  );
  console.log(`  whole job (submit, poll, download): median ${median(got.total).toFixed(0)} ms`);
  console.log(`  of which the transfer over the host's streamed road alone: ${got.transfer.toFixed(0)} ms`);
} finally {
  await main.close();
  fake.kill('SIGTERM');
}
