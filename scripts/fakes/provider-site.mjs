// Loopback fake of an image/video generation provider with an OpenAI-style
// API. Run directly (`node provider-site.mjs`) it prints its port on the first
// line; tests may also import startProviderSite().
//   POST /v1/images/generations  -> { data: [{ b64_json }] } or { data: [{ url }] }
//   POST /v1/images/edits        -> the same, multipart accepted
//   POST /v1/videos              -> { id }; GET /v1/videos/<id> queued, then succeeded
//   POST /__fake/scenario        -> { fail?: boolean, taskHeader?: boolean, imageAs?: 'b64'|'url',
//                                     imageBytes?: number (answer a PNG padded to that size),
//                                     rateLimit?: number (the next n generation requests answer 429),
//                                     videoAs?: 'h264'|'hevc'|'png' (real clips made with ffmpeg, or a PNG
//                                       served as image/png where a video is expected),
//                                     videoClip?: { size?: 'WxH', rate?: number, seconds?: number } (the
//                                       clip's picture size, frame rate and length; 160x90, 10, 1 if not given),
//                                     queryKey?: boolean (a video task names its query URL, which carries
//                                       the key in its query string and is the only way to poll it),
//                                     hang?: boolean (generation requests are never answered) }
//   GET  /__fake/requests        -> every request seen, headers included; a multipart request also
//                                   carries `parts` ({ name, filename?, contentType?, value? | base64? })
//                                   and is answered 400 when its encoding is not strict RFC 7578
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// A 1x1 PNG.
export const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
// A few bytes that stand for a video file.
const MP4 = Buffer.from('000000186674797069736f6d0000020069736f6d69736f32', 'hex');

const clips = new Map();

const ENCODERS = {
  h264: ['-c:v', 'libx264'],
  hevc: ['-c:v', 'libx265', '-x265-params', 'log-level=error', '-tag:v', 'hvc1'],
  // Every frame a keyframe, tagged hev1: the file has no sync-sample table.
  'hevc-hev1-intra': ['-c:v', 'libx265', '-x265-params', 'log-level=error:keyint=1', '-tag:v', 'hev1'],
};

/**
 * A test clip in H.264 or HEVC (or all-intra hev1), one second of 160x90 at
 * 10 frames per second unless told otherwise; each kind is made once per
 * process with ffmpeg.
 */
export function testClip(codec, { size = '160x90', rate = 10, seconds = 1 } = {}) {
  const id = `${codec}:${size}:${rate}:${seconds}`;
  if (clips.has(id)) return clips.get(id);
  if (!/^\d+x\d+$/.test(size)) throw new Error(`bad clip size ${size}`);
  const dir = mkdtempSync(path.join(os.tmpdir(), 'provider-clip-'));
  const out = path.join(dir, `clip-${codec}.mp4`);
  const encoder = ENCODERS[codec] ?? ENCODERS.h264;
  try {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=${Number(rate)}`, '-t', String(Number(seconds)),
      ...encoder, '-pix_fmt', 'yuv420p', '-movflags', '+faststart', '-y', out], { stdio: 'ignore' });
    clips.set(id, readFileSync(out));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return clips.get(id);
}

/** The 1x1 PNG with zero bytes after its end, `size` bytes in all (never less than the PNG). */
function paddedPng(size) {
  const png = Buffer.from(PNG_BASE64, 'base64');
  return size > png.length ? Buffer.concat([png, Buffer.alloc(size - png.length)]) : png;
}

/**
 * The parts of a multipart/form-data body, read strictly: the boundary from the
 * content type, every delimiter on its own line, each part's headers ended by
 * a blank line, a form-data disposition with a quoted name, the closing
 * delimiter last. Throws an Error naming the first fault.
 */
export function parseMultipart(contentType, body) {
  const match = /^multipart\/form-data;\s*boundary=(?:"([^"]+)"|([^\s;]+))\s*$/i.exec(contentType ?? '');
  if (!match) throw new Error(`not a multipart/form-data content type with a boundary: ${contentType}`);
  const boundary = match[1] ?? match[2];
  const delimiter = Buffer.from(`--${boundary}`);
  if (!body.subarray(0, delimiter.length + 2).equals(Buffer.concat([delimiter, Buffer.from('\r\n')]))) {
    throw new Error('the body does not open with the boundary line');
  }
  const parts = [];
  let at = delimiter.length + 2;
  for (;;) {
    const headEnd = body.indexOf('\r\n\r\n', at);
    if (headEnd < 0) throw new Error(`part ${parts.length + 1} has no blank line after its headers`);
    const headers = {};
    for (const line of body.subarray(at, headEnd).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon <= 0) throw new Error(`part ${parts.length + 1} has a malformed header line: ${line}`);
      headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const disposition = /^form-data; name="([^"]*)"(?:; filename="([^"]*)")?$/.exec(headers['content-disposition'] ?? '');
    if (!disposition) throw new Error(`part ${parts.length + 1} has no form-data disposition with a name`);
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headEnd + 4);
    if (next < 0) throw new Error(`part ${parts.length + 1} is not closed by the boundary`);
    const bytes = body.subarray(headEnd + 4, next);
    const part = { name: disposition[1] };
    if (disposition[2] !== undefined) {
      part.filename = disposition[2];
      part.contentType = headers['content-type'] ?? '';
      part.base64 = bytes.toString('base64');
    } else {
      part.value = bytes.toString('utf8');
    }
    parts.push(part);
    at = next + 2 + delimiter.length;
    const rest = body.subarray(at, at + 2).toString('latin1');
    if (rest === '--') {
      const tail = body.subarray(at + 2).toString('latin1');
      if (tail !== '\r\n' && tail !== '') throw new Error('bytes follow the closing boundary');
      return parts;
    }
    if (rest !== '\r\n') throw new Error(`the boundary after part ${parts.length} is not on its own line`);
    at += 2;
  }
}

export function startProviderSite({ port = 0 } = {}) {
  const requests = [];
  const tasks = new Map();
  const fresh = () => ({ fail: false, taskHeader: false, imageAs: 'b64', rateLimit: 0, videoAs: '', queryKey: false, hang: false });
  let scenario = fresh();
  const hanging = new Set();
  let nextTask = 1;
  let image = { size: 0, bytes: Buffer.from(PNG_BASE64, 'base64'), base64: PNG_BASE64 };
  const imageOf = (size) => {
    if (image.size !== size) {
      const bytes = paddedPng(size);
      image = { size, bytes, base64: bytes.toString('base64') };
    }
    return image;
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      // Page tests call from a page origin: every answer allows it.
      res.setHeader('access-control-allow-origin', '*');
      res.setHeader('access-control-expose-headers', '*');
      if (req.method === 'OPTIONS') {
        res.writeHead(204, { 'access-control-allow-headers': '*', 'access-control-allow-methods': 'GET, POST' });
        return res.end();
      }
      const send = (status, value, headers = {}) => {
        const text = typeof value === 'string' ? value : JSON.stringify(value);
        res.writeHead(status, { 'content-type': 'application/json', ...headers });
        res.end(text);
      };
      if (url.pathname === '/__fake/requests') return send(200, requests);
      if (url.pathname === '/__fake/scenario' && req.method === 'POST') {
        try {
          scenario = { ...scenario, ...JSON.parse(body.toString('utf8') || '{}') };
          if (scenario.reset) {
            requests.length = 0;
            scenario = fresh();
          }
          return send(200, scenario);
        } catch {
          return send(400, { error: 'bad scenario' });
        }
      }
      if (url.pathname.startsWith('/files/')) {
        const isVideo = url.pathname.endsWith('.mp4');
        if (isVideo && scenario.videoAs === 'png') {
          res.writeHead(200, { 'content-type': 'image/png' });
          return res.end(imageOf(0).bytes);
        }
        const clip = isVideo && (scenario.videoAs === 'h264' || scenario.videoAs === 'hevc') ? testClip(scenario.videoAs, scenario.videoClip) : MP4;
        res.writeHead(200, { 'content-type': isVideo ? 'video/mp4' : 'image/png' });
        return res.end(isVideo ? clip : imageOf(scenario.imageBytes ?? 0).bytes);
      }
      const multipart = (req.headers['content-type'] ?? '').toLowerCase().startsWith('multipart/');
      const seen = {
        method: req.method,
        path: url.pathname + url.search,
        headers: req.headers,
        body: multipart ? `<multipart ${body.length} bytes>` : body.toString('utf8'),
      };
      requests.push(seen);
      if (multipart) {
        try {
          seen.parts = parseMultipart(req.headers['content-type'], body);
        } catch (e) {
          seen.multipartError = e.message;
          return send(400, { error: { message: `malformed multipart body: ${e.message}` } });
        }
      }
      const key = String(req.headers.authorization ?? '').replace(/^Bearer\s+/i, '') || (url.searchParams.get('key') ?? '');
      if (scenario.hang) {
        hanging.add(res);
        return;
      }
      if (req.method === 'POST' && scenario.rateLimit > 0) {
        scenario.rateLimit -= 1;
        return send(429, { error: { message: 'HTTP 429 Too Many Requests: rate limit exceeded' } });
      }
      if (scenario.fail) return send(500, { error: { message: `provider refused ${req.method} ${url.pathname} for key ${key}` } });
      const extra = scenario.taskHeader ? { 'X-Palvo-Task-Id': `task-${nextTask}` } : {};
      const base = `http://127.0.0.1:${server.address().port}`;
      if (req.method === 'POST' && (url.pathname === '/v1/images/generations' || url.pathname === '/v1/images/edits')) {
        const item = scenario.imageAs === 'url' ? { url: `${base}/files/out.png` } : { b64_json: imageOf(scenario.imageBytes ?? 0).base64 };
        let n = 1;
        try {
          n = Math.min(10, Math.max(1, Number(JSON.parse(body.toString('utf8')).n) || 1));
        } catch {
          // A multipart edit asks for one image.
        }
        return send(200, { created: Date.now(), data: Array.from({ length: n }, () => item) }, extra);
      }
      if (req.method === 'POST' && url.pathname === '/v1/videos') {
        const id = `vid-${nextTask++}`;
        tasks.set(id, { seen: 0, key: scenario.queryKey ? key : '' });
        const query = scenario.queryKey ? { query_url: `${base}/v1/videos/${id}?key=${encodeURIComponent(key)}` } : {};
        return send(200, { id, status: 'queued', ...query }, extra);
      }
      const poll = /^\/v1\/videos\/([^/]+)$/.exec(url.pathname);
      if (req.method === 'GET' && poll && tasks.has(poll[1])) {
        const task = tasks.get(poll[1]);
        if (task.key && url.searchParams.get('key') !== task.key) return send(401, { error: { message: 'query key required' } });
        task.seen += 1;
        return task.seen >= 2
          ? send(200, { id: poll[1], status: 'succeeded', video_url: `${base}/files/${poll[1]}.mp4` })
          : send(200, { id: poll[1], status: 'queued' });
      }
      return send(404, { error: { message: 'not found' } });
    });
  });

  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      resolve({
        url,
        requests,
        setScenario: (s) => void (scenario = { ...scenario, ...s }),
        stop: () =>
          new Promise((done) => {
            for (const r of hanging) r.destroy();
            hanging.clear();
            server.close(() => done());
            server.closeAllConnections?.();
          }),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const fake = await startProviderSite({ port: Number(process.argv[2] ?? 0) });
  process.stdout.write(`${new URL(fake.url).port}\n`);
}
