// Test helper: runs one of the loopback fakes of scripts/fakes/ as a child
// process. A fake prints its port(s) on its first line; requests to it go as
// plain Node requests (the test window's own fetch keeps to its origin).
import { spawn, type ChildProcess } from 'node:child_process';
import { request } from 'node:http';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const fakesDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../scripts/fakes');

export interface FakeScript {
  /** The numbers of the fake's first line (its ports). */
  ports: number[];
  stop(): Promise<void>;
}

/** Starts `scripts/fakes/<name>` with `args`; resolves once it has printed its ports. */
export function startFakeScript(name: string, args: string[] = []): Promise<FakeScript> {
  const child: ChildProcess = spawn(process.execPath, [path.join(fakesDir, name), ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    createInterface({ input: child.stdout! }).once('line', (line) => {
      resolve({
        ports: line.trim().split(/\s+/).map(Number),
        stop: () =>
          new Promise<void>((done) => {
            if (child.exitCode !== null || child.signalCode !== null) return done();
            child.once('exit', () => done());
            child.kill('SIGTERM');
          }),
      });
    });
  });
}

/** One request to a fake; answers the body as text. */
export function fakeCall(method: string, url: string, body?: string): Promise<string> {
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
