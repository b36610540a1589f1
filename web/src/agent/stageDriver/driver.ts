// The production-pipeline driver of the chat store: keeps the session's
// pipeline record (one setter brings it to the work's table, stores it on
// the work, saves and syncs the task list), starts stages with their prompts
// and employee rules or templates, advances after a run with a fresh
// transcript of handoff messages, retries, unblocks and continues stalled
// stages, and offers the user's controls. The stage rules themselves come
// from `@/pipeline`; this module only applies their answers.
import { toRaw } from 'vue';
import { LINE_LABELS, lineTaskList, shouldSeedTaskList, storePipelineState, syncTaskList } from '@/agent/lines';
import { employeeRulesBlock } from '@/agent/prompts';
import type { TodoItem } from '@/agent/subagents/todos';
import { shotIdListForAgent } from '@/media/narration/documents';
import { employeeBundleSkillPath, employeeKey, fillTemplateVariables, unresolvedVariablesText, PIPELINE_EMPLOYEE_STAGE } from '@/employees';
import { setComicIssueFields, writeIssueSlices } from '@/works/source/comic';
import { SOURCE_FOLDER, isImportedSourceName, sourceStem } from '@/works/source/names';
import {
  advancingTools,
  classifyRunError,
  comicStageAlias,
  decideBranchStage,
  fluctuationLabel,
  getStepDef,
  isComicImageStage,
  lacksOwnedAssets,
  mayAutoUnblock,
  narrationAutoSkip,
  narrationShotsOf,
  narrationStateAfter,
  nextStageAfterTool,
  onlyReadRecoveries,
  skipCompleteStoryboard,
  skipReadyNarrationPrepare,
  stageAlias,
  stageDigest,
  toolsLostOnSwitch,
  type PipelineMeta,
  type PipelineStageId,
  type RunToolResult,
  type StageDigest,
} from '@/pipeline';
import { planBundleSkillPath, planEmployeeId, planOf, planSourceKind, setPlanOf, type WorkPlan } from '@/records/workPlan';
import { employeeRulesKey, stageContinueMessage, stageEntryMessages, stageStartMessage } from '@/pipeline/briefing';
import { humanizeError } from '@/shell/humanizeError';
import type { ProjectRecord } from '@/records/projectRecord';
import { createComicGeneration } from './comicGeneration';
import type { PipelineDriver, PipelineHost, PipelineSessionFields } from './contract';
import { errorField, firstWorkStage, plainCopy, isActiveRecord, nextStageOf, restoredRecord, resumableCopy, toCurrentTable, workLine } from './record';
import { defaultPipelineServices, type PipelineServices } from './services';
import * as T from './texts';
import { errorText } from '@/host';

type Image = { type: 'image'; data: string; mimeType: string };

/** Stages whose completion test reads the work, so a finished one is skipped at its start. */
const CHECKED_STAGES: readonly string[] = [
  'assets_extract',
  'comic_assets',
  'assets_voice_fill',
  'narration_assets',
  'ecom_assets',
  'storyboard_breakdown',
  'ecom_storyboard',
  'comic_page_prompts',
  'image_prompt',
  'video_prompt',
  'storyboard_bundle',
  'ecom_video_prompt',
];

class StageError extends Error {}

/** Everything the driver keeps per session beyond the chat store's fields. */
interface DriverMemo {
  employeeSkips: number;
  startAfterGeneration: boolean;
}

export interface PipelineDriverInternals<S extends PipelineSessionFields> extends PipelineDriver<S> {
  productImagesDecision(s: S): Promise<{ send: boolean; images: Image[] }>;
  /** Resolves when every save the driver started so far has settled (tests, close guard). */
  settled(): Promise<void>;
}

export function createPipelineDriver<S extends PipelineSessionFields>(
  host: PipelineHost<S>,
  overrides: Partial<PipelineServices> = {},
): PipelineDriverInternals<S> {
  let base: PipelineServices | null = null;
  const svc = new Proxy({} as PipelineServices, {
    get(_t, key: keyof PipelineServices) {
      if (key in overrides && overrides[key]) return overrides[key];
      base ??= defaultPipelineServices();
      return base[key];
    },
  });
  const memos = new Map<string, DriverMemo>();
  const memo = (s: S): DriverMemo => {
    let m = memos.get(s.sessionId);
    if (!m) memos.set(s.sessionId, (m = { employeeSkips: 0, startAfterGeneration: false }));
    return m;
  };
  const pendingSaves = new Set<Promise<unknown>>();
  const bundlePaths = new Map<string, string>();

  // ---- small helpers ----
  const work = (s: S): ProjectRecord | null => (s.projectId ? svc.getWork(s.projectId) : null);
  const planFor = (s: S): WorkPlan | undefined => planOf(work(s));
  const say = (s: S, kind: 'error' | 'notice' | 'assistant', text: string): void => host.appendMessage?.(s, kind, text);
  const clearReading = (s: S): void => {
    s.readSkillPaths = [];
    s.readSkillProgress = {};
  };
  const resetCounters = (s: S): void => {
    s.stageRetry = 0;
    s.toolRecoveryRetry = 0;
  };

  function track(p: Promise<unknown>): Promise<unknown> {
    const q = p.catch(() => undefined).finally(() => pendingSaves.delete(q));
    pendingSaves.add(q);
    return q;
  }

  function syncTodos(s: S): void {
    const next = syncTaskList((s.todos ?? []) as TodoItem[], s.pipelineMeta as never);
    if (!next) return;
    s.todos = next;
    host.refreshTodosCard?.(s);
  }

  /** The one setter of a session's record: current table, stored on the work and saved, todos synced. */
  function setRecord(s: S, meta: PipelineMeta | null, options: { asGiven?: boolean; save?: boolean } = {}): Promise<unknown> {
    const w = work(s);
    const next = meta ? (options.asGiven ? plainCopy(meta) : toCurrentTable(meta, w)) : null;
    if (next && !options.asGiven) next.updatedAt = svc.now();
    if ((s.pipelineMeta?.stage ?? null) !== (next?.stage ?? null)) s.narrationContinuationRetry = 0;
    s.pipelineMeta = next;
    syncTodos(s);
    if (!w || options.save === false) return Promise.resolve();
    storePipelineState(toRaw(w) as Record<string, unknown>, next as never);
    return track(svc.saveWork(w));
  }

  const current = (s: S): PipelineMeta => s.pipelineMeta as PipelineMeta;

  function cancelPipelineRetry(s: S): void {
    if (s.pipelineRetryTimer) svc.clearTimer(s.pipelineRetryTimer);
    s.pipelineRetryTimer = null;
    s.pipelineRetryGeneration += 1;
  }

  function cancelRetries(s: S): void {
    cancelPipelineRetry(s);
    host.cancelRetry(s);
  }

  /** Replaces the agent's transcript by the stage handoff messages. */
  function handoff(s: S, lost: string[]): void {
    const meta = current(s);
    const tasks = ((s.todos ?? []) as TodoItem[]).map((t) => ({ id: t.id, content: t.content, status: t.status }));
    const digests = Array.isArray(meta.digests) ? (meta.digests as StageDigest[]) : [];
    const note = lost.length ? T.toolsLostNote(lost) : '';
    const messages = stageEntryMessages(planFor(s), digests, meta.stage, meta.steps, tasks).map((m) => ({
      role: 'user' as const,
      content: m.content + note,
      timestamp: svc.now(),
    }));
    host.replaceTranscript(s, messages);
  }

  function appendDigest(meta: PipelineMeta, digest: StageDigest, replaceStage = false): StageDigest[] {
    const old = Array.isArray(meta.digests) ? (meta.digests as StageDigest[]) : [];
    return [...(replaceStage ? old.filter((d) => d.stage !== digest.stage) : old), digest];
  }

  /** Moves the record to edit mode at hand-off. */
  async function toEditMode(s: S, digests: StageDigest[], narrationState = current(s).narrationState): Promise<void> {
    const meta = current(s);
    const next: PipelineMeta = { ...meta, mode: 'edit', stage: 'handoff_edit', digests, stageWriteArtifacts: [] };
    if (narrationState) next.narrationState = narrationState;
    delete next.failedStage;
    delete next.error;
    await setRecord(s, next);
    clearReading(s);
  }

  /** Moves the record to `stage` with fresh counters. */
  async function moveTo(s: S, stage: PipelineStageId, digests: StageDigest[], narrationState = current(s).narrationState): Promise<void> {
    const next: PipelineMeta = { ...current(s), stage, digests, stageWriteArtifacts: [] };
    if (narrationState) next.narrationState = narrationState;
    delete next.failedStage;
    delete next.error;
    await setRecord(s, next);
    resetCounters(s);
    clearReading(s);
  }

  /** Fails the record at its stage with the error field set. */
  async function failRecord(s: S, errorText: string): Promise<void> {
    const meta = current(s);
    const failedStage = meta.stage === 'failed' ? meta.failedStage : meta.stage;
    await setRecord(s, { ...meta, stage: 'failed', failedStage, error: errorField(errorText) });
  }

  /** A stage failure with a label, only for the record's current (or failed) stage. */
  async function failStage(s: S, stage: PipelineStageId, error: unknown, label: string): Promise<void> {
    const meta = s.pipelineMeta;
    if (!meta) return;
    const here = meta.stage === stage || (meta.stage === 'failed' && meta.failedStage === stage);
    if (!here) return;
    const human = humanizeError(error);
    await failRecord(s, human);
    say(s, 'error', T.stageFailureText(label, human));
    host.checkpoint(s.sessionId, true);
  }

  // ---- pipeline errors and retries ----

  function scheduleRetry(s: S, error: string, edit: boolean): void {
    cancelRetries(s);
    const count = s.stageRetry + 1;
    s.stageRetry = count;
    const delay = host.retryDelayMs(count);
    const label = fluctuationLabel(error);
    const seconds = Math.round(delay / 1000);
    say(s, 'notice', edit ? T.editRetryNotice(label, seconds, count) : T.stageRetryNotice(label, seconds, count));
    const generation = s.pipelineRetryGeneration;
    const stage = current(s).stage;
    const mode = current(s).mode;
    s.pipelineRetryTimer = svc.setTimer(() => {
      s.pipelineRetryTimer = null;
      const meta = s.pipelineMeta;
      if (generation !== s.pipelineRetryGeneration || !meta || meta.stage !== stage || meta.mode !== mode || s.busy) return;
      if (edit) void resumeEdit(s);
      else void startStage(s, 'resume');
    }, delay);
  }

  async function handleError(s: S, error: string): Promise<boolean> {
    const meta = s.pipelineMeta;
    if (!meta || meta.mode === 'off') return false;
    const kind = classifyRunError(error);
    if (kind === 'aborted') return true;
    if (meta.mode === 'edit') {
      if (kind === 'transient' && s.stageRetry < T.RETRY_LIMIT) {
        scheduleRetry(s, error, true);
        return true;
      }
      return false;
    }
    const human = humanizeError(error);
    switch (kind) {
      case 'transient':
        if (s.stageRetry < T.RETRY_LIMIT) {
          scheduleRetry(s, error, false);
          return true;
        }
        await failRecord(s, error);
        say(s, 'error', T.retriesExhaustedText(fluctuationLabel(error), human));
        host.checkpoint(s.sessionId, true);
        return true;
      case 'config':
        await setRecord(s, { ...meta, error: errorField(error) });
        say(s, 'error', T.configPausedText(human));
        host.checkpoint(s.sessionId, true);
        return true;
      case 'fatal':
        await failRecord(s, error);
        say(s, 'error', T.fatalText(human));
        host.checkpoint(s.sessionId, true);
        return true;
      default:
        return false;
    }
  }

  // ---- starting a stage ----

  /** Splits the comic source into issue files before the rewrite stage; a missing source skips it. */
  async function splitComicSource(s: S, w: ProjectRecord): Promise<void> {
    const files = await svc.workFiles(w.id);
    if (!files) return;
    const present = (await files.list(SOURCE_FOLDER)).filter((rel) => isImportedSourceName(rel.split('/').pop() ?? '')).sort();
    const first = present[0];
    if (!first) return;
    const text = await files.readText(first);
    const slices = await writeIssueSlices(files, text, sourceStem(first.split('/').pop() ?? first));
    setComicIssueFields(w, slices.stem, slices.total);
    await track(svc.saveWork(w));
  }

  /** Resumes the interrupted turn of an edit-mode conversation with the continue prompt of its stage. */
  async function resumeEdit(s: S): Promise<void> {
    const meta = current(s);
    try {
      await host.sendStagePrompt(s, stageContinueMessage(meta.stage, planFor(s), meta.steps));
    } catch (e) {
      if (!(await handleError(s, errorText(e)))) say(s, 'error', '对话请求失败：' + humanizeError(e));
    }
  }

  /** Drops the kept template contract when the work's employee is no longer the one it came from. */
  function dropStaleContract(s: S): void {
    if (!s.bundleTemplateRefKey) return;
    if (s.bundleTemplateRefKey === employeeKey(employeeRef(planFor(s)))) return;
    s.bundleTemplateContext = null;
    s.bundleTemplateRefKey = '';
  }

  async function startStage(s: S, mode: 'start' | 'resume', explicitContinue = false): Promise<void> {
    dropStaleContract(s);
    const meta = s.pipelineMeta;
    if (!isActiveRecord(meta) || meta.stage === 'failed') return;
    let stage = meta.stage;
    try {
      const w = work(s);
      if (stage === 'comic_source_rewrite' && w) await splitComicSource(s, w).catch(() => undefined);
      const redirected = skipCompleteStoryboard(skipReadyNarrationPrepare(stage, w), w, meta.steps);
      if (redirected !== stage) {
        await setRecord(s, { ...current(s), stage: redirected });
        stage = redirected;
      }
      if (stage === 'narration_prepare') throw new StageError(T.NARRATION_NOT_READY_TEXT);
      if (w && (await completeAtStart(s, w, stage))) return;
      if (workLine(w) === 'comic' && isComicImageStage(stage)) {
        await generation.run(s, stage, explicitContinue);
        return;
      }
      const generationBefore = s.pipelineRetryGeneration;
      const out = await stagePrompt(s, stage, mode);
      if (out === null) return;
      const now = s.pipelineMeta;
      if (!now || now.stage !== stage || now.mode !== meta.mode || s.pipelineRetryGeneration !== generationBefore) return;
      memo(s).employeeSkips = 0;
      await host.sendStagePrompt(s, out.text, out.shown);
    } catch (e) {
      const text = errorText(e);
      if (!(await handleError(s, text))) await failStage(s, stage, e, T.STAGE_START_FAILED_LABEL);
    }
  }

  /** A stage already done for the work's current outputs advances at once. */
  async function completeAtStart(s: S, w: ProjectRecord, stage: PipelineStageId): Promise<boolean> {
    const alias = comicStageAlias(stageAlias(stage));
    if (!CHECKED_STAGES.includes(stage) && !CHECKED_STAGES.includes(alias)) return false;
    const meta = current(s);
    const step = getStepDef(stage, meta.steps);
    if (!step || (step.advanceRequires ?? []).length > 0) return false;
    const data = { ...toRaw(w), outputArtifacts: meta.stageWriteArtifacts ?? [] };
    const next = nextStageAfterTool(meta, advancingTools(step)[0]!, true, data, [], true);
    if (!next || next === stage) return false;
    await advanceTo(s, stage, next, []);
    return true;
  }

  /** The message that starts or resumes a stage; null when the stage moved on instead. */
  /**
   * The stage's message: `text` for the model (the stage prompt with the
   * employee's rules or filled template), `shown` the stage prompt alone for
   * the conversation.
   */
  async function stagePrompt(s: S, stage: PipelineStageId, mode: 'start' | 'resume'): Promise<{ text: string; shown: string } | null> {
    const text = await stageMessage(s, stage, mode);
    if (text === null) return null;
    const meta = current(s);
    const plan = planOf(work(s));
    const shown = mode === 'start' ? stageStartMessage(stage, plan, meta.steps) : stageContinueMessage(stage, plan, meta.steps);
    return { text, shown: text.startsWith(shown) ? shown : text };
  }

  async function stageMessage(s: S, stage: PipelineStageId, mode: 'start' | 'resume'): Promise<string | null> {
    const meta = current(s);
    const w = work(s);
    const plan = planOf(w);
    const prompt = mode === 'start' ? stageStartMessage(stage, plan, meta.steps) : stageContinueMessage(stage, plan, meta.steps);
    if (T.BUNDLE_STAGES.includes(stage)) return bundlePrompt(s, stage, prompt, w);
    const employeeStage = Object.hasOwn(PIPELINE_EMPLOYEE_STAGE, stage) ? PIPELINE_EMPLOYEE_STAGE[stage] : undefined;
    if (!employeeStage) return prompt;
    if (!planEmployeeId(plan)) throw new StageError(T.NO_EMPLOYEE_TEXT);
    const ref = employeeRef(plan);
    const docs = await svc.stageDocs({
      employeeRef: ref,
      stage: employeeStage,
      artStyle: typeof plan?.artStyle === 'string' ? plan.artStyle : undefined,
      platformId: platformOf(plan),
    });
    if (docs.status === 'bundle_template_only') throw new StageError(T.bundleOnlyText(docs.employee.employeeId));
    if (docs.status === 'skipped') {
      await employeeSkip(s, stage, docs.reason === 'delivery-video-only');
      return null;
    }
    s.employeeStageContext = { stage: employeeStage, delivery: docs.employee.registration.delivery };
    const key = employeeRulesKey(stage, plan);
    if (mode === 'resume' && s.employeeRulesInjectedKey === key) return prompt + '\n\n' + T.STAGE_RULES_REPEATED;
    s.employeeRulesInjectedKey = key;
    return prompt + '\n\n' + T.STAGE_RULES_HEADING + '\n' + docs.content;
  }

  async function bundlePrompt(s: S, stage: PipelineStageId, prompt: string, w: ProjectRecord | null): Promise<string> {
    const plan = planOf(w);
    if (!planEmployeeId(plan)) throw new StageError(T.NO_EMPLOYEE_TEXT);
    if (!w || host.openWork()?.id !== w.id) {
      throw new StageError(stage === 'ecom_video_prompt' ? T.ECOM_VIDEO_NO_WORK_TEXT : T.BUNDLE_NO_WORK_TEXT);
    }
    const ref = employeeRef(plan);
    const template = await svc.bundleTemplate(ref);
    s.bundleTemplateContext = template.contract;
    s.bundleTemplateRefKey = employeeKey(ref);
    if (stage === 'narration_prompt_bundle') {
      const old = current(s).narrationState;
      await setRecord(s, {
        ...current(s),
        narrationState: {
          sourceReady: old?.sourceReady ?? true,
          assetsReady: old?.assetsReady ?? true,
          promptBundleReady: false,
          ...(old?.sourceHash ? { sourceHash: old.sourceHash } : {}),
          promptDelivery: template.contract.delivery,
          updatedAt: svc.now(),
        },
      });
    }
    const filled = fillTemplateVariables(template.body, w);
    if (filled.unresolved.length) throw new StageError(unresolvedVariablesText(filled.unresolved));
    const ecom = stage === 'ecom_storyboard' || stage === 'ecom_video_prompt';
    if (ecom) {
      const path = employeeBundleSkillPath(template.employee);
      const now = planOf(w) ?? {};
      const options = (now.videoPromptEmployeeOptions ?? {}) as Record<string, unknown>;
      if (path && options.bundleSkillPath !== path) {
        setPlanOf(w, { ...now, videoPromptEmployeeOptions: { ...options, bundleSkillPath: path } });
        await track(svc.saveWork(w));
      }
    }
    const heading = ecom ? T.HEADING_ECOM : stage === 'narration_prompt_bundle' ? T.HEADING_NARRATION : T.HEADING_BUNDLE;
    const parts = [prompt, '', heading];
    if (T.HARD_RULES[stage]) parts.push(T.HARD_RULES[stage]!);
    if (stage === 'narration_prompt_bundle') parts.push(shotIdListForAgent(narrationShotsOf(w)));
    parts.push(filled.text);
    return parts.join('\n');
  }

  /** An employee that does not deliver this stage: the stage finishes with the automatic-skip digest. */
  async function employeeSkip(s: S, stage: PipelineStageId, videoOnly: boolean): Promise<void> {
    const m = memo(s);
    if (m.employeeSkips >= T.EMPLOYEE_SKIP_LIMIT) throw new StageError(T.EMPLOYEE_SKIP_LIMIT_TEXT);
    m.employeeSkips += 1;
    const meta = current(s);
    const step = getStepDef(stage, meta.steps);
    const next = nextStageOf(meta, stage, planFor(s));
    if (!next) throw new StageError(step?.next === 'branch' ? T.skipNoNextText(stage) : T.skipMissingNextText(stage));
    const digest: StageDigest = {
      stage,
      summary: videoOnly ? T.SKIP_VIDEO_ONLY_SUMMARY : T.SKIP_IMAGE_ONLY_SUMMARY,
      artifacts: [],
      at: svc.now(),
    };
    const digests = appendDigest(meta, digest);
    if (next === 'handoff_edit') {
      await toEditMode(s, digests);
      host.toast(T.EDIT_MODE_TOAST, 'info');
      return;
    }
    await moveTo(s, next, digests);
    handoff(s, []);
    await startStage(s, 'start');
  }

  // ---- advancing ----

  async function advanceTo(s: S, from: PipelineStageId, next: PipelineStageId, results: readonly RunToolResult[]): Promise<void> {
    const meta = current(s);
    const w = work(s);
    s.pipelineAwaitingAdvance = false;
    const digests = appendDigest(meta, stageDigest(from, results, meta.steps, svc.now()));
    const narrationState = narrationStateAfter(meta, from, w, svc.now()) ?? meta.narrationState;
    if (next === 'handoff_edit') {
      await toEditMode(s, digests, narrationState);
      host.toast(T.PIPELINE_DONE_TOAST, 'ok');
      host.checkpoint(s.sessionId, true);
      return;
    }
    const lost = toolsLostOnSwitch(from, next, meta.steps);
    await moveTo(s, next, digests, narrationState);
    if (lost.length) host.toast(T.toolsLostToast(lost), 'warn');
    handoff(s, lost);
    await startStage(s, 'start');
  }

  async function advanceAfterRun(s: S, results: readonly RunToolResult[]): Promise<boolean> {
    const meta = s.pipelineMeta;
    if (!isActiveRecord(meta) || meta.stage === 'failed') return false;
    const w = work(s);
    const plan = planOf(w);
    const stage = meta.stage;
    const step = getStepDef(stage, meta.steps);
    const data = w ? { ...toRaw(w), outputArtifacts: meta.stageWriteArtifacts ?? [] } : null;
    let next = narrationAutoSkip(meta, data);
    for (const r of results) {
      if (next) break;
      next = nextStageAfterTool(meta, r.tool, r.ok, data, results, r.advance);
    }
    if (!next && stage === 'synced') next = 'handoff_edit';
    if (!next && (stage === 'raw_saved' || step?.next === 'branch')) {
      const decision = decideBranchStage(stage, results, plan);
      if (decision.errorMsg) host.toast(decision.errorMsg, 'warn');
      next = decision.next;
    }
    const succeeded = (tool: string): boolean => results.some((r) => r.tool === tool && r.ok && r.advance !== false);
    if (!next) {
      if (!step) return false;
      const counted = advancingTools(step);
      const countedOk = counted.filter(succeeded);
      const advanceOn = step.advanceOn?.length ? step.advanceOn : ['save_output'];
      if (advanceOn.some(succeeded) && lacksOwnedAssets(meta, step.next, data)) {
        host.toast(T.OWNED_ASSETS_TOAST, 'warn');
        return false;
      }
      const missing = (step.advanceRequires ?? []).filter((t) => !succeeded(t));
      if (missing.length > 0 && countedOk.length > 0 && !s.pipelineAwaitingAdvance) {
        s.pipelineAwaitingAdvance = true;
        const text = T.missingPrerequisiteText(missing, countedOk);
        say(s, 'notice', text);
        host.toast(text, 'warn');
      }
      if (countedOk.length === 0 || stage === 'narration_prompt_bundle') s.pipelineAwaitingAdvance = false;
      return false;
    }
    await advanceTo(s, stage, next, results);
    return true;
  }

  async function unblock(s: S, results: readonly RunToolResult[]): Promise<boolean> {
    const meta = s.pipelineMeta;
    if (!isActiveRecord(meta) || meta.stage === 'failed' || !onlyReadRecoveries(results)) return false;
    if (mayAutoUnblock(results, s.toolRecoveryRetry)) {
      s.toolRecoveryRetry += 1;
      await startStage(s, 'resume');
      return true;
    }
    await failStage(s, meta.stage, new Error(T.UNBLOCK_FAILED_TEXT), T.UNBLOCK_LABEL);
    return true;
  }

  async function continueNarration(s: S): Promise<void> {
    const meta = s.pipelineMeta;
    if (!isActiveRecord(meta) || host.execMode?.(s) !== 'full') return;
    const stage = meta.stage;
    if (stage !== 'narration_assets' && stage !== 'narration_prompt_bundle') return;
    if (planFor(s)?.sourceKind !== 'narration') return;
    if (s.narrationContinuationRetry < 2) {
      s.narrationContinuationRetry += 1;
      say(s, 'notice', T.narrationContinueNotice(s.narrationContinuationRetry));
      await startStage(s, 'resume');
      return;
    }
    await failStage(s, stage, new Error(T.narrationFailedText(stage)), T.NARRATION_LABEL);
  }

  // ---- user controls ----

  /** Runs a control on the active session; the stage it starts runs after the control flag is released. */
  async function control(fn: (s: S) => Promise<(() => Promise<void>) | void>): Promise<void> {
    const s = host.activeSession();
    if (!isActiveRecord(s.pipelineMeta) || s.busy || s.pipelineControlBusy) return;
    s.pipelineControlBusy = true;
    cancelRetries(s);
    let then: (() => Promise<void>) | void;
    try {
      then = await fn(s);
    } finally {
      s.pipelineControlBusy = false;
    }
    if (then) await then();
  }

  async function withAgent(s: S, noneToast: string, kind: 'err' | 'ok'): Promise<boolean> {
    const agent = await host.ensureAgent(s).catch(() => null);
    if (!agent) host.toast(noneToast, kind);
    return !!agent;
  }

  async function retryIn(s: S): Promise<(() => Promise<void>) | void> {
    const meta = current(s);
    const stage = meta.failedStage || (meta.stage !== 'failed' ? meta.stage : undefined) || firstWorkStage(meta);
    if (!stage) {
      host.toast(T.NO_RETRY_STAGE_TOAST, 'err');
      return;
    }
    const next: PipelineMeta = { ...meta, stage };
    delete next.failedStage;
    delete next.error;
    await setRecord(s, next);
    resetCounters(s);
    s.narrationContinuationRetry = 0;
    if (!(await withAgent(s, T.NO_MODEL_TOAST, 'err'))) return;
    return () => startStage(s, 'resume', true);
  }

  async function stepOver(s: S, summary: string): Promise<(() => Promise<void>) | void> {
    const meta = current(s);
    const here = meta.stage === 'failed' ? meta.failedStage : meta.stage;
    const next = here ? nextStageOf(meta, here, planFor(s)) : undefined;
    if (!here || !next) {
      host.toast(T.NO_NEXT_STAGE_TOAST, 'warn');
      return;
    }
    const digests = appendDigest(meta, { stage: here, summary, artifacts: [], at: svc.now() });
    if (next === 'handoff_edit') {
      await toEditMode(s, digests);
      host.toast(T.EDIT_MODE_TOAST, 'info');
      return;
    }
    await moveTo(s, next, digests);
    s.narrationContinuationRetry = 0;
    if (!(await host.ensureAgent(s).catch(() => null))) {
      host.toast(T.ADVANCED_NO_MODEL_TOAST, 'ok');
      return;
    }
    return async () => {
      handoff(s, []);
      await startStage(s, 'start');
    };
  }

  // ---- comic generation ----

  const generation = createComicGeneration<S>({
    host,
    svc,
    work,
    current,
    setRecord: (s, m) => setRecord(s, m),
    say,
    failStage: (s, stage, e, label) => failStage(s, stage, e, label),
    async finishStage(s, stage, digest) {
      const meta = current(s);
      const next = nextStageOf(meta, stage, planFor(s));
      const step = getStepDef(stage, meta.steps);
      if (!step || step.next === 'branch' || !next) throw new StageError(T.generationNoNextText(stage));
      const digests = appendDigest(meta, digest, true);
      if (next === 'handoff_edit') {
        await toEditMode(s, digests);
        return 'handoff_edit';
      }
      await moveTo(s, next, digests);
      handoff(s, []);
      host.checkpoint(s.sessionId, true);
      if (!isComicImageStage(next)) memo(s).startAfterGeneration = true;
      return next;
    },
    async afterRun(s) {
      const m = memo(s);
      if (!m.startAfterGeneration) return;
      m.startAfterGeneration = false;
      await startStage(s, 'start');
    },
    continuePipeline: () => driver.continuePipeline(),
  });

  // ---- the e-commerce brief's product images ----

  async function productImages(s: S): Promise<{ send: boolean; images: Image[] }> {
    const meta = s.pipelineMeta;
    const w = work(s);
    if (!isActiveRecord(meta) || !w || workLine(w) !== 'ecom') return { send: true, images: [] };
    if (stageAlias(meta.stage) !== 'ecom_brief' || meta.ecomVisionSkipped === true) return { send: true, images: [] };
    const uris = await svc.productImages(w).catch(() => [] as string[]);
    const images = uris
      .map((uri) => /^data:([^;,]+);base64,(.*)$/s.exec(uri))
      .filter((m): m is RegExpExecArray => !!m)
      .map((m) => ({ type: 'image' as const, mimeType: m[1]!, data: m[2]! }));
    if (images.length === 0) return { send: true, images: [] };
    if (host.modelTakesImages?.(s) !== false) return { send: true, images };
    const answer = host.askUser ? await host.askUser(s, T.VISION_QUESTION, T.VISION_OPTIONS) : '';
    if (answer.includes('跳过')) {
      await setRecord(s, { ...current(s), ecomVisionSkipped: true });
      return { send: true, images: [] };
    }
    say(s, 'assistant', T.VISION_SWITCH_TEXT);
    return { send: false, images: [] };
  }

  // ---- the driver ----

  const driver: PipelineDriverInternals<S> = {
    settled: async () => {
      while (pendingSaves.size) await Promise.all([...pendingSaves]);
    },

    startPipeline(record) {
      const s = host.activeSession();
      cancelRetries(s);
      const open = host.openWork();
      s.line = 'workspace';
      if (open) s.projectId = open.id;
      void setRecord(s, restoredRecord(record) ?? record);
      resetCounters(s);
      s.narrationContinuationRetry = 0;
      s.pipelineAwaitingAdvance = false;
      clearReading(s);
    },

    startPreparedPipeline(record, workId) {
      const open = host.openWork();
      if (workId && open?.id !== workId) {
        host.toast(T.WORK_SWITCHED_TEXT, 'err');
        return false;
      }
      const s = host.activeSession();
      cancelRetries(s);
      s.line = 'workspace';
      if (open) s.projectId = open.id;
      void setRecord(s, record, { asGiven: true, save: false });
      resetCounters(s);
      s.narrationContinuationRetry = 0;
      s.pipelineAwaitingAdvance = false;
      clearReading(s);
      return true;
    },

    continuePipeline: () =>
      control(async (s) => {
        if (current(s).stage === 'failed') return retryIn(s);
        s.narrationContinuationRetry = 0;
        const next: PipelineMeta = { ...current(s) };
        delete next.error;
        await setRecord(s, next);
        s.pipelineAwaitingAdvance = false;
        if (!(await withAgent(s, T.NO_MODEL_TOAST, 'err'))) return;
        return () => startStage(s, 'resume', true);
      }),

    retryPipeline: () => control((s) => retryIn(s)),
    skipPipelineStage: () => control((s) => stepOver(s, T.SKIP_SUMMARY)),
    confirmPipelineStage: () => control((s) => stepOver(s, T.CONFIRM_SUMMARY)),

    retrySkippedGeneration: () => generation.retrySkipped(host.activeSession()),
    announceGenerationResume: (id) => {
      const s = host.session(id);
      if (s) generation.announceResume(s);
    },
    comicGenerationView: () => generation.view(host.activeSession()),

    attachablePipeline() {
      const s = host.activeSession();
      if (s.line !== 'workspace' || isActiveRecord(s.pipelineMeta)) return null;
      const open = host.openWork();
      const w = open ? svc.getWork(open.id) : null;
      return resumableCopy(w ? (toRaw(w) as Record<string, unknown>) : null);
    },

    attachProjectPipeline() {
      const copy = driver.attachablePipeline();
      if (!copy) return false;
      driver.startPipeline(copy);
      host.checkpoint(host.activeSession().sessionId, true);
      return true;
    },

    getPipelineMode: () => String(host.activeSession().pipelineMeta?.mode ?? 'off'),
    hasPendingPipelineRetry: () => host.activeSession().pipelineRetryTimer !== null,

    isActive: (s) => isActiveRecord(s.pipelineMeta),

    restoreFailedRecord(s) {
      const restored = restoredRecord(s.pipelineMeta);
      if (restored) void setRecord(s, restored);
    },

    workspaceBlocks(s) {
      const w = work(s) ?? (host.openWork() ? svc.getWork(host.openWork()!.id) : null);
      const line = workLine(w);
      const plan = planOf(w);
      let visualEmployee: string | null = null;
      if (!isActiveRecord(s.pipelineMeta) && planEmployeeId(plan)) {
        const ref = (plan?.videoPromptEmployeeRef ?? {}) as Record<string, unknown>;
        const key = employeeKey(employeeRef(plan));
        if (!bundlePaths.has(key)) {
          bundlePaths.set(key, '');
          void svc
            .employeeBundlePath(employeeRef(plan))
            .then((p) => bundlePaths.set(key, p))
            .catch(() => undefined);
        }
        visualEmployee =
          employeeRulesBlock({
            skillPackageId: typeof ref.skillPackageId === 'string' ? ref.skillPackageId : '',
            employeeId: planEmployeeId(plan),
            displayName: typeof ref.displayName === 'string' ? ref.displayName : '',
            bundleSkillPath: bundlePaths.get(key) || planBundleSkillPath(plan),
          }) || null;
      }
      return { lineLabel: LINE_LABELS[line], lineRules: T.LINE_RULES[line], visualEmployee };
    },

    seedTodosForMessage(s, text) {
      if (s.line !== 'workspace') return;
      const open = host.openWork();
      const w = open ? svc.getWork(open.id) : null;
      if (!w) return;
      const todos = (s.todos ?? []) as TodoItem[];
      const unfinished = todos.some((t) => t.status === 'pending' || t.status === 'in_progress');
      if (!shouldSeedTaskList(text, unfinished)) return;
      const line = workLine(w);
      const plan = planOf(w);
      const assetSource = String(s.pipelineMeta?.assetSource ?? plan?.assetSource ?? '');
      const seeded = lineTaskList(line, assetSource, planSourceKind(plan));
      const list = syncTaskList(seeded, s.pipelineMeta as never) ?? seeded;
      s.todos = list;
      host.appendToolCard?.(s, {
        name: 'update_todos',
        args: { productLine: line, seeded: true },
        result: LINE_LABELS[line] + '任务清单已生成',
        todos: list,
      });
    },

    async productImagesForTurn(s) {
      return (await productImages(s)).images;
    },
    productImagesDecision: (s) => productImages(s),

    recordWriteArtifact(s, path) {
      const meta = s.pipelineMeta;
      if (!isActiveRecord(meta) || !path) return;
      const list = Array.isArray(meta.stageWriteArtifacts) ? (meta.stageWriteArtifacts as string[]) : [];
      const clean = path.replace(/\\/g, '/');
      if (list.includes(clean)) return;
      void setRecord(s, { ...meta, stageWriteArtifacts: [...list, clean] });
    },

    takeRunError(s, error) {
      const meta = s.pipelineMeta;
      if (!meta || meta.mode === 'off') return false;
      const kind = classifyRunError(error);
      if (kind === 'business') return false;
      if (meta.mode === 'edit' && !(kind === 'aborted' || (kind === 'transient' && s.stageRetry < T.RETRY_LIMIT))) return false;
      void handleError(s, error);
      return true;
    },

    async afterIdle(s, results) {
      if (await advanceAfterRun(s, results)) {
        s.toolRecoveryRetry = 0;
        return true;
      }
      if (await unblock(s, results)) return false;
      await continueNarration(s);
      return false;
    },
  };
  return driver;
}

function employeeRef(plan: WorkPlan | undefined): { skillPackageId?: string; employeeId?: string } {
  const ref = (plan?.videoPromptEmployeeRef ?? {}) as Record<string, unknown>;
  return {
    skillPackageId: typeof ref.skillPackageId === 'string' ? ref.skillPackageId : undefined,
    employeeId: typeof ref.employeeId === 'string' ? ref.employeeId : undefined,
  };
}

function platformOf(plan: WorkPlan | undefined): string | undefined {
  const options = plan?.videoPromptEmployeeOptions as Record<string, unknown> | undefined;
  return typeof options?.platformId === 'string' ? options.platformId : undefined;
}
