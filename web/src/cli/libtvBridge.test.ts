// The LibTV bridge against a scripted host: client runs are answered from a
// function of their arguments, the working folder's files live in a map, and
// time is fake.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import type { CliRunResult } from './cliTypes';
import { TASK_ID_HEADER, handleLibtvSentinel, libtvError, libtvNodeState, resetLibtvBridgeForTest } from './libtvBridge';
import { parseLooseJson, repairJsonControlChars } from './looseJson';

type Script = (args: string[], call: { runId?: string | null; timeoutMs?: number | null }) => CliRunResult | Promise<CliRunResult>;

let host: MemoryHost;
let runs: string[][];
let files: Map<string, string>;

const ok = (value: unknown): CliRunResult => ({ code: 0, stdout: typeof value === 'string' ? value : JSON.stringify(value), stderr: '' });
const fail = (stderr: string, code = 1): CliRunResult => ({ code, stdout: '', stderr });

/** A client whose account, canvas and node answer as a logged-in user's. */
function client(overrides: (args: string[]) => CliRunResult | undefined = () => undefined, account = 'acc1'): Script {
  return (args) => {
    const own = overrides(args);
    if (own) return own;
    const [a, b] = args;
    if (a === 'account' && b === 'info') return ok({ activeAccount: { accountId: account } });
    if (a === 'project' && b === 'list') return ok({ projectMetaList: [{ name: 'vave-acc1', uuid: 'canvas-1' }] });
    if (a === 'project' && b === 'create') return ok({ projectMeta: { uuid: `canvas-${args[2]}` } });
    if (a === 'project' || a === 'workspace') return ok('{}');
    if (a === 'upload') return ok({ _resourceMeta: { items: [{ durationSec: 3 }] } });
    if (a === 'node' && b === 'create') return ok('creating…\n{"nodeKey":"n-1","taskId":"t-1"}');
    if (a === 'node') return ok({ data: { url: ['https://cdn.invalid/x.mp4'] } });
    if (a === 'download') {
      files.set(`${args[4]}/result.mp4`, 'data:video/mp4;base64,AAAA');
      return ok('saved');
    }
    return fail(`unexpected ${args.join(' ')}`);
  };
}

function scripted(script: Script): void {
  host.handle('run_libtv', (a) => {
    const args = a.args as string[];
    runs.push(args);
    return script(args, { runId: a.runId as string | null, timeoutMs: a.timeoutMs as number | null });
  });
}

beforeEach(() => {
  runs = [];
  files = new Map();
  resetLibtvBridgeForTest();
  host = new MemoryHost()
    .handle('state_dir', () => '/state')
    .handle('fs_ensure_dir', (a) => `${a.root}/${a.rel}`)
    .handle('fs_delete', (a) => {
      for (const k of [...files.keys()]) if (k.startsWith(`${a.root}/${a.rel}/`)) files.delete(k);
      return null;
    })
    .handle('fs_read_text', (a) => {
      const v = files.get(`${a.root}/${a.rel}`);
      if (v === undefined) throw '目标不存在';
      return v;
    })
    .handle('fs_write_text_atomic', (a) => void files.set(`${a.root}/${a.rel}`, String(a.content)))
    .handle('fs_write_data_uri_atomic', (a) => `${a.root}/${a.rel}`)
    .handle('fs_list_dir', (a) =>
      [...files.keys()].filter((k) => k.startsWith(`${a.root}/`)).map((k) => ({ name: k.slice(String(a.root).length + 1), is_dir: false })),
    )
    .handle('fs_read_absolute_data_uri', (a) => files.get(String(a.path)) ?? Promise.reject('不是媒体文件'))
    .handle('libtv_cancel', () => true);
  setTransport(host);
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

const request = (body: unknown, signal?: AbortSignal, onProgress?: (p: unknown) => void) =>
  handleLibtvSentinel('libtv-cli://generate', { body: typeof body === 'string' ? body : JSON.stringify(body) }, signal, onProgress);

describe('parseLooseJson', () => {
  it.each([
    ['a plain object', '{"a":1}', { a: 1 }],
    ['a byte-order mark and blanks', '\uFEFF  [1,2] ', [1, 2]],
    ['a raw line break inside a string', '{"a":"x\ny\tz"}', { a: 'x\ny\tz' }],
    ['progress lines before the last line', 'step 1\nstep 2 {not json\n{"nodeKey":"k"}', { nodeKey: 'k' }],
    ['an object between words', 'answer: {"a": {"b": 2}} done', { a: { b: 2 } }],
    ['nothing', '   ', null],
    ['no JSON at all', 'plain words', null],
  ])('%s', (_name, text, value) => {
    expect(parseLooseJson(text)).toEqual(value);
  });

  it('escapes control characters only inside strings', () => {
    expect(repairJsonControlChars('{"a":"1\u0001\r"}\n')).toBe('{"a":"1\\u0001\\r"}\n');
    expect(repairJsonControlChars('{"a":"q\\"\n"}')).toBe('{"a":"q\\"\\n"}');
  });
});

describe('node state and errors', () => {
  it.each([
    [{ data: { url: ['u'] } }, { state: 'done', progress: 100 }],
    [{ data: { taskInfo: { status: 1, progressPercent: 42.4 } } }, { state: 'running', progress: 42.4 }],
    [{ data: {} }, { state: 'running', progress: 0 }],
    [{ data: { taskInfo: { status: 3, failedReason: ' 内容违规 ' } } }, { state: 'failed', progress: 0, reason: '内容违规' }],
    [{ data: { taskInfo: { status: 4 } } }, { state: 'failed', progress: 0, reason: '节点状态 4' }],
  ])('%j', (node, state) => {
    expect(libtvNodeState(node)).toEqual(state);
  });

  it('takes the last three stderr lines without the run lines, else the tail of stdout', () => {
    expect(libtvError({ code: 1, stdout: '', stderr: 'a\n[run] x\nb\n\nc\nd\n' }, '失败')).toBe('失败：b c d');
    expect(libtvError({ code: 1, stdout: ' out ', stderr: '[run] only' }, '失败')).toBe('失败：out');
    expect(libtvError({ code: 1, stdout: '', stderr: '' }, '失败')).toBe('失败');
  });
});

describe('requests', () => {
  it('answers 400 without a kind, a query without a node, and a generation with neither prompt nor picture', async () => {
    scripted(client());
    for (const [body, text] of [
      ['not json', 'libtv 请求体不合法：缺少 kind'],
      [{ prompt: 'x' }, 'libtv 请求体不合法：缺少 kind'],
      [{ kind: 'query', node: ' ' }, 'libtv 取回缺少节点 ID'],
      [{ kind: 'image', prompt: ' ' }, 'libtv 需要提示词或参考图：两者都没有就无法生成'],
    ] as const) {
      const res = await request(body);
      expect([res.status, await res.text()]).toEqual([400, text]);
    }
    expect(runs).toEqual([]);
  });

  it('generates a video: binds the canvas, uploads, creates, waits, downloads and remembers the binding', async () => {
    vi.useFakeTimers();
    let polls = 0;
    scripted(
      client((args) => {
        if (args[0] === 'node' && args[1] === 'n-1') {
          polls += 1;
          return polls < 3 ? ok({ data: { taskInfo: { status: 1, progressPercent: polls * 30, taskId: 't-1' } } }) : undefined;
        }
        return undefined;
      }),
    );
    const progress: unknown[] = [];
    const pending = request({ kind: 'video', prompt: '海边', model: 'm1', images: ['data:image/png;base64,AA'], duration: 5.7, audio: false, ratio: '16:9' }, undefined, (p) =>
      progress.push(p),
    );
    await vi.advanceTimersByTimeAsync(20_000);
    const res = await pending;
    expect(res.status).toBe(200);
    expect(res.headers.get(TASK_ID_HEADER)).toBe('t-1');
    expect(await res.json()).toEqual(['data:video/mp4;base64,AAAA']);
    const create = runs.find((r) => r[0] === 'node' && r[1] === 'create')!;
    expect(create.slice(3)).toEqual(['-t', 'video', '--prompt', '海边', '-s', 'model=m1', '-s', 'ratio=16:9', '-s', 'duration=5', '-s', 'enableSound=off', '--left', create[create.length - 2], '--run']);
    expect(create[create.length - 2]).toMatch(/^参考图1_/);
    expect(progress).toEqual([
      { phase: 'poll', message: '生成中 30%', taskId: 't-1' },
      { phase: 'poll', message: '生成中 60%', taskId: 't-1' },
    ]);
    expect(JSON.parse(files.get('/state/libtv/palvo-canvas.json')!)).toEqual({ accountId: 'acc1', uuid: 'canvas-1' });
    expect(runs.map((r) => r.slice(0, 2).join(' '))).toContain('project use');
  });

  it('downloads with the variant the client knows, and the next download starts there', async () => {
    scripted(
      client((args) => {
        if (args[0] === 'download' && args.includes('--watermark')) return fail("error: unknown option '--watermark'");
        return undefined;
      }),
    );
    const first = await request({ kind: 'query', node: 'n-7' });
    expect(first.status).toBe(200);
    expect(first.headers.get(TASK_ID_HEADER)).toBe('n-7');
    const downloads = (): string[][] => runs.filter((r) => r[0] === 'download').map((r) => r.slice(5));
    expect(downloads()).toEqual([['--watermark', 'false'], ['--watermark', 'false', '--vip'], ['--without-ai-watermark']]);
    runs.length = 0;
    await request({ kind: 'query', node: 'n-8' });
    expect(downloads()).toEqual([['--without-ai-watermark']]);
  });

  it('retries a download that failed for another reason once after 5 s, without trying the other variants', async () => {
    vi.useFakeTimers();
    let downloads = 0;
    scripted(
      client((args) => {
        if (args[0] === 'download') {
          downloads += 1;
          return fail('network error: connection reset');
        }
        return undefined;
      }),
    );
    const pending = request({ kind: 'image', prompt: '猫' });
    await vi.advanceTimersByTimeAsync(4_000);
    expect(downloads).toBe(1);
    await vi.advanceTimersByTimeAsync(2_000);
    const res = await pending;
    expect(downloads).toBe(2);
    // The node's links are fetched instead; that one is not reachable here, so the answer says what happened.
    expect(res.status).toBe(502);
    expect(await res.text()).toMatch(/^LibTV 产物为空：画布节点已生成，但下载目录没有文件：network error: connection reset（节点产物链接 1 个，下载目录 \/state\/libtv\/out）$/);
  });

  it('after an account switch unbinds, then finds or creates the canvas named after the new account', async () => {
    files.set('/state/libtv/palvo-canvas.json', JSON.stringify({ accountId: 'acc1', uuid: 'canvas-1' }));
    scripted(client(undefined, 'acc2'));
    await request({ kind: 'query', node: 'n-1' });
    const names = runs.map((r) => r.slice(0, 3).join(' '));
    expect(names.slice(0, 5)).toEqual(['account info', 'workspace unuse', 'project unuse', 'project list', 'project create vave-acc2']);
    expect(runs.find((r) => r[1] === 'use')).toEqual(['project', 'use', 'canvas-vave-acc2']);
    expect(JSON.parse(files.get('/state/libtv/palvo-canvas.json')!)).toEqual({ accountId: 'acc2', uuid: 'canvas-vave-acc2' });

    runs.length = 0;
    await request({ kind: 'query', node: 'n-1' });
    expect(runs.filter((r) => r[0] === 'project')).toEqual([]);
  });

  it('answers a node that failed on the vendor side with the vendor reason', async () => {
    scripted(client((args) => (args[0] === 'node' && args[1] === 'n-1' ? ok({ data: { taskInfo: { status: 3, failedReason: '提示词违规，请修改' } } }) : undefined)));
    const res = await request({ kind: 'image', prompt: 'x', count: 2 });
    expect([res.status, await res.text()]).toEqual([502, '提示词违规，请修改']);
    expect(runs.find((r) => r[1] === 'create')).toContain('count=2');
  });

  it('aborting a generation cancels its run and answers 已停止：用户中止', async () => {
    let release: (r: CliRunResult) => void = () => {};
    const cancelled: unknown[] = [];
    host.handle('libtv_cancel', (a) => {
      cancelled.push(a.runId);
      release(fail('killed', -1));
      return true;
    });
    let createRunId: string | null | undefined;
    scripted((args, call) => {
      if (args[0] === 'node' && args[1] === 'create') {
        createRunId = call.runId;
        return new Promise((resolve) => (release = resolve));
      }
      return client()(args, call);
    });
    const controller = new AbortController();
    const pending = request({ kind: 'video', prompt: 'x' }, controller.signal);
    await vi.waitFor(() => expect(createRunId).toBeTruthy());
    controller.abort();
    const res = await pending;
    expect([res.status, await res.text()]).toEqual([502, '已停止：用户中止']);
    expect(cancelled).toEqual([createRunId]);
    expect(createRunId).toMatch(/^libtv-[0-9a-z]+-\d+$/);
  });
});
