// Loopback fake of an OpenAI-compatible text model, shared by the agent tests.
//   node scripts/fakes/model-server.mjs --port 0 --script <file.json> [--key <key>]
// prints "listening <port>" as its first line. Tests may also import
// startModelServer().
//   POST /v1/chat/completions  streamed (SSE) or plain JSON, per the request's `stream`
//   GET  /v1/models            the model list
//   POST /__fake/script        replaces the script (a JSON array of turns) and clears the turn counter
//   GET  /__fake/requests      every request seen: method, path, headers, body (parsed JSON when it is JSON)
// A turn: {text?, reasoning?, toolCalls?: [{name, arguments}], finish?, status?,
// delayMs?, usage?, match?, splitEvents?, body?, chunkDelayMs?, hang?, streamError?}.
//   status      answers that HTTP status with `body` (or an error object) instead
//   match       a regular expression the last message's text must match; a
//               mismatch answers 400 naming the pattern
//   splitEvents every event is written in two pieces, cut inside its JSON
//   hang        sends the head and nothing more (for time-out tests)
//   streamError ends the stream after the text with the event
//               data: {"error": <streamError>} and no finish reason
// Turns are answered in order; past the end the last turn repeats. A wrong or
// missing Bearer key answers 401 when --key is given. Binds 127.0.0.1 only;
// CORS answers the page's origin.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const PAGE_ORIGIN = 'app://localhost';

function corsHeaders(req) {
  const origin = req.headers.origin;
  return {
    'access-control-allow-origin': typeof origin === 'string' && origin ? origin : PAGE_ORIGIN,
    'access-control-allow-headers': req.headers['access-control-request-headers'] || 'authorization, content-type, accept',
    'access-control-allow-methods': req.headers['access-control-request-method'] || 'GET, POST, OPTIONS',
    'access-control-max-age': '600',
    vary: 'origin',
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Cuts a text into `n` pieces of about equal length (at least one character each). */
function pieces(text, n) {
  if (text.length <= 1 || n <= 1) return [text];
  const size = Math.max(1, Math.ceil(text.length / n));
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

function lastMessageText(body) {
  const messages = Array.isArray(body?.messages) ? body.messages : [];
  const last = messages[messages.length - 1];
  if (!last) return '';
  if (typeof last.content === 'string') return last.content;
  if (Array.isArray(last.content)) return last.content.map((p) => (typeof p?.text === 'string' ? p.text : '')).join('');
  return '';
}

export function startModelServer({ port = 0, script = [], key = '' } = {}) {
  const requests = [];
  let turns = Array.isArray(script) ? script : [];
  let next = 0;
  let counter = 0;

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => void answer(req, res, Buffer.concat(chunks).toString('utf8')));
  });

  async function answer(req, res, raw) {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const cors = corsHeaders(req);
    const send = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...cors });
      res.end(typeof value === 'string' ? value : JSON.stringify(value));
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      return res.end();
    }
    if (url.pathname === '/__fake/requests') return send(200, requests);
    if (url.pathname === '/__fake/script' && req.method === 'POST') {
      try {
        const parsed = JSON.parse(raw || '[]');
        if (!Array.isArray(parsed)) throw new Error('not an array');
        turns = parsed;
        next = 0;
        requests.length = 0;
        return send(200, { turns: turns.length });
      } catch {
        return send(400, { error: { message: 'script must be a JSON array of turns' } });
      }
    }
    let body = raw;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      // kept as text
    }
    requests.push({ method: req.method, path: url.pathname + url.search, headers: req.headers, body });
    if (key) {
      const auth = String(req.headers.authorization ?? '');
      if (auth !== `Bearer ${key}`) return send(401, { error: { message: 'invalid api key', type: 'invalid_request_error' } });
    }
    if (url.pathname.endsWith('/models') && req.method === 'GET') {
      return send(200, { object: 'list', data: [{ id: 'fake-model', object: 'model', owned_by: 'fake' }] });
    }
    if (!url.pathname.endsWith('/chat/completions') || req.method !== 'POST') {
      return send(404, { error: { message: `no route ${req.method} ${url.pathname}` } });
    }
    const turn = turns.length ? turns[Math.min(next, turns.length - 1)] : { text: '' };
    next += 1;
    if (turn.delayMs) await sleep(turn.delayMs);
    if (turn.match && !new RegExp(turn.match).test(lastMessageText(body))) {
      return send(400, { error: { message: `last message does not match /${turn.match}/` } });
    }
    if (turn.status && turn.status !== 200) {
      return send(turn.status, turn.body ?? { error: { message: `fake status ${turn.status}` } });
    }
    const id = `chatcmpl-fake-${++counter}`;
    const model = typeof body?.model === 'string' ? body.model : 'fake-model';
    const toolCalls = Array.isArray(turn.toolCalls) ? turn.toolCalls : [];
    const finish = turn.finish ?? (toolCalls.length ? 'tool_calls' : 'stop');
    const usage = turn.usage ?? { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 };
    if (body?.stream !== true) {
      const message = { role: 'assistant', content: turn.text ?? '' };
      if (turn.reasoning) message.reasoning_content = turn.reasoning;
      if (toolCalls.length) {
        message.tool_calls = toolCalls.map((c, i) => ({
          id: c.id ?? `call_${counter}_${i}`,
          type: 'function',
          function: { name: c.name, arguments: typeof c.arguments === 'string' ? c.arguments : JSON.stringify(c.arguments ?? {}) },
        }));
      }
      return send(200, { id, object: 'chat.completion', created: 0, model, choices: [{ index: 0, message, finish_reason: finish }], usage });
    }
    res.writeHead(200, { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-cache', ...cors });
    if (turn.hang) {
      // Head sent, body never finished: the client's timer has to end it.
      res.flushHeaders();
      res.write(': waiting\n\n');
      return;
    }
    const events = [];
    const chunk = (delta, finishReason = null, extra = {}) =>
      events.push({ id, object: 'chat.completion.chunk', created: 0, model, choices: [{ index: 0, delta, finish_reason: finishReason }], ...extra });
    chunk({ role: 'assistant', content: '' });
    if (turn.reasoning) for (const p of pieces(turn.reasoning, 3)) chunk({ reasoning_content: p });
    if (turn.text) for (const p of pieces(turn.text, Math.min(8, Math.max(1, Math.ceil(turn.text.length / 4))))) chunk({ content: p });
    toolCalls.forEach((c, i) => {
      const args = typeof c.arguments === 'string' ? c.arguments : JSON.stringify(c.arguments ?? {});
      chunk({ tool_calls: [{ index: i, id: c.id ?? `call_${counter}_${i}`, type: 'function', function: { name: c.name, arguments: '' } }] });
      for (const p of pieces(args, 3)) chunk({ tool_calls: [{ index: i, function: { arguments: p } }] });
    });
    if (turn.streamError !== undefined) {
      events.push({ error: turn.streamError });
    } else {
      if (turn.finish !== null) chunk({}, finish);
      events.push({ id, object: 'chat.completion.chunk', created: 0, model, choices: [], usage });
    }
    for (const event of events) {
      const line = `data: ${JSON.stringify(event)}\n\n`;
      if (turn.splitEvents) {
        const cut = Math.floor(line.length / 2);
        res.write(line.slice(0, cut));
        await sleep(turn.chunkDelayMs ?? 5);
        res.write(line.slice(cut));
      } else {
        res.write(line);
      }
      if (turn.chunkDelayMs) await sleep(turn.chunkDelayMs);
    }
    if (turn.finish !== null && turn.streamError === undefined) res.write('data: [DONE]\n\n');
    res.end();
  }

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const actual = server.address().port;
      resolve({
        port: actual,
        url: `http://127.0.0.1:${actual}`,
        requests,
        setScript(list) {
          turns = list;
          next = 0;
          requests.length = 0;
        },
        stop: () =>
          new Promise((r) => {
            server.closeAllConnections?.();
            server.close(() => r());
          }),
      });
    });
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const argv = process.argv.slice(2);
  const opt = (name) => {
    const i = argv.indexOf(name);
    return i >= 0 ? argv[i + 1] : undefined;
  };
  const file = opt('--script');
  const script = file ? JSON.parse(readFileSync(file, 'utf8')) : [];
  const fake = await startModelServer({ port: Number(opt('--port') ?? 0), script, key: opt('--key') ?? '' });
  process.stdout.write(`listening ${fake.port}\n`);
  const stop = () => void fake.stop().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
