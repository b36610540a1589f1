// The two tools that stop a turn until the user decides: ask_user (a question,
// optionally with choices) and review_gate (a stage's product put up for
// approval, decided automatically when the conversation says so).
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { toolText } from '@/pipeline/failures';

export interface AutoReviewInput {
  stage: string;
  score: number | null;
  scoreText: string;
  issues: string;
  summary: string;
}

export type AutoVerdict = 'pass' | 'fail' | null | undefined | void;

/** What the conversation supplies: how a question is asked and how a verdict is handled. */
export interface AskCallbacks {
  /** Shows the question and resolves with the answer; rejects when the question is cancelled. */
  askUser(question: string, options?: string[]): Promise<string>;
  autoReview?(input: AutoReviewInput): Promise<AutoVerdict> | AutoVerdict;
  onReviewResult?(pass: boolean, stage: string, artifact?: string): Promise<void> | void;
}

const PASS_START = /^(?:通过|pass|ok|过|yes)/i;
const REDO_WORDS = /回炉|重写|不通过/;

/** True when a user's answer to the review question approves the product. */
export function isPassAnswer(answer: string): boolean {
  const t = answer.trim();
  return PASS_START.test(t) && !REDO_WORDS.test(t);
}

export function askUserTool(cb: AskCallbacks): AgentTool {
  return {
    name: 'ask_user',
    label: '询问用户',
    description: '向用户提问并等待回答。需要用户做选择时给出 options；不给 options 时用户自由输入。',
    parameters: Type.Object({
      question: Type.String({ description: '要问用户的问题' }),
      options: Type.Optional(Type.Array(Type.String(), { description: '可选项；不给则自由输入' })),
    }),
    executionMode: 'sequential',
    async execute(_id, params) {
      const question = typeof params.question === 'string' ? params.question.trim() : '';
      if (!question) throw new Error('缺少 question 参数');
      const options = Array.isArray(params.options) ? params.options.map((o) => String(o)) : undefined;
      const answer = String(await cb.askUser(question, options));
      return toolText(`用户回答：${answer}`, { answer });
    },
  };
}

export function reviewGateTool(cb: AskCallbacks): AgentTool {
  return {
    name: 'review_gate',
    label: '审核门',
    description: '把本环节产物提交审核：给出自评分、问题与摘要，等待裁决“通过”或“回炉重写”。',
    parameters: Type.Object({
      stage: Type.String({ description: '审核点，例如 策划立项、分镜、视觉提示词' }),
      score: Type.Optional(Type.Union([Type.Number(), Type.String()], { description: '自评分 0-100' })),
      issues: Type.Optional(Type.Union([Type.Array(Type.String()), Type.String()], { description: '发现的问题' })),
      summary: Type.Optional(Type.String({ description: '产物摘要（最多使用 400 字）' })),
      artifact: Type.Optional(Type.String({ description: '被审产物相对作品目录的路径' })),
    }),
    executionMode: 'sequential',
    async execute(_id, params) {
      const stage = (typeof params.stage === 'string' ? params.stage.trim() : '') || '当前环节';
      const rawScore = params.score;
      const scoreText = rawScore !== undefined && rawScore !== null && String(rawScore).trim() !== '' ? String(rawScore).trim() : '—';
      const asNumber = scoreText === '—' ? NaN : Number(scoreText);
      const score = Number.isFinite(asNumber) ? asNumber : null;
      const issues = Array.isArray(params.issues)
        ? params.issues.map((i) => String(i)).join('；')
        : typeof params.issues === 'string'
          ? params.issues
          : '';
      const summary = Array.from(typeof params.summary === 'string' ? params.summary : '').slice(0, 400).join('');
      const question = `【审核门 · ${stage}】\n自评分：${scoreText}\n问题：${issues || '无'}\n摘要：${summary}\n\n请裁决：`;

      const auto = await cb.autoReview?.({ stage, score, scoreText, issues, summary });
      let answer: string;
      let pass: boolean;
      if (auto === 'pass' || auto === 'fail') {
        answer = auto === 'pass' ? '自动通过' : '自动回炉重写';
        pass = auto === 'pass';
      } else {
        answer = String(await cb.askUser(question, ['通过', '回炉重写']));
        pass = isPassAnswer(answer);
      }
      const artifact = typeof params.artifact === 'string' && params.artifact.trim() ? params.artifact.trim() : undefined;
      await cb.onReviewResult?.(pass, stage, artifact);
      let text =
        `审核裁决：${answer}（判定：` +
        (pass ? '通过，等待系统切换下一阶段；本轮不要继续调用工具' : '需回炉重写本环节，未重新通过前不得交付') +
        '）';
      if (!pass && artifact) text += `\n旧版「${artifact}」已归档到 outputs/.废弃/，请重新产出本环节产物，勿与旧版并存。`;
      return toolText(text, { pass, stage, auto: auto === 'pass' || auto === 'fail', advancePipeline: pass });
    },
  };
}

/** ask_user and review_gate over the conversation's callbacks. */
export function createAskTools(cb: AskCallbacks): AgentTool[] {
  return [askUserTool(cb), reviewGateTool(cb)];
}
