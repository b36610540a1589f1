// Test helpers for the pipeline driver: a chat session with the pipeline
// fields, a recording host (sends with the transcript they carried, toasts,
// messages, checkpoints), and a hand-fired timer.
import { reactive } from 'vue';
import { RETRY_DELAYS_MS, type PipelineMeta } from '@/pipeline';
import type { BundleTemplate } from '@/employees';
import { useProjectsStore } from '@/works/projectsStore';
import { createSessionState } from '../loop/sessionState';
import type { PipelineHost, PipelineSessionFields } from './contract';
import { createPipelineDriver } from './driver';
import type { PipelineServices } from './services';

// A fresh chat session of the workspace line, made as the chat store makes
// one. Sessions are reactive, as in the chat store: records on them are read
// through nested proxies.
export function newSession(over: Partial<PipelineSessionFields> = {}): PipelineSessionFields {
  return reactive({ ...createSessionState('s1'), line: 'workspace', ...over }) as PipelineSessionFields;
}

export interface Recorded {
  sends: Array<{ text: string; shown?: string; transcript: unknown[] }>;
  transcript: unknown[];
  toasts: Array<{ text: string; kind: string }>;
  messages: Array<{ kind: string; text: string }>;
  cards: unknown[];
  checkpoints: boolean[];
}

export interface FakeOptions {
  /** Called after each stage prompt was recorded (a run's outcome). */
  onSend?(text: string): Promise<void> | void;
  agent?: boolean;
  openWork?: () => { id: string } | null;
  services?: Partial<PipelineServices>;
}

/** A bundle employee's template whose body names the given variables. */
export function bundleTemplate(body = '每镜写 {{画幅}} 的 content', delivery: 'video-only' | 'image-video' = 'video-only'): BundleTemplate {
  return {
    employee: {
      skillPackageId: 'protected:QV',
      employeeId: 'emp-a',
      displayName: '员工甲',
      handle: { skillPackageId: 'protected:QV', providerKey: 'qv', packageRoot: 'QV' },
      employeeDir: 'references/4-视觉部/员工/emp-a',
      registration: { delivery, bundle_template: '整份模板.md' } as never,
    },
    header: {},
    contract: {
      delivery,
      delimiters: { outputStart: '<<分镜开始>>', outputEnd: '<<分镜结束>>', recordDelimiter: '<<换镜>>', fieldDelimiter: '<<换域>>' },
      mapping: { fields: ['content'] },
    },
    body,
  };
}

export function fakeDriver(session: PipelineSessionFields, options: FakeOptions = {}) {
  const store = useProjectsStore();
  const log: Recorded = { sends: [], transcript: [], toasts: [], messages: [], cards: [], checkpoints: [] };
  const timers: Array<{ fn: () => void; ms: number; live: boolean }> = [];
  const host: PipelineHost = {
    activeSession: () => session,
    session: (id) => (id === session.sessionId ? session : undefined),
    openWork: options.openWork ?? (() => (store.current ? { id: store.current.id } : null)),
    async sendStagePrompt(_s, text, shown) {
      log.sends.push({ text, shown, transcript: [...log.transcript] });
      log.transcript.push({ role: 'user', content: text });
      await options.onSend?.(text);
    },
    replaceTranscript(_s, messages) {
      log.transcript = [...messages];
    },
    ensureAgent: async () => (options.agent === false ? null : {}),
    checkpoint: (_id, immediate) => log.checkpoints.push(immediate),
    toast: (text, kind) => log.toasts.push({ text, kind }),
    cancelRetry: () => undefined,
    retryDelayMs: (n) => RETRY_DELAYS_MS[Math.min(n, RETRY_DELAYS_MS.length) - 1]!,
    appendMessage: (_s, kind, text) => log.messages.push({ kind, text }),
    appendToolCard: (_s, card) => log.cards.push(card),
    recentMessages: (_s, n) => log.messages.slice(-n),
  };
  const driver = createPipelineDriver(host, {
    setTimer: (fn, ms) => {
      const t = { fn, ms, live: true };
      timers.push(t);
      return t as never;
    },
    clearTimer: (h) => {
      (h as unknown as { live: boolean }).live = false;
    },
    now: () => 1_700_000_000_000,
    employeeBundlePath: async () => '',
    ...options.services,
  });
  /** Fires the last live timer; answers its delay. */
  async function fireTimer(): Promise<number> {
    const t = [...timers].reverse().find((x) => x.live);
    if (!t) throw new Error('no pending timer');
    t.live = false;
    t.fn();
    await flush();
    return t.ms;
  }
  async function flush(): Promise<void> {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    await driver.settled();
  }
  return { driver, host, log, store, fireTimer, flush, timers };
}

/** The record a kickoff would prepare, for a given table and stage. */
export function record(stage: string, steps: PipelineMeta['steps'], over: Partial<PipelineMeta> = {}): PipelineMeta {
  return { mode: 'import', stage, steps, digests: [], ...over };
}
