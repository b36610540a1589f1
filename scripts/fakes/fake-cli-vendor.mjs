// Loopback fake of the command-line platforms' vendor site: the published
// version.json of the Dreamina client and its install script. Start it on a
// free port, point ORVA_TEST_DREAMINA_VERSION_URL and
// ORVA_TEST_DREAMINA_INSTALL_SCRIPT_URL at it, stop it after.
import http from 'node:http';

/**
 * @param {{ version?: string, releaseNotes?: string, script?: string }} [options]
 */
export async function startCliVendor(options = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    if (req.url === '/version.json') {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ version: options.version ?? '1.0.0', release_date: '2026-12-01', release_notes: options.releaseNotes ?? '' }));
      return;
    }
    if (req.url === '/cli') {
      res.setHeader('content-type', 'text/x-shellscript');
      res.end(options.script ?? 'echo "fake installer"\n');
      return;
    }
    res.statusCode = 404;
    res.end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    versionUrl: `${url}/version.json`,
    scriptUrl: `${url}/cli`,
    requests,
    stop: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
