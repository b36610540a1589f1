// @vitest-environment node
// ask_user and review_gate with scripted answers.
import { describe, expect, it, vi } from 'vitest';
import { createAskTools, isPassAnswer, type AskCallbacks } from './ask';

const text = (r: { content: { type: string; text?: string }[] }) => (r.content[0] as { text: string }).text;
function tools(cb: Partial<AskCallbacks> & { askUser: AskCallbacks['askUser'] }) {
  const [ask, review] = createAskTools(cb);
  return { ask: ask!, review: review! };
}

describe('ask_user', () => {
  it('passes choices only when they are a list, and answers with the reply', async () => {
    const askUser = vi.fn(async () => '第二个');
    const { ask } = tools({ askUser });
    const r = await ask.execute('c', { question: ' 选哪个？ ', options: ['一', '二'] });
    expect(text(r)).toBe('用户回答：第二个');
    expect(r.details).toEqual({ answer: '第二个' });
    await ask.execute('c', { question: '再选', options: '一' });
    expect(askUser.mock.calls).toEqual([['选哪个？', ['一', '二']], ['再选', undefined]]);
    await expect(ask.execute('c', { question: ' ' })).rejects.toThrow('缺少 question 参数');
  });

  it('fails the call when the question is cancelled', async () => {
    const { ask } = tools({ askUser: () => Promise.reject(new Error('对话已切换')) });
    await expect(ask.execute('c', { question: '继续吗？' })).rejects.toThrow('对话已切换');
  });
});

describe('review_gate', () => {
  it.each([
    ['通过但建议再看看', true],
    ['OK', true],
    ['不通过', false],
    ['回炉重写', false],
    ['过了，但要重写开头', false],
  ])('reads the answer %s as pass=%s', (answer, pass) => expect(isPassAnswer(answer)).toBe(pass));

  it('shows the score and issues, hands the number to the automatic review and archives a redone product', async () => {
    const askUser = vi.fn(async () => '回炉重写');
    const autoReview = vi.fn((_input: unknown) => undefined);
    const onReviewResult = vi.fn();
    const { review } = tools({ askUser, autoReview, onReviewResult });
    const r = await review.execute('c', { stage: '分镜', score: '85', issues: ['a', 'b'], summary: 'x'.repeat(500), artifact: ' outputs/a.md ' });
    expect(askUser.mock.calls[0]).toEqual([`【审核门 · 分镜】\n自评分：85\n问题：a；b\n摘要：${'x'.repeat(400)}\n\n请裁决：`, ['通过', '回炉重写']]);
    expect(autoReview.mock.calls[0]![0]).toMatchObject({ stage: '分镜', score: 85, scoreText: '85', issues: 'a；b' });
    expect(onReviewResult).toHaveBeenCalledWith(false, '分镜', 'outputs/a.md');
    expect(text(r)).toBe(
      '审核裁决：回炉重写（判定：需回炉重写本环节，未重新通过前不得交付）\n旧版「outputs/a.md」已归档到 outputs/.废弃/，请重新产出本环节产物，勿与旧版并存。',
    );
    expect(r.details).toEqual({ pass: false, stage: '分镜', auto: false, advancePipeline: false });
  });

  it('takes an automatic verdict without asking, and a non-numeric score as null', async () => {
    const askUser = vi.fn(async () => '');
    const autoReview = vi.fn((_input: unknown) => 'pass' as const);
    const { review } = tools({ askUser, autoReview });
    const r = await review.execute('c', { score: 'abc' });
    expect(askUser).not.toHaveBeenCalled();
    expect(autoReview.mock.calls[0]![0]).toMatchObject({ stage: '当前环节', score: null, scoreText: 'abc', issues: '' });
    expect(text(r)).toBe('审核裁决：自动通过（判定：通过，等待系统切换下一阶段；本轮不要继续调用工具）');
    expect(r.details).toMatchObject({ pass: true, auto: true, advancePipeline: true });
  });
});
