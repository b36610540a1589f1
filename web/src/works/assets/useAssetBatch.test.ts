import { describe, expect, it } from 'vitest';
import { type Asset, emptyAsset } from '@/records/projectRecord';
import { type TaskRow, syncTaskRows } from './useAssetBatch';

const card = (id: string, status: string, err = ''): Asset => ({ ...emptyAsset('character', id), id, status, err });
const row = (id: string, status: TaskRow['status'], message: string): TaskRow => ({ id, name: id, status, message });

describe('syncTaskRows', () => {
  it.each([
    ['a generating card without a row gets a running one', [], card('a', 'pending'), [row('a', 'running', '生成中')]],
    ['a finished row of a card generating again runs again', [row('a', 'success', '成功')], card('a', 'pending'), [row('a', 'running', '生成中')]],
    ['a queued row of a generating card stays queued', [row('a', 'pending', '排队中')], card('a', 'pending'), [row('a', 'pending', '排队中')]],
    ['a done card ends its running row as a success', [row('a', 'running', '生成中')], card('a', 'done'), [row('a', 'success', '成功')]],
    ['an error card ends its row with its error', [row('a', 'running', '生成中')], card('a', 'error', '额度不足'), [row('a', 'error', '额度不足')]],
    ['an error card without a message says the generation failed', [row('a', 'pending', '排队中')], card('a', 'error'), [row('a', 'error', '生成失败')]],
    ['a row being submitted is left to its submitter', [row('a', 'running', '提交中')], card('a', 'done'), [row('a', 'running', '提交中')]],
    ['a resting card without a row gets none', [], card('a', 'idle'), []],
  ] as Array<[string, TaskRow[], Asset, TaskRow[]]>)('%s', (_name, rows, c, expected) => {
    syncTaskRows(rows, [c]);
    expect(rows).toEqual(expected);
  });
});
