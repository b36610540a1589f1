// Test helper: runs scripts/fakes/fake-comfyui.mjs as a child process and
// reads its port, request log and scenario switches.
import { fakeCall, startFakeScript } from './fakeScript';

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
  /** The uploaded files the server keeps: name → base64 bytes. */
  inputs(): Promise<Record<string, string>>;
  scenario(s: Record<string, unknown>): Promise<void>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

export async function startFakeComfyUI(args: string[] = []): Promise<FakeComfyUI> {
  const fake = await startFakeScript('fake-comfyui.mjs', args);
  const port = fake.ports[0]!;
  const url = `http://127.0.0.1:${port}`;
  const post = (p: string, body: unknown): Promise<string> => fakeCall('POST', `${url}${p}`, JSON.stringify(body));
  return {
    port,
    url,
    log: async () => JSON.parse(await fakeCall('GET', `${url}/__fake/log`)) as FakeLogEntry[],
    inputs: async () => JSON.parse(await fakeCall('GET', `${url}/__fake/inputs`)) as Record<string, string>,
    scenario: async (s) => void (await post('/__fake/scenario', s)),
    reset: async () => void (await post('/__fake/reset', {})),
    stop: fake.stop,
  };
}
