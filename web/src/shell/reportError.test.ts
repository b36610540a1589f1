import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { normalizeAppConfig } from './appConfig';
import { reportError } from './reportError';
import { setRuntimeConfig } from './runtimeConfig';
import { resetToastsForTest, toastList } from './toasts';

const LINE = /^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] /;

beforeEach(() => resetToastsForTest());

describe('reportError in the host', () => {
  const fx = useTestHost({ scope: 'file' });
  let logFile = '';
  beforeEach(() => {
    const archive = path.join(fx.dir, 'archive');
    logFile = path.join(archive, 'skill-data', '.logs', 'errors.log');
    setRuntimeConfig(normalizeAppConfig({ archiveRoot: archive }));
  });

  it('shows the failure and appends one masked line per report to errors.log', async () => {
    await reportError('项目落盘', new Error('bad key sk-abcdef0123456789abcdef'));
    await reportError('会话快照读取', 'No such file or directory (os error 2)');
    const lines = readFileSync(logFile, 'utf8').split('\n');
    expect(lines).toHaveLength(3);
    expect(lines[0]).toMatch(LINE);
    expect(lines[0]!.replace(LINE, '')).toBe('项目落盘: bad key [REDACTED]');
    expect(lines[1]!.replace(LINE, '')).toBe('会话快照读取: No such file or directory (os error 2)');
    expect(lines[2]).toBe('');
    expect(toastList.map((t) => [t.type, t.msg])).toEqual([['err', '会话快照读取失败：No such file or directory (os error 2)']]);
  });

  it('still shows the toast and never throws when the log cannot be written', async () => {
    // A folder where errors.log must go.
    mkdirSync(logFile, { recursive: true });
    await expect(reportError('视频超分', { message: '' })).resolves.toBeUndefined();
    expect(toastList[0]!.msg).toBe('视频超分失败：[object Object]');
  });
});

describe('reportError in a plain browser', () => {
  it('only shows the toast', async () => {
    setTransport(null);
    await reportError('导出', new Error('磁盘已满'));
    expect(toastList[0]!.msg).toBe('导出失败：磁盘已满');
  });
});
