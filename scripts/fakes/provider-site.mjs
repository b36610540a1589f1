// Loopback fake of an image/video generation provider with an OpenAI-style
// API. Run directly (`node provider-site.mjs`) it prints its port on the first
// line; tests may also import startProviderSite().
//   POST /v1/images/generations  -> { data: [{ b64_json }] } or { data: [{ url }] }
//   POST /v1/images/edits        -> the same, multipart accepted
//   POST /v1/videos              -> { id }; GET /v1/videos/<id> queued, then succeeded
//   POST /__fake/scenario        -> { fail?: boolean, taskHeader?: boolean, imageAs?: 'b64'|'url',
//                                     imageBytes?: number (answer a PNG padded to that size) }
//   GET  /__fake/requests        -> every request seen, headers included
import http from 'node:http';
import { fileURLToPath } from 'node:url';

// A 1x1 PNG.
export const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
// A few bytes that stand for a video file.
const MP4 = Buffer.from('000000186674797069736f6d0000020069736f6d69736f32', 'hex');

/** The 1x1 PNG with zero bytes after its end, `size` bytes in all (never less than the PNG). */
function paddedPng(size) {
  const png = Buffer.from(PNG_BASE64, 'base64');
  return size > png.length ? Buffer.concat([png, Buffer.alloc(size - png.length)]) : png;
}

export function startProviderSite({ port = 0 } = {}) {
  const requests = [];
  const tasks = new Map();
  let scenario = { fail: false, taskHeader: false, imageAs: 'b64' };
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
            scenario = { fail: false, taskHeader: false, imageAs: 'b64' };
          }
          return send(200, scenario);
        } catch {
          return send(400, { error: 'bad scenario' });
        }
      }
      if (url.pathname.startsWith('/files/')) {
        const isVideo = url.pathname.endsWith('.mp4');
        res.writeHead(200, { 'content-type': isVideo ? 'video/mp4' : 'image/png' });
        return res.end(isVideo ? MP4 : imageOf(scenario.imageBytes ?? 0).bytes);
      }
      requests.push({
        method: req.method,
        path: url.pathname + url.search,
        headers: req.headers,
        body: (req.headers['content-type'] ?? '').includes('multipart') ? `<multipart ${body.length} bytes>` : body.toString('utf8'),
      });
      const key = String(req.headers.authorization ?? '').replace(/^Bearer\s+/i, '');
      if (scenario.fail) return send(500, { error: { message: `provider refused ${req.method} ${url.pathname} for key ${key}` } });
      const extra = scenario.taskHeader ? { 'X-Palvo-Task-Id': `task-${nextTask}` } : {};
      const base = `http://127.0.0.1:${server.address().port}`;
      if (req.method === 'POST' && (url.pathname === '/v1/images/generations' || url.pathname === '/v1/images/edits')) {
        const item = scenario.imageAs === 'url' ? { url: `${base}/files/out.png` } : { b64_json: imageOf(scenario.imageBytes ?? 0).base64 };
        return send(200, { created: Date.now(), data: [item] }, extra);
      }
      if (req.method === 'POST' && url.pathname === '/v1/videos') {
        const id = `vid-${nextTask++}`;
        tasks.set(id, 0);
        return send(200, { id, status: 'queued' }, extra);
      }
      const poll = /^\/v1\/videos\/([^/]+)$/.exec(url.pathname);
      if (req.method === 'GET' && poll && tasks.has(poll[1])) {
        const seen = tasks.get(poll[1]) + 1;
        tasks.set(poll[1], seen);
        return seen >= 2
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
        stop: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const fake = await startProviderSite({ port: Number(process.argv[2] ?? 0) });
  process.stdout.write(`${new URL(fake.url).port}\n`);
}
