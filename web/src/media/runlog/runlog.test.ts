// The run log against the real host: day files, the running-then-finished
// pair, status and error rules, the 90-day cleanup, clearing and masking.
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, unlinkSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import {
  INTERRUPTED_TEXT,
  type RunLogEntry,
  beginRun,
  clearAllRuns,
  clearFailedRuns,
  dayFileName,
  flushRunLog,
  isFailedRun,
  liveRuns,
  loadRunLog,
  resetRunLogDiskForTest,
  restoreQueryUrl,
  setRunLogClock,
  setSiteSecretSource,
} from './index';
import { statusLabel } from './labels';

const work = { id: 'p1', name: '夜班', episodes: [{ id: 'e2', index: 2 }] };
const shot = { id: 's7', index: 7, epIndex: 3, episodeId: 'e2' };
const DAY = 86_400_000;

describe('run log', () => {
  const w = useWorksHost();
  let clock = 0;
  const runsDir = (): string => path.join(w.works, '.logs', 'runs');
  const lines = (file: string): Record<string, unknown>[] =>
    readFileSync(path.join(runsDir(), file), 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l) as Record<string, unknown>);

  beforeEach(() => {
    liveRuns.splice(0);
    resetRunLogDiskForTest();
    clock = new Date(2026, 2, 9, 23, 59, 59, 900).getTime();
    setRunLogClock(() => clock);
  });
  afterEach(() => {
    setRunLogClock(null);
    setSiteSecretSource(null);
  });

  it('writes a run that ends after midnight to its start day, and a success without full prompt or stage', async () => {
    const run = beginRun({ kind: 'grid', trigger: 'batch', project: work, shot, siteId: 'fake', modelName: 'img-1', batchId: 'b1', batchRound: 0 });
    expect(liveRuns[0]).toBe(run.rec);
    run.stage('request');
    run.setPrompt('一'.repeat(520));
    run.note('生成中 40%');
    clock += 500;
    run.finish({ ok: true, outputKey: '第2集/分镜图/镜003_1.png' });
    run.finish({ ok: false, error: '再次结束' });
    await flushRunLog();

    expect(readdirSync(runsDir())).toEqual(['2026-03-09.jsonl']);
    const [rec] = lines('2026-03-09.jsonl');
    expect(Object.keys(rec!)).toEqual([
      'v', 'id', 'ts', 'durMs', 'kind', 'trigger', 'batchId', 'batchRound', 'projectId', 'projectName', 'unit',
      'siteId', 'modelName', 'status', 'epIndex', 'shotIndex', 'shotId', 'promptHead', 'promptLen', 'outputKey',
    ]);
    expect(rec).toMatchObject({ durMs: 500, status: 'ok', unit: '镜', epIndex: 2, shotIndex: 3, batchRound: 0, promptLen: 520 });
    expect((rec!.promptHead as string).length).toBe(500);
    expect(rec!.id).toMatch(/^[0-9a-z]{16}$/);
  });

  it.each([
    ['用户点了停止：已停止', 'stopped', '用户点了停止：已停止'],
    ['x'.repeat(700), 'error', 'x'.repeat(600)],
    ['', 'error', '未知错误'],
  ])('a failure "%s" is recorded as %s', async (error, status, stored) => {
    const run = beginRun({ kind: 'asset', project: work, assetName: '林晚' });
    run.setPrompt('完整提示词');
    run.finish({ ok: false, error });
    await flushRunLog();
    const [rec] = lines(dayFileName(clock));
    expect([rec!.status, rec!.error, rec!.promptFull, rec!.assetName, rec!.stage]).toEqual([status, stored, '完整提示词', '林晚', 'prepare']);
  });

  it('a record written while running and again at its end loads once, as the finished one', async () => {
    const run = beginRun({ kind: 'video', project: work, shot });
    run.setPrompt('整段提示词');
    run.progress({ taskId: ' task-1 ', queryUrl: 'https://up.test/q/task-1' });
    run.progress({ taskId: 'task-1', queryUrl: 'https://up.test/q/task-1' });
    await flushRunLog();
    const running = lines(dayFileName(clock));
    expect(running.map((r) => [r.status, r.remoteTaskId, 'promptFull' in r])).toEqual([['running', 'task-1', false]]);

    clock += 2000;
    run.finish({ ok: false, error: 'HTTP 500' });
    await flushRunLog();
    expect(lines(dayFileName(clock - 2000))).toHaveLength(2);
    liveRuns.splice(0); // a new page life
    const loaded = await loadRunLog();
    expect(loaded.map((r) => [r.id, r.status, r.error])).toEqual([[run.rec.id, 'error', 'HTTP 500']]);
  });

  it('shows an interrupted running record as an error, lets the live record win and cuts to the limit', async () => {
    const old = beginRun({ kind: 'video', project: work, shot });
    old.progress({ taskId: 'gone-1' });
    await flushRunLog();
    liveRuns.splice(0);
    clock += 1000;
    const live = beginRun({ kind: 'grid', project: work, shot });
    live.setRemoteTask('t-live');
    await flushRunLog();

    const all = await loadRunLog();
    expect(all.map((r) => [r.id, r.status, r.error, r.interrupted])).toEqual([
      [live.rec.id, 'running', undefined, undefined],
      [old.rec.id, 'error', INTERRUPTED_TEXT, true],
    ]);
    expect(all[0]).toBe(live.rec);
    expect((await loadRunLog(1)).map((r) => r.id)).toEqual([live.rec.id]);
  });

  it('deletes day files older than 90 days after the first append, keeps younger ones and other files', async () => {
    const at = (days: number): string => dayFileName(clock - days * DAY);
    for (const name of [at(91), at(89), 'notes.jsonl']) w.writeFile(path.join(runsDir(), name), '{}\n');
    beginRun({ kind: 'grid', project: work }).finish({ ok: true });
    await flushRunLog();
    expect(readdirSync(runsDir()).sort()).toEqual([at(89), dayFileName(clock), 'notes.jsonl'].sort());
  });

  it('clears failed records: keeps other and unparseable lines, deletes a file left empty', async () => {
    const rec = (id: string, status: string): string => JSON.stringify({ v: 1, id, ts: clock - DAY - id.charCodeAt(0), kind: 'grid', status });
    const older = dayFileName(clock - DAY);
    const oldest = dayFileName(clock - 2 * DAY);
    w.writeFile(path.join(runsDir(), older), [rec('a', 'ok'), rec('b', 'error'), '{broken', rec('b', 'error'), rec('c', 'stopped')].join('\n'));
    w.writeFile(path.join(runsDir(), oldest), [rec('d', 'error'), ''].join('\n'));
    const live = beginRun({ kind: 'video', project: work });
    live.finish({ ok: false, error: '超时' });

    expect(await clearFailedRuns()).toEqual({ ok: true, removed: 3 });
    expect(readFileSync(path.join(runsDir(), older), 'utf8')).toBe([rec('a', 'ok'), '{broken', rec('c', 'stopped'), ''].join('\n'));
    expect(existsSync(path.join(runsDir(), oldest))).toBe(false);
    expect(liveRuns).toHaveLength(0);
    expect((await loadRunLog()).map((r) => r.id)).toEqual(['a', 'c']);
  });

  it('clears what the dialog counts as failed and keeps an interrupted run that can still be fetched', async () => {
    const rec = (id: string, status: string, extra: Record<string, unknown> = {}): string =>
      JSON.stringify({ v: 1, id, ts: clock - 1000, kind: 'video', status, ...extra });
    const file = dayFileName(clock);
    w.writeFile(
      path.join(runsDir(), file),
      [
        // Cut off by closing the program after the task was accepted: fetchable.
        rec('cut', 'running', { remoteTaskId: 't-cut' }),
        // Cut off with nothing to fetch from.
        rec('lost', 'running'),
        // Failed after its task was known: both lines belong to one failure.
        rec('failed', 'running', { remoteQueryUrl: 'https://up.test/q/1' }),
        rec('failed', 'error', { remoteQueryUrl: 'https://up.test/q/1', error: 'HTTP 500' }),
        // Failed, then fetched from the dialog: a success now.
        rec('healed', 'error', { ts: clock - 5000, remoteTaskId: 't-h', error: '下载失败' }),
        rec('healed', 'ok', { ts: clock - 5000, remoteTaskId: 't-h', outputKey: 'v.mp4' }),
        '',
      ].join('\n'),
    );
    const running = beginRun({ kind: 'grid', project: work });
    running.setRemoteTask('t-now');
    await flushRunLog();

    const shown = await loadRunLog();
    const state = (id: string) => shown.find((r) => r.id === id)!;
    expect(['cut', 'lost', 'failed', 'healed'].map((id) => [id, statusLabel(state(id)), isFailedRun(state(id))])).toEqual([
      ['cut', '已中断', false],
      ['lost', '失败', true],
      ['failed', '失败', true],
      ['healed', '成功', false],
    ]);
    expect(state('lost').error).toBe('上次运行中断（软件已关闭）');
    expect(shown.filter(isFailedRun)).toHaveLength(2);

    expect(await clearFailedRuns()).toEqual({ ok: true, removed: 2 });
    const left = lines(file).map((r) => `${String(r.id)}:${String(r.status)}`);
    expect(left).toEqual(['cut:running', 'healed:ok', `${running.rec.id}:running`]);
    const after = await loadRunLog();
    expect(after.filter(isFailedRun)).toEqual([]);
    expect(after.map((r) => [r.id, statusLabel(r)])).toEqual([
      [running.rec.id, '运行中'],
      ['cut', '已中断'],
      ['healed', '成功'],
    ]);
  });

  it('names the day file it could not clean, and clearing all empties disk and live list', async () => {
    // A log file that links out of the works root cannot be read.
    const blocked = dayFileName(clock - DAY);
    w.writeFile(path.join(w.fx.dir, 'outside.jsonl'), '{}\n');
    mkdirSync(runsDir(), { recursive: true });
    symlinkSync(path.join(w.fx.dir, 'outside.jsonl'), path.join(runsDir(), blocked));
    beginRun({ kind: 'grid', project: work }).finish({ ok: false, error: 'boom' });
    await flushRunLog();
    const res = await clearFailedRuns();
    expect(res).toMatchObject({ ok: false, removed: 1 });
    expect(res.error).toMatch(new RegExp(`^失败记录清理未完成：${blocked}：.+`));
    expect(existsSync(path.join(runsDir(), dayFileName(clock)))).toBe(false);

    beginRun({ kind: 'grid', project: work }).finish({ ok: true });
    expect(await clearAllRuns()).toEqual({ ok: false, error: `日志文件删除失败：${blocked}：非法路径（越出根目录）: runs/${blocked}` });
    expect(liveRuns).toHaveLength(1);
    expect(readFileSync(path.join(w.fx.dir, 'outside.jsonl'), 'utf8')).toBe('{}\n');
    unlinkSync(path.join(runsDir(), blocked));
    expect(await clearAllRuns()).toEqual({ ok: true });
    expect(readdirSync(runsDir())).toEqual([]);
    expect(liveRuns).toHaveLength(0);
  });

  it('keeps the site key out of the file and puts it back into the query URL', async () => {
    const key = 'sk-e2e-5b7c9d1f3a2e4c6b8d0f';
    setSiteSecretSource((siteId): Record<string, string> => (siteId === 'fake' ? { apiKey: key, region: 'abc' } : {}));
    const run = beginRun({ kind: 'video', project: work, shot });
    run.setPrompt(`参考 ${key}`);
    run.setModel('fake', 'v1');
    expect(run.rec.promptFull).toBe('参考 [REDACTED]');
    run.progress({ taskId: 't9', queryUrl: `https://u:pw@up.test/q/t9?key=${key}`, queryAuth: { header: 'Authorization', scheme: 'Bearer' } });
    run.finish({ ok: false, error: `401 for key ${key}` });
    await flushRunLog();
    const text = readFileSync(path.join(runsDir(), dayFileName(clock)), 'utf8');
    expect(text).not.toContain(key);
    expect(text).not.toContain('pw@');
    const rec = lines(dayFileName(clock)).at(-1) as unknown as RunLogEntry;
    expect([rec.error, rec.promptFull, rec.remoteQueryAuth]).toEqual([
      '401 for key [REDACTED]',
      '参考 [REDACTED]',
      { header: 'Authorization', scheme: 'Bearer' },
    ]);
    expect(rec.remoteQueryUrl).toBe('https://[REDACTED]@up.test/q/t9?key=[REDACTED:apiKey]');
    expect(restoreQueryUrl(rec.remoteQueryUrl!, 'fake')).toBe(`https://[REDACTED]@up.test/q/t9?key=${key}`);
  });
});
