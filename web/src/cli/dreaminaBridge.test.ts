// The Dreamina bridge against a scripted host: each client run is answered
// from a table keyed by its arguments, and time is fake, so the polling's
// pauses and deadlines are walked without waiting.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { loadHostPlatform, resetHostPlatformForTest } from '@/host/platform';
import { estimateAudioSeconds } from './audioDuration';
import type { CliRunResult } from './cliTypes';
import { TASK_ID_HEADER, dreaminaArtifactPaths, dreaminaPollPauseMs, handleDreaminaSentinel } from './dreaminaBridge';
import { dreaminaCheckLogin, parseLoginMaterial } from './dreaminaClient';

type Script = (args: string[], call: { timeoutMs?: number }) => CliRunResult | Promise<CliRunResult>;

let host: MemoryHost;
let runs: string[][];

function scripted(script: Script): void {
  host.handle('run_dreamina', (a) => {
    const args = a.args as string[];
    runs.push(args);
    return script(args, { timeoutMs: a.timeoutMs as number | undefined });
  });
}

const ok = (stdout: string, stderr = ''): CliRunResult => ({ code: 0, stdout, stderr });
const pathsJson = (paths: string[], extra = ''): string =>
  `{${extra}"files":[${paths.map((p) => `{"path":"${p}"}`).join(',')}]}`;
const uriOf = (path: string): string => `data:image/png;base64,${btoa(path)}`;

beforeEach(() => {
  runs = [];
  host = new MemoryHost()
    .handle('dreamina_ensure_artifact_dir', () => '/data/dreamina_artifacts')
    .handle('dreamina_read_artifact_base64', (a) => btoa(String(a.path)))
    .handle('dreamina_stage_ref', (a) => `/data/refs/ref_${String(a.base64).length}.png`)
    .handle('dreamina_cancel', () => true);
  setTransport(host);
});

afterEach(() => {
  setTransport(null);
  resetHostPlatformForTest();
  vi.useRealTimers();
});

const request = (body: unknown, signal?: AbortSignal) =>
  handleDreaminaSentinel('dreamina-cli://generate', { body: typeof body === 'string' ? body : JSON.stringify(body) }, signal);

describe('bad requests', () => {
  it.each([
    ['a body that is not JSON', '{nope', '即梦哨兵请求体解析失败'],
    ['a subcommand that is not a generation', { subcommand: 'login' }, '即梦哨兵只接受生成类子命令，收到：login'],
    ['no subcommand', {}, '即梦哨兵只接受生成类子命令，收到：（空）'],
    ['a fetch without its task', { subcommand: 'query_result', kind: 'image', submit_id: '  ' }, '即梦取回缺少 submit_id'],
  ])('%s answers 400', async (_name, body, text) => {
    scripted(() => ok(''));
    const res = await request(body);
    expect(res.status).toBe(400);
    expect(await res.text()).toBe(text);
    expect(runs).toEqual([]);
  });
});

describe('generation and polling', () => {
  it('polls a four-picture request until four files are there and answers them as a JSON array', async () => {
    vi.useFakeTimers();
    const two = ['/data/dreamina_artifacts/a.png', '/data/dreamina_artifacts/b.png'];
    const four = [...two, '/data/dreamina_artifacts/c.png', '/data/dreamina_artifacts/d.png'];
    let queries = 0;
    scripted((args) => {
      if (args[0] === 'text2image') return ok(pathsJson(two, '"submit_id":"sub-4",'));
      queries += 1;
      return ok(queries < 3 ? pathsJson(two, '"gen_status":"querying",') : pathsJson(four, '"gen_status":"success",'));
    });
    const pending = request({ subcommand: 'text2image', kind: 'image', prompt: '猫', model_version: '4.0', ratio: '1:1', resolution_type: '2k', generate_num: 4 });
    await vi.advanceTimersByTimeAsync(60_000);
    const res = await pending;
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('application/json');
    expect(res.headers.get(TASK_ID_HEADER)).toBe('sub-4');
    expect(await res.json()).toEqual(four.map(uriOf));
    expect(runs[0]).toEqual(['text2image', '--prompt=猫', '--model_version=4.0', '--ratio=1:1', '--resolution_type=2k', '--poll=60', '--generate_num=4']);
    expect(runs.slice(1)).toEqual(Array(3).fill(['query_result', '--submit_id=sub-4', '--download_dir=/data/dreamina_artifacts']));
    expect(runs.filter((r) => r[0] === 'text2image')).toHaveLength(1);
  });

  it('goes on polling after a picture run that timed out but printed its submit id', async () => {
    vi.useFakeTimers();
    scripted((args, call) => {
      if (args[0] === 'text2image') {
        expect(call.timeoutMs).toBe(120_000);
        return { code: -1, stdout: 'submitted 1f0e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b', stderr: '即梦 CLI 超时（120 秒）' };
      }
      return ok(pathsJson(['/data/dreamina_artifacts/x.PNG'], '"gen_status":"success",'));
    });
    const pending = request({ subcommand: 'text2image', kind: 'image', prompt: 'p' });
    await vi.advanceTimersByTimeAsync(10_000);
    const res = await pending;
    expect(res.status).toBe(200);
    expect(await res.text()).toBe(uriOf('/data/dreamina_artifacts/x.PNG'));
    expect(res.headers.get(TASK_ID_HEADER)).toBe('1f0e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b');
  });

  it('gives up after five successes in a row without files; another state in between starts the count again', async () => {
    vi.useFakeTimers();
    const states = ['success', 'success', 'success', 'success', 'querying', 'success', 'success', 'success', 'success', 'success'];
    let i = 0;
    scripted((args) => (args[0] === 'query_result' ? ok(`{"gen_status":"${states[i++] ?? 'success'}"}`) : ok('')));
    const pending = request({ subcommand: 'query_result', kind: 'image', submit_id: 'sub-9', generate_num: 2 });
    await vi.advanceTimersByTimeAsync(120_000);
    const res = await pending;
    expect(res.status).toBe(502);
    expect(res.headers.get(TASK_ID_HEADER)).toBe('sub-9');
    const text = await res.text();
    expect(text.startsWith('即梦任务已成功但未能下载本地文件（submit_id=sub-9，期望 2 张）')).toBe(true);
    expect(text).toContain('切勿在本软件对同一分镜再次点生成');
    expect(i).toBe(10);
  });

  it('answers a failed task with its state and reason, and a run without anything usable with its output', async () => {
    vi.useFakeTimers();
    scripted(() => ok('{"gen_status":"FAILED","fail_reason":"\\u654f\\u611f\\u8bcd"}'));
    const failed = await request({ subcommand: 'query_result', kind: 'video', submit_id: 's1' });
    expect(failed.status).toBe(502);
    expect(await failed.text()).toBe('即梦任务失败（submit_id=s1，gen_status=failed，原因：敏感词）');

    scripted(() => ({ code: 3, stdout: '', stderr: 'quota exceeded' }));
    const crashed = await request({ subcommand: 'text2video', kind: 'video', prompt: 'p' });
    expect([crashed.status, await crashed.text()]).toEqual([502, 'quota exceeded']);

    scripted(() => ok('all fine'));
    const unknown = await request({ subcommand: 'text2video', kind: 'video', prompt: 'p' });
    expect(await unknown.text()).toBe('未能从即梦 CLI 输出解析出产物路径或 submit_id（任务状态未知）。输出摘要：all fine');
  });

  it('pauses 5 s, then 15 s after five minutes and 60 s after thirty, and an abort during a pause throws AbortError', async () => {
    expect([0, 299_999, 300_000, 1_799_999, 1_800_000].map(dreaminaPollPauseMs)).toEqual([5_000, 5_000, 15_000, 15_000, 60_000]);
    vi.useFakeTimers();
    scripted(() => ok('{"gen_status":"querying"}'));
    const controller = new AbortController();
    const pending = request({ subcommand: 'query_result', kind: 'video', submit_id: 's2' }, controller.signal);
    const outcome = pending.then(
      () => 'answered',
      (e: Error) => e.name,
    );
    await vi.advanceTimersByTimeAsync(12_000);
    const before = runs.length;
    expect(before).toBe(3);
    controller.abort();
    expect(await outcome).toBe('AbortError');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(runs.length).toBe(before);
  });

  it('builds multimodal video arguments within the model limits and stops audio that is too long before submitting', async () => {
    const wav = (seconds: number): string => {
      const b = new Uint8Array(44 + 8000 * seconds);
      const v = new DataView(b.buffer);
      b.set([...'RIFF'].map((c) => c.charCodeAt(0)), 0);
      b.set([...'WAVEfmt '].map((c) => c.charCodeAt(0)), 8);
      v.setUint32(16, 16, true);
      v.setUint32(28, 8000, true);
      b.set([...'data'].map((c) => c.charCodeAt(0)), 36);
      v.setUint32(40, 8000 * seconds, true);
      let bin = '';
      b.forEach((x) => (bin += String.fromCharCode(x)));
      return `data:audio/wav;base64,${btoa(bin)}`;
    };
    const staged = new Map<string, string>();
    host.handle('dreamina_stage_ref', (a) => {
      const p = `/data/refs/${a.mediaKind}_${staged.size}.bin`;
      staged.set(p, String(a.base64));
      return p;
    });
    host.handle('fs_read_absolute_data_uri', (a) => `data:audio/wav;base64,${staged.get(String(a.path))}`);
    scripted(() => ok('{"submit_id":"m1","path":"/data/dreamina_artifacts/v.mp4"}'));
    const body = {
      subcommand: 'multimodal2video',
      kind: 'video',
      prompt: 'p',
      model_version: 'seedance2.0',
      duration: 5,
      video_resolution: '720p',
      images: ['data:image/png;base64,AAAA', 'data:image/png;base64,BBBB', 'data:image/png;base64,CCCC', 'data:image/png;base64,DDDD'],
      audios: [wav(2), wav(12)],
      audioClipSeconds: [1, 10],
    };
    const tooLong = await request(body);
    expect(tooLong.status).toBe(500);
    expect(await tooLong.text()).toBe('第 2 段音频时长约 12.0 秒超出该模型允许区间（1–10 秒），已在本地拦下未提交：请调整音频素材后重试');
    expect(runs).toEqual([]);

    const res = await request({ ...body, audios: [wav(2)], audioClipSeconds: undefined, audioMaxSeconds: 15, ratio: '' });
    expect(res.status).toBe(200);
    expect(await res.text()).toMatch(/^data:video\/mp4;base64,/);
    expect(runs[0]!.slice(0, 6)).toEqual(['multimodal2video', '--prompt=p', '--model_version=seedance2.0', '--duration=5', '--video_resolution=720p', '--poll=120']);
    expect(runs[0]!.filter((a) => a.startsWith('--image='))).toHaveLength(4);
    expect(runs[0]!.filter((a) => a.startsWith('--audio='))).toHaveLength(1);

    const none = await request({ ...body, images: [], audios: [wav(2)] });
    expect(await none.text()).toBe('即梦全能参考至少需要 1 张图片或 1 段视频参考');
  });
});

describe('reading artifacts', () => {
  it('reads files of the download folder as raw bytes below it, and everything else through the confined reader', async () => {
    const raw: unknown[] = [];
    host.handle('fs_read_bytes_raw', (a) => {
      raw.push(a);
      return new TextEncoder().encode('PNGBYTES').buffer;
    });
    scripted(() =>
      ok(pathsJson(['/data/dreamina_artifacts/a.png', '/data/dreamina_artifacts/../secret/b.png', '/tmp/c.png'], '"gen_status":"success",')),
    );
    const res = await request({ subcommand: 'query_result', kind: 'image', submit_id: 's', generate_num: 3 });
    expect(await res.json()).toEqual([`data:image/png;base64,${btoa('PNGBYTES')}`, uriOf('/data/dreamina_artifacts/../secret/b.png'), uriOf('/tmp/c.png')]);
    expect(raw).toEqual([{ root: '/data/dreamina_artifacts', rel: 'a.png' }]);
  });
});

describe('reading the client output', () => {
  it('takes quoted paths with escapes, then one bare path, keeping "/" on Linux and "\\" on Windows', async () => {
    expect(dreaminaArtifactPaths('{"path":"/tmp/a\\u0062.PNG"} {"Path":"/tmp/x.txt"} {"path":"/tmp/ab.png"}')).toEqual(['/tmp/ab.PNG']);
    expect(dreaminaArtifactPaths('see https://cdn.example/d.png, saved /root/.dreamina/out/c.webp')).toEqual(['/root/.dreamina/out/c.webp']);
    expect(dreaminaArtifactPaths('url: https://h/x.png only')).toEqual([]);
    host.handle('plugin:app|platform', () => 'windows');
    await loadHostPlatform();
    expect(dreaminaArtifactPaths('{"path":"C:/Users/me/out/a.PNG"}')).toEqual(['C:\\Users\\me\\out\\a.PNG']);
  });

  it('reads the login material and asks for the login with the poll time plus 15 s', async () => {
    expect(parseLoginMaterial('verification_uri: https://x/a?b=1\r\nuser_code : AB-12\ndevice_code: dc\nexpires_at: 2030-01-01T00:00:00Z\n')).toEqual({
      verificationUri: 'https://x/a?b=1',
      userCode: 'AB-12',
      deviceCode: 'dc',
      pollInterval: '',
      expiresAt: '2030-01-01T00:00:00Z',
    });
    expect(parseLoginMaterial('verification_uri: u\nuser_code: c\n')).toBeNull();
    const limits: Array<number | undefined> = [];
    scripted((_args, call) => {
      limits.push(call.timeoutMs);
      return { code: 1, stdout: 'OAuth 登录成功', stderr: '' };
    });
    expect(await dreaminaCheckLogin('dc', 25)).toBe(true);
    expect(runs[0]).toEqual(['login', 'checklogin', '--device_code=dc', '--poll=25']);
    expect(limits).toEqual([40_000]);
    expect(await dreaminaCheckLogin('   ', 25)).toBe(false);
  });
});

describe('estimateAudioSeconds', () => {
  it('estimates WAV from its byte rate and MPEG from the first frame bit rate', () => {
    const wav = new Uint8Array(44 + 320_000);
    const v = new DataView(wav.buffer);
    wav.set([82, 73, 70, 70], 0);
    wav.set([87, 65, 86, 69, 102, 109, 116, 32], 8);
    v.setUint32(16, 16, true);
    v.setUint32(28, 32_000, true);
    wav.set([100, 97, 116, 97], 36);
    v.setUint32(40, 320_000, true);
    expect(estimateAudioSeconds(wav)).toBe(10);

    const mp3 = new Uint8Array(160_000);
    mp3.set([0xff, 0xfb, 0x90, 0x00], 0); // MPEG-1 Layer III, index 9: 128 kbit/s
    expect(estimateAudioSeconds(mp3)).toBe(10);
    const tagged = new Uint8Array(160_000 + 20);
    tagged.set([73, 68, 51, 4, 0, 0, 0, 0, 0, 10], 0); // ID3 tag of 10 + 10 bytes
    tagged.set([0xff, 0xf3, 0x90, 0x00], 20); // MPEG-2 Layer III, index 9: 80 kbit/s
    expect(estimateAudioSeconds(tagged)).toBe(16);
    expect(estimateAudioSeconds(new Uint8Array(43))).toBe(0);
    expect(estimateAudioSeconds(new Uint8Array(5000))).toBe(0);
  });
});
