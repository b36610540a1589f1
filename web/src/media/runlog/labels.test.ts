// What the run-log dialog shows of a record.
import { describe, expect, it } from 'vitest';
import {
  copyPathText,
  durationText,
  kindLabel,
  matchesSearch,
  modelDisplayName,
  paramsText,
  requestCopy,
  shortTaskId,
  shotLabel,
  timeLabel,
  todaySummary,
} from './labels';
import type { RunLogEntry } from './types';

const rec = (over: Partial<RunLogEntry> = {}): RunLogEntry => ({
  v: 1, id: 'a', ts: new Date(2026, 4, 6, 9, 5, 3).getTime(), durMs: 0, kind: 'grid', trigger: 'manual', projectId: 'p',
  projectName: '夜班', unit: '镜', siteId: '', modelName: '', status: 'ok', ...over,
});

describe('run-log labels', () => {
  it('labels kinds, shots, times, durations, parameters and task ids', () => {
    const now = new Date(2026, 4, 6, 20, 0, 0).getTime();
    expect([kindLabel(rec()), kindLabel(rec({ unit: '页' })), kindLabel(rec({ kind: 'asset' }))]).toEqual(['生图', '画面', '资产图']);
    expect(shotLabel(rec({ epIndex: 2, shotIndex: 3, shotId: 's' }))).toBe('第2集-3镜');
    expect(shotLabel(rec({ epIndex: 1, shotIndex: 3, shotId: 's', unit: '页' }), { id: 'p', shots: [{ id: 's', epIndex: 5 }] })).toBe('第1话-5页');
    expect([timeLabel(rec().ts, now), timeLabel(rec().ts, now + 86_400_000)]).toEqual(['09:05:03', '05-06 09:05:03']);
    expect([durationText(999), durationText(59_999), durationText(125_000)]).toEqual(['999ms', '59s', '2分5秒']);
    expect(paramsText({ aspectRatio: '9:16', duration: 5, resolution: '720p', audio: false })).toBe('9:16 / 5s / 720p / 无音频');
    expect([copyPathText('/home/u/作品/assets/a.png', '/'), copyPathText('C:/作品/a.png', '\\')]).toEqual(['/home/u/作品/assets/a.png', 'C:\\作品\\a.png']);
    expect([shortTaskId('x'.repeat(20)), shortTaskId('abcdefgh-0123456789-uvwxyz')]).toEqual(['x'.repeat(20), 'abcdefgh…uvwxyz']);
  });

  it.each([
    ['', '', '未知站点'],
    ['_comfyui', '', 'ComfyUI'],
    ['_comfyui', 'u07-omni-ref', '云卡-全能参考'],
    ['_comfyui', 'gone', '_comfyui / gone'],
    ['FakeVid', 'clip@per_second', 'Fake Video / Fake Clip'],
    ['other', 'm', 'other / m'],
  ])('the channel of %s / %s is %s', (siteId, modelName, name) => {
    const sites = [{ id: 'fakevid', vendor: { name: 'Fake Video', models: [{ name: 'Fake Clip', modelName: 'clip' }] } }];
    expect(modelDisplayName({ siteId, modelName }, sites, [{ id: 'u17-omni-ref', name: '全能参考', builtin: true }])).toBe(name);
  });

  it('searches, sums up today and copies the request with nearby network audit entries', () => {
    const r = rec({ error: 'HTTP 429 Too Many', refs: { assets: ['林晚'] }, promptHead: '头', promptFull: '完整', status: 'error' });
    expect([matchesSearch(r, 'too many', '', ''), matchesSearch(r, '林晚', '', ''), matchesSearch(r, '苏', '', '')]).toEqual([true, true, false]);
    // An interrupted run that can still be fetched is neither failed nor counted in the rate.
    const day = [
      rec({ status: 'ok', durMs: 2000 }),
      rec({ id: 'b', status: 'ok', durMs: 4000 }),
      rec({ id: 'c', status: 'error' }),
      rec({ id: 'd', status: 'running' }),
      rec({ id: 'e', status: 'error', interrupted: true, remoteTaskId: 't' }),
    ];
    expect(todaySummary(day, rec().ts)).toBe('今日：运行中 1 · 成功 2 · 失败 1 · 停止 0 · 成功率 67% · 成功平均耗时 3s');
    expect(todaySummary(day, rec().ts + 86_400_000)).toBe('今天还没有生成任务');
    const at = (ms: number) => new Date(r.ts + ms).toISOString();
    const copy = requestCopy(r, [
      { time: at(1000), target: 'https://x/v1/videos' },
      { time: at(200_000), target: 'https://x/v1/videos' },
      { time: at(0), target: 'https://x/v1/images' },
    ]);
    const body = JSON.parse(copy.text) as { requestBody: { prompt: string }; record: Record<string, unknown>; netAudit: unknown[] };
    expect([copy.full, body.requestBody.prompt, 'promptFull' in body.record, body.netAudit.length]).toEqual([true, '完整', false, 1]);
    expect(requestCopy(rec({ promptHead: '头' }), []).full).toBe(false);
  });
});
