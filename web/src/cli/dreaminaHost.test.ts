// The Dreamina bridge on the real host commands: `run_dreamina` starts the
// fake client (scripts/fakes/fake-dreamina, on PATH as "dreamina"), which
// answers from a scenario file and logs every run.
import { mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { TASK_ID_HEADER, handleDreaminaSentinel } from './dreaminaBridge';
import { dreaminaUserCredit } from './dreaminaClient';

const fakes = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../scripts/fakes');
const work = mkdtempSync(path.join(tmpdir(), 'orva-fake-dreamina-'));
const bin = path.join(work, 'bin');
mkdirSync(bin);
symlinkSync(path.join(fakes, 'fake-dreamina'), path.join(bin, 'dreamina'));
const scenario = path.join(work, 'scenario.json');
const log = path.join(work, 'runs.jsonl');

describe('the Dreamina bridge with the fake client', () => {
  useTestHost({ env: { PATH: `${bin}:${process.env.PATH}`, FAKE_CLI_SCENARIO: scenario, FAKE_CLI_LOG: log } });

  const play = (answers: Record<string, unknown[]>): void => {
    writeFileSync(scenario, JSON.stringify(answers));
    writeFileSync(`${scenario}.state.json`, JSON.stringify({ calls: {}, flags: {} }));
    writeFileSync(log, '');
  };
  const logged = (): string[][] =>
    readFileSync(log, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l) as string[]);

  beforeEach(() => play({}));

  it('answers one PNG after a run that printed only its submit id, submitting once', async () => {
    play({
      text2image: [{ stdout: '{"submit_id":"sub-77","gen_status":"querying"}\n' }],
      query_result: [
        {
          stdout: '{"submit_id":"sub-77","gen_status":"success","result":{"images":[{"path":"{download_dir}/sub-77_0.png"}]}}\n',
          files: [{ path: '{download_dir}/sub-77_0.png', kind: 'png' }],
        },
      ],
    });
    const res = await handleDreaminaSentinel('dreamina-cli://generate', {
      body: JSON.stringify({ subcommand: 'text2image', kind: 'image', prompt: '一只猫; rm -rf ~', model_version: '4.0', ratio: '1:1', resolution_type: '2k' }),
    });
    const body = await res.text();
    expect(res.status, body).toBe(200);
    expect(body).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    expect(res.headers.get(TASK_ID_HEADER)).toBe('sub-77');
    const runs = logged();
    expect(runs.filter((r) => r[0] === 'text2image')).toHaveLength(1);
    // The prompt reached the client as one argument, untouched by any shell.
    expect(runs[0]).toContain('--prompt=一只猫; rm -rf ~');
    expect(runs[1]![0]).toBe('query_result');
    expect(runs[1]![1]).toBe('--submit_id=sub-77');
  });

  it('reads the credit, and a logged-out client as the "please log in" failure', async () => {
    play({ user_credit: [{ exit: 1, stderr: '未登录：请先执行 dreamina login\n' }, { stdout: '{"total_credit":120,"user_id":42,"user_name":" 小红 ","vip_level":null}' }] });
    await expect(dreaminaUserCredit()).rejects.toThrow('未登录：请先执行 dreamina login');
    expect(await dreaminaUserCredit()).toEqual({
      raw: '{"total_credit":120,"user_id":42,"user_name":" 小红 ","vip_level":null}',
      credit: 120,
      userId: '42',
      userName: '小红',
    });
  });
});
