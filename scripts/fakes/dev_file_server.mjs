// A loopback stand-in for the development file server that the page uses
// outside the host: the works list ("/fs/projects"), one record
// ("/fs/project?id=") and media ("/fs/blob?id=&key="), all kept in memory.
// Tests start it on a free port, look at what it holds, and make it fail.
import http from 'node:http';

/**
 * Starts the server; resolves to { url, projects, blobs, requests, failNext, stop }.
 * `projects` maps id → record, `blobs` maps "id\u0000key" → { type, bytes };
 * `failNext(status)` answers the next request with that status.
 */
export function startDevFileServer() {
  const projects = new Map();
  const blobs = new Map();
  const requests = [];
  let failStatus = 0;

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body: body.toString() });
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, DELETE, OPTIONS');
      res.setHeader('Access-Control-Allow-Headers', 'Content-Type');
      if (req.method === 'OPTIONS') return res.writeHead(204).end();
      if (failStatus) {
        const status = failStatus;
        failStatus = 0;
        return res.writeHead(status).end();
      }
      const id = url.searchParams.get('id') ?? '';
      const json = (status, value) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
      if (url.pathname === '/fs/projects' && req.method === 'GET') {
        const list = [...projects.values()].map((p) => ({
          id: p.id,
          name: p.name,
          updatedAt: p.updatedAt ?? 0,
          shots: (p.shots ?? []).length,
          assets: (p.assets ?? []).length,
        }));
        return json(200, list);
      }
      if (url.pathname === '/fs/project') {
        if (req.method === 'GET') return projects.has(id) ? json(200, projects.get(id)) : json(404, null);
        if (req.method === 'POST') {
          projects.set(id, JSON.parse(body.toString()));
          return json(200, true);
        }
        if (req.method === 'DELETE') {
          const had = projects.delete(id);
          return json(had ? 200 : 404, had);
        }
      }
      if (url.pathname === '/fs/blob') {
        const k = `${id}\u0000${url.searchParams.get('key') ?? ''}`;
        if (req.method === 'GET') {
          const b = blobs.get(k);
          if (!b) return res.writeHead(404).end();
          return res.writeHead(200, { 'Content-Type': b.type || 'application/octet-stream' }).end(b.bytes);
        }
        if (req.method === 'POST') {
          blobs.set(k, { type: req.headers['content-type'] ?? '', ext: url.searchParams.get('ext'), bytes: body });
          return json(200, true);
        }
        if (req.method === 'DELETE') {
          const had = blobs.delete(k);
          return res.writeHead(had ? 200 : 404).end();
        }
      }
      res.writeHead(404).end();
    });
  });

  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        projects,
        blobs,
        requests,
        failNext: (status) => {
          failStatus = status;
        },
        stop: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}
