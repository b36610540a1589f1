#!/usr/bin/env node
// A loopback stand-in for a ComfyUI server, for tests: the HTTP endpoints the
// page's client uses, switchable failure scenarios, and a log of every
// request. Prints its port on the first line.
//   --auth basic:USER:PASS | --auth header:NAME:VALUE   (else 401)
//   --forbid                                            (403 always)
//   --gpu "NAME"   --models folder=a,b;folder2=c   (or repeated --models)
//   --port N
// Scenario: POST /__fake/scenario with any of
//   { nodeErrors: bool, executionError: bool, outputs: "bound"|"other"|"none",
//     octetView: bool, historyFailures: N, neverComplete: bool, boundNode: id,
//     outputKind: "image"|"video", pollsBeforeDone: N }
// Log: GET /__fake/log answers [{method, path, headers, body}] (body as text,
// or base64 for multipart). Uploads are kept as the server's input folder:
// GET /__fake/inputs answers {name: base64 bytes}; an upload with overwrite
// "true" replaces a file of its name, else the name gets a " (n)" suffix.
import http from 'node:http';

const args = process.argv.slice(2);
const opt = { auth: null, forbid: false, gpu: 'Test GPU', models: {}, port: 0 };
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--auth') {
    const [kind, name, ...rest] = args[++i].split(':');
    opt.auth = { kind, name, value: rest.join(':') };
  } else if (a === '--forbid') opt.forbid = true;
  else if (a === '--gpu') opt.gpu = args[++i];
  else if (a === '--port') opt.port = Number(args[++i]);
  else if (a === '--models') {
    for (const part of args[++i].split(';')) {
      const [folder, files] = part.split('=');
      if (folder) opt.models[folder] = (files ?? '').split(',').filter(Boolean);
    }
  }
}

// 1×1 PNG and a tiny MP4-looking header.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
const MP4 = Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from('ftypisom'), Buffer.alloc(12)]);

const log = [];
let scenario = {};
const jobs = new Map(); // prompt id → { prompt, polls, deleted }
const inputs = new Map(); // uploaded file name → bytes
const queuePending = [];
let nextPrompt = 1;
let bigView = null;

function authorized(req) {
  if (!opt.auth) return true;
  if (opt.auth.kind === 'basic') {
    const want = 'Basic ' + Buffer.from(`${opt.auth.name}:${opt.auth.value}`).toString('base64');
    return req.headers.authorization === want;
  }
  return req.headers[opt.auth.name.toLowerCase()] === opt.auth.value;
}

function send(res, status, body, type = 'application/json') {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'content-type': type, 'content-length': data.length });
  res.end(data);
}

function parseMultipart(body, contentType) {
  const m = /boundary=(.+)$/.exec(contentType ?? '');
  if (!m) return null;
  const boundary = Buffer.from(`--${m[1]}`);
  const parts = {};
  let start = body.indexOf(boundary);
  while (start !== -1) {
    const next = body.indexOf(boundary, start + boundary.length);
    if (next === -1) break;
    const part = body.subarray(start + boundary.length + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const head = part.subarray(0, split).toString();
    const name = /name="([^"]+)"/.exec(head)?.[1];
    const filename = /filename="([^"]*)"/.exec(head)?.[1];
    if (name) parts[name] = { filename, data: part.subarray(split + 4) };
    start = next;
  }
  return parts;
}

function outputsFor(job) {
  const kind = scenario.outputKind ?? (job.hasVideoOut ? 'video' : 'image');
  const item = kind === 'video' ? { filename: 'clip_00001.mp4', subfolder: 'video', type: 'output' } : { filename: 'out_00001.png', subfolder: '', type: 'output' };
  const where = scenario.outputs ?? 'bound';
  if (where === 'none') return {};
  const node = where === 'other' ? '9999' : scenario.boundNode ?? job.outNode ?? '9';
  const key = kind === 'video' && !scenario.videoUnderImages ? 'videos' : 'images';
  if (kind === 'video' && scenario.videoUnderImages) return { [node]: { images: [item] } };
  return { [node]: { [key]: [item] } };
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://fake');
    const path = url.pathname;
    if (!path.startsWith('/__fake/')) {
      const multipart = (req.headers['content-type'] ?? '').startsWith('multipart/');
      log.push({
        method: req.method,
        path: path + url.search,
        headers: req.headers,
        body: multipart ? body.toString('base64') : body.toString('utf8'),
      });
    }
    if (path === '/__fake/log') return send(res, 200, log);
    if (path === '/__fake/inputs') return send(res, 200, Object.fromEntries([...inputs].map(([n, b]) => [n, b.toString('base64')])));
    if (path === '/__fake/scenario' && req.method === 'POST') {
      scenario = { ...scenario, ...JSON.parse(body.toString() || '{}') };
      if (scenario.bigViewBytes) bigView = Buffer.alloc(scenario.bigViewBytes, 7);
      return send(res, 200, scenario);
    }
    if (path === '/__fake/reset' && req.method === 'POST') {
      scenario = {};
      log.length = 0;
      jobs.clear();
      inputs.clear();
      nextPrompt = 1;
      bigView = null;
      return send(res, 200, {});
    }
    if (opt.forbid) return send(res, 403, { error: 'forbidden' });
    if (!authorized(req)) return send(res, 401, { error: 'unauthorized' });

    if (path === '/object_info') {
      return send(res, 200, { KSampler: {}, CLIPTextEncode: {}, SaveImage: {}, LoadImage: {}, CheckpointLoaderSimple: {} });
    }
    if (path.startsWith('/models/')) {
      const folder = decodeURIComponent(path.slice('/models/'.length));
      if (!(folder in opt.models)) return send(res, 404, { error: 'unknown folder' });
      return send(res, 200, opt.models[folder]);
    }
    if (path === '/system_stats') return send(res, 200, { system: {}, devices: [{ name: opt.gpu, type: 'cuda' }] });
    if (path === '/queue' && req.method === 'GET') {
      const running = [...jobs.entries()].filter(([, j]) => !j.deleted && !j.done).map(([id]) => [0, id]);
      return send(res, 200, { queue_running: running, queue_pending: [] });
    }
    if (path === '/queue' && req.method === 'POST') {
      const del = JSON.parse(body.toString() || '{}').delete ?? [];
      for (const id of del) if (jobs.has(id)) jobs.get(id).deleted = true;
      return send(res, 200, {});
    }
    if (path === '/interrupt') return send(res, 200, {});
    if (path === '/upload/image' && req.method === 'POST') {
      const parts = parseMultipart(body, req.headers['content-type']);
      const file = parts?.image;
      if (!file) return send(res, 400, { error: 'no image' });
      let name = file.filename;
      if (parts.overwrite?.data.toString() !== 'true') {
        const dot = name.lastIndexOf('.');
        const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
        for (let n = 1; inputs.has(name); n++) name = `${stem} (${n})${ext}`;
      }
      inputs.set(name, Buffer.from(file.data));
      return send(res, 200, { name, subfolder: '', type: 'input' });
    }
    if (path === '/prompt' && req.method === 'POST') {
      let payload;
      try {
        payload = JSON.parse(body.toString());
      } catch {
        return send(res, 400, 'bad json', 'text/plain');
      }
      if (scenario.nodeErrors) {
        return send(res, 400, {
          error: { message: 'Prompt outputs failed validation', details: '' },
          node_errors: { 3: { class_type: 'KSampler', errors: [{ message: 'Value not in list', details: 'ckpt_name' }] } },
        });
      }
      const id = `p${nextPrompt++}`;
      const prompt = payload.prompt ?? {};
      const entries = Object.entries(prompt);
      const outNode = entries.find(([, n]) => /SaveImage|PreviewImage|SaveVideo|VHS_VideoCombine/.test(n?.class_type ?? ''));
      jobs.set(id, {
        prompt,
        polls: 0,
        outNode: outNode?.[0],
        hasVideoOut: /Video/.test(outNode?.[1]?.class_type ?? ''),
      });
      return send(res, 200, { prompt_id: id, number: nextPrompt, node_errors: {} });
    }
    if (path.startsWith('/history/')) {
      const id = decodeURIComponent(path.slice('/history/'.length));
      if ((scenario.historyFailures ?? 0) > 0) {
        scenario.historyFailures -= 1;
        req.socket.destroy();
        return;
      }
      const job = jobs.get(id);
      if (!job) return send(res, 200, {});
      job.polls += 1;
      if (scenario.neverComplete || job.polls <= (scenario.pollsBeforeDone ?? 1)) return send(res, 200, {});
      if (scenario.executionError) {
        job.done = true;
        return send(res, 200, {
          [id]: {
            status: {
              status_str: 'error',
              completed: false,
              messages: [['execution_start', {}], ['execution_error', { node_id: '3', node_type: 'KSampler', exception_message: 'CUDA out of memory' }]],
            },
            outputs: {},
          },
        });
      }
      job.done = true;
      return send(res, 200, { [id]: { status: { status_str: 'success', completed: true, messages: [] }, outputs: outputsFor(job) } });
    }
    if (path === '/view') {
      const name = url.searchParams.get('filename') ?? '';
      let data = name.endsWith('.mp4') ? MP4 : PNG;
      if (bigView) data = bigView;
      const type = scenario.octetView ? 'application/octet-stream' : name.endsWith('.mp4') ? 'video/mp4' : 'image/png';
      return send(res, 200, data, type);
    }
    if (path === '/ws') return send(res, 404, { error: 'no websocket here' });
    return send(res, 404, { error: 'not found' });
  });
});

server.listen(opt.port, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)));
