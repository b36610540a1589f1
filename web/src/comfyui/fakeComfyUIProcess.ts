// Test helper: runs scripts/fakes/fake-comfyui.mjs as a child process and
// reads its port, request log and scenario switches.
import { spawn, type ChildProcess } from 'node:child_process';
import { request } from 'node:http';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export interface FakeLogEntry {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
}

export interface FakeComfyUI {
  port: number;
  url: string;
  log(): Promise<FakeLogEntry[]>;
  scenario(s: Record<string, unknown>): Promise<void>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../scripts/fakes/fake-comfyui.mjs');

export function startFakeComfyUI(args: string[] = []): Promise<FakeComfyUI> {
  const child: ChildProcess = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', (line) => {
      const port = Number(line.trim());
      const url = `http://127.0.0.1:${port}`;
      const post = (p: string, body: unknown): Promise<string> => call('POST', `${url}${p}`, JSON.stringify(body));
      resolve({
        port,
        url,
        log: async () => JSON.parse(await call('GET', `${url}/__fake/log`)) as FakeLogEntry[],
        scenario: async (s) => void (await post('/__fake/scenario', s)),
        reset: async () => void (await post('/__fake/reset', {})),
        stop: () =>
          new Promise<void>((done) => {
            child.once('exit', () => done());
            child.kill('SIGTERM');
          }),
      });
    });
  });
}

/** A plain Node request (the test window's own fetch keeps to its origin). */
function call(method: string, url: string, body?: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers: body ? { 'content-type': 'application/json' } : {} }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    });
    req.on('error', reject);
    req.end(body);
  });
}
