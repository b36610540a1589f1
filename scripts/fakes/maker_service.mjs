// A loopback fake of the maker's update and announcement service: HTTPS when
// given a certificate (updates), plain http otherwise (announcements). It
// serves a route table that the test may change while it runs, and records
// each request.
import http from 'node:http';
import https from 'node:https';

/**
 * Starts the fake on 127.0.0.1. `tls`: { cert, key } (PEM text) or null.
 * Routes: path -> { status?, type?, body (string or Buffer), headers? }.
 */
export async function startMakerService(tls = null) {
  const routes = new Map();
  const requests = [];
  const handler = (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    requests.push({ method: req.method, path, headers: req.headers });
    const route = routes.get(path);
    if (!route) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    const body = typeof route.body === 'string' ? Buffer.from(route.body) : route.body;
    res.writeHead(route.status ?? 200, {
      'content-type': route.type ?? 'application/json',
      'content-length': body.length,
      ...(route.headers ?? {}),
    });
    res.end(body);
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `${tls ? 'https' : 'http'}://127.0.0.1:${port}`,
    routes,
    requests,
    stop: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
