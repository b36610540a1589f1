// Questions and approvals that wait per session, the notification items they
// raise, and the chime.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  ChatInteractionCancelledError,
  DEFAULT_SESSION_LABEL,
  answerSessionApproval,
  answerSessionQuestion,
  approvalSummary,
  askUserInSession,
  playChime,
  requestToolApproval,
  firstMessageTitle,
  sessionLabel,
  setChimeAudioFactory,
  setNotifyClock,
  stopSessionRequests,
  useChatInteractionsStore,
  useNotifyCenterStore,
} from './index';

/** A recording stand-in for the web audio context. */
function fakeAudio(state = 'running') {
  const calls: string[] = [];
  const param = (name: string) => ({
    setValueAtTime: (v: number, t: number) => calls.push(`${name}=${v}@${t}`),
    exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`${name}~${v}@${t}`),
  });
  const ctx = {
    state,
    currentTime: 0,
    destination: {},
    resume: async () => {
      calls.push('resume');
      ctx.state = 'running';
    },
    createOscillator: () => ({ type: '', frequency: param('freq'), connect: () => {}, start: (t: number) => calls.push(`start@${t}`), stop: (t: number) => calls.push(`stop@${t}`) }),
    createGain: () => ({ gain: param('gain'), connect: () => {} }),
  };
  return { ctx, calls };
}

let made = 0;
let audio = fakeAudio();
const settled = async <T>(p: Promise<T>) => p.then((v) => ({ v }), (e: Error) => ({ e }));

beforeEach(() => {
  setActivePinia(createPinia());
  made = 0;
  audio = fakeAudio();
  setChimeAudioFactory(() => {
    made++;
    return audio.ctx;
  });
  let t = 100;
  setNotifyClock(() => t++);
});
afterEach(() => {
  setChimeAudioFactory(null);
  setNotifyClock(null);
});

describe('chat interactions', () => {
  it('replaces a question of the same session but lets two sessions wait side by side', async () => {
    const first = settled(askUserInSession('s1', '作品甲', '选哪个？', ['A', 'B']));
    const other = askUserInSession('s2', '作品乙', '继续吗？');
    const second = askUserInSession('s1', '作品甲', '改成哪个？');
    const r = await first;
    expect((r as { e: Error }).e).toBeInstanceOf(ChatInteractionCancelledError);
    expect((r as { e: Error }).e.message).toBe('交互已被同会话的新问题替代');
    expect(useNotifyCenterStore().pending.map((p) => [p.id, p.question, p.at])).toEqual([
      ['ask-s1', '改成哪个？', 100],
      ['ask-s2', '继续吗？', 101],
    ]);
    expect(answerSessionQuestion('s1', '   ')).toBe(false);
    expect(answerSessionQuestion('s1', ' B ')).toBe(true);
    expect(await second).toBe('B');
    expect(answerSessionQuestion('s2', '好')).toBe(true);
    expect(await other).toBe('好');
    expect(useNotifyCenterStore().pending).toEqual([]);
  });

  it('keeps the agent waiting when the bar is dismissed, and clears items when the session stops', async () => {
    const notify = useNotifyCenterStore();
    const approval = requestToolApproval('s1', '作品甲', 'run_terminal', '终端命令', { command: 'x'.repeat(300) });
    expect(useChatInteractionsStore().pendingApprovals.get('s1')!.summary).toBe(`${JSON.stringify({ command: 'x'.repeat(300) }).slice(0, 200)}…`);
    expect(notify.pending[0]).toMatchObject({ id: 'approval-s1', kind: 'approval', question: '需批准工具：终端命令' });
    notify.clear('approval-s1');
    expect(answerSessionApproval('s1', true)).toBe(true);
    expect(await approval).toBe(true);

    const ask = settled(askUserInSession('s1', '作品甲', '问题'));
    const approve = settled(requestToolApproval('s1', '作品甲', 'write_file', '写入文件', {}));
    stopSessionRequests('s1');
    for (const r of [await ask, await approve]) expect((r as { e: Error }).e.message).toBe('（用户已停止）');
    expect(notify.pending).toEqual([]);
    expect(answerSessionQuestion('s1', '晚了')).toBe(false);
  });

  it('labels sessions and writes summaries of arguments that JSON cannot hold', () => {
    expect(sessionLabel({ workName: '作品', title: '标题' })).toBe('作品');
    expect(sessionLabel({ title: '', firstMessageTitle: '首条' })).toBe('首条');
    expect(sessionLabel({})).toBe(DEFAULT_SESSION_LABEL);
    // A typed key never reaches the bar, even where the cut would land inside it.
    expect(firstMessageTitle('  用这个密钥 sk-abcdefghijklmnopqrstuvwx 试试')).toBe('用这个密钥 [REDACTED] 试试');
    expect(firstMessageTitle('一二三四五六七八九十一二三四五六七八九十一二三四 sk-abcdefghijklmnopqrstuvwx')).toBe('一二三四五六七八九十一二三四五六七八九十一二三四 [REDA');
    expect(approvalSummary({ n: 1n })).toBe('[object Object]');
    expect(approvalSummary('短')).toBe('"短"');
  });
});

describe('the chime', () => {
  it('plays the two tones once per new item, resuming a suspended context made once', async () => {
    audio = fakeAudio('suspended');
    const notify = useNotifyCenterStore();
    notify.set({ id: 'ask-a', label: 'l', kind: 'ask', question: 'q' });
    await Promise.resolve();
    await Promise.resolve();
    notify.set({ id: 'ask-a', label: 'l', kind: 'ask', question: 'q2' });
    notify.set({ id: 'ask-b', label: 'l', kind: 'ask', question: 'q' });
    await playChime();
    expect(made).toBe(1);
    expect(audio.calls.filter((c) => c === 'resume')).toHaveLength(1);
    expect(audio.calls.slice(1, 8)).toEqual(['freq=880@0', 'freq=1320@0.12', 'gain=0.0001@0', 'gain~0.22@0.02', 'gain~0.0001@0.4', 'start@0', 'stop@0.42']);
    expect(audio.calls.filter((c) => c.startsWith('start'))).toHaveLength(3);
  });

  it('is silent without an error where there is no audio', async () => {
    setChimeAudioFactory(() => {
      throw new Error('no audio sink');
    });
    await expect(playChime()).resolves.toBeUndefined();
    setChimeAudioFactory(() => null);
    await expect(playChime()).resolves.toBeUndefined();
    const broken = fakeAudio('suspended');
    broken.ctx.resume = () => Promise.reject(new Error('device lost'));
    setChimeAudioFactory(() => broken.ctx);
    await expect(playChime()).resolves.toBeUndefined();
  });
});
