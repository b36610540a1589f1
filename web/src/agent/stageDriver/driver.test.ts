import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMIC_STEPS, ECOM_STEPS, PALVO_BUNDLE_STEPS, copySteps, stepsForWork } from '@/pipeline';
import { emptyAsset } from '@/records/projectRecord';
import { openWork } from '@tests/support/fixtures/projectToolsFixture';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { bundleTemplate, fakeDriver, newSession, record } from '@tests/support/fixtures/pipelineDriverFixture';
import * as T from './texts';
import { planOf, setPlanOf } from '@/records/workPlan';

const w = useWorksHost();
const EMPLOYEE = { videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'emp-a' } };
const SCRIPT_PLAN = { sourceKind: 'script', assetSource: 'pipeline_extract', aspectRatio: '9:16', ...EMPLOYEE };

describe('advancing after a run', () => {
  it('moves on when the stage output is written, and the next send carries only the handoff messages', async () => {
    const { record: work, file } = await openWork(w, { plan: SCRIPT_PLAN });
    const s = newSession();
    const steps = copySteps(stepsForWork('palvo', SCRIPT_PLAN));
    const { driver, log, flush } = fakeDriver(s, { services: { bundleTemplate: async () => bundleTemplate() } });
    driver.startPipeline(record('assets_extract', steps));
    await flush();
    log.transcript = [{ role: 'user', content: '旧对话：请先提取资产' }, { role: 'assistant', content: [] }];

    work.assets.push(emptyAsset('character', '林舟', '', '少年，黑发'), emptyAsset('scene', '旧城', '', '雨夜街巷'));
    const advanced = await driver.afterIdle(s, [{ tool: 'write_assets', ok: true, artifact: 'outputs/04_视觉部/资产.md' }]);
    await flush();

    expect(advanced).toBe(true);
    expect(s.pipelineMeta?.stage).toBe('storyboard_bundle');
    expect(log.sends).toHaveLength(1);
    const [sent] = log.sends;
    expect(sent!.transcript).toHaveLength(1);
    const handoff = sent!.transcript[0] as { role: string; content: string };
    expect(handoff.role).toBe('user');
    expect(handoff.content).toContain('【已完成阶段摘要】\n- [视觉部·资产事实与视觉设计] 完成 1 次工具调用；产物 1 个\n  产物：outputs/04_视觉部/资产.md');
    expect(handoff.content).toContain('【流水线·当前阶段】storyboard_bundle');
    expect(handoff.content).not.toContain('旧对话');
    expect(handoff.content.endsWith(T.toolsLostNote(['write_assets', 'write_voice_profiles', 'import_shots']))).toBe(true);
    expect(log.toasts).toContainEqual({ text: '阶段已切换：write_assets、write_voice_profiles、import_shots 在本阶段不再可用', kind: 'warn' });
    // The stage prompt carries the employee's whole template filled with the work's values.
    expect(sent!.text).toContain('\n\n' + T.HEADING_BUNDLE + '\n每镜写 9:16 的 content');
    // The conversation shows the stage prompt alone, without the template.
    expect(sent!.shown).toBe(sent!.text.slice(0, sent!.text.indexOf('\n\n' + T.HEADING_BUNDLE)));
    expect(sent!.shown).toMatch(/^请基于以上规格与已完成阶段摘要开始本阶段/);
    expect(s.bundleTemplateContext).toMatchObject({ delivery: 'video-only' });
    const stored = (JSON.parse(readFileSync(file, 'utf8')) as { pipelineMeta: { stage: string; digests: unknown[] } }).pipelineMeta;
    expect(stored.stage).toBe('storyboard_bundle');
    expect(stored.digests).toHaveLength(1);

    // A bulk write without the required audit asks for it once, not after every run.
    for (let i = 0; i < 2; i++) expect(await driver.afterIdle(s, [{ tool: 'write_shots_bulk', ok: true }])).toBe(false);
    const text = '本阶段需先调用 audit_asset_refs 才能推进（已完成 write_shots_bulk，缺前置）。';
    expect(log.messages.filter((m) => m.text === text)).toHaveLength(1);
    expect(log.toasts.filter((t) => t.text === text && t.kind === 'warn')).toHaveLength(1);
    expect(s.pipelineMeta?.stage).toBe('storyboard_bundle');
  });

  it('a work whose user brings the assets does not enter the storyboard without any', async () => {
    const plan = { sourceKind: 'script', assetSource: 'user_owned', ...EMPLOYEE };
    await openWork(w, { plan: plan });
    const s = newSession();
    const { driver, log, flush } = fakeDriver(s);
    driver.startPipeline(record('assets_voice_fill', copySteps(stepsForWork('palvo', plan)), { assetSource: 'user_owned' }));
    await flush();
    const run = [
      { tool: 'append_new_assets', ok: true },
      { tool: 'write_voice_profiles', ok: true },
    ];
    expect(await driver.afterIdle(s, run)).toBe(false);
    expect(log.toasts).toEqual([{ text: '先导入或新增资产', kind: 'warn' }]);
    expect(s.pipelineMeta?.stage).toBe('assets_voice_fill');
    expect(log.sends).toHaveLength(0);
  });

  it('a stage whose only trouble is read recoveries is resumed twice, then fails', async () => {
    await openWork(w);
    const s = newSession();
    const { driver, log, flush } = fakeDriver(s);
    driver.startPipeline(record('episode_plan', copySteps(PALVO_BUNDLE_STEPS)));
    await flush();
    const troubled = [{ tool: 'read_file', ok: false, recoverable: true }];
    for (let i = 0; i < 2; i++) await driver.afterIdle(s, troubled);
    expect(log.sends).toHaveLength(2);
    await driver.afterIdle(s, troubled);
    await flush();
    expect(s.pipelineMeta).toMatchObject({ stage: 'failed', failedStage: 'episode_plan' });
    expect(log.messages.at(-1)?.text).toBe(T.UNBLOCK_LABEL + '（已停在当前阶段，已完成产物不丢）：' + T.UNBLOCK_FAILED_TEXT);
  });
});

describe('narration continuation', () => {
  it('in full mode an unfinished narration stage is resumed twice, then stops with its label', async () => {
    const plan = { sourceKind: 'narration', narration: { timelineEndMs: 1000 } };
    await openWork(w, { plan: plan });
    const s = newSession();
    const fx = fakeDriver(s);
    fx.host.execMode = () => 'full';
    fx.driver.startPipeline(
      record('narration_assets', copySteps(stepsForWork('palvo', plan)), {
        narrationState: { sourceReady: true, assetsReady: false, promptBundleReady: false, updatedAt: 0 },
      }),
    );
    await fx.flush();
    for (let i = 0; i < 3; i++) expect(await fx.driver.afterIdle(s, [])).toBe(false);
    await fx.flush();
    expect(fx.log.sends).toHaveLength(2);
    expect(fx.log.messages.map((m) => m.text)).toEqual([
      '本阶段尚未完成，正在自动补齐产物与校验（1/2）…',
      '本阶段尚未完成，正在自动补齐产物与校验（2/2）…',
      '解说全自动未完成（已停在当前阶段，已完成产物不丢）：自动补跑 2 次后仍未满足阶段完成条件。请检查资产卡是否完整，以及最后一次资产写入结果。修正后点「重试」继续。',
    ]);
    expect(s.pipelineMeta).toMatchObject({ stage: 'failed', failedStage: 'narration_assets' });
  });
});

describe('pipeline errors', () => {
  it('ten transient failures are retried with the back-off, the eleventh stops the stage with the exact text', async () => {
    await openWork(w);
    const s = newSession();
    const error = 'HTTP 503 Service Unavailable';
    const fx = fakeDriver(s, { onSend: () => void fx.driver.takeRunError(s, error) });
    fx.driver.startPipeline(record('episode_plan', copySteps(PALVO_BUNDLE_STEPS)));
    await fx.flush();
    await fx.driver.continuePipeline();
    await fx.flush();
    const delays: number[] = [];
    for (let i = 0; i < 10; i++) delays.push(await fx.fireTimer());

    expect(delays).toEqual([3000, 6000, 12000, 20000, 30000, 35000, 45000, 50000, 55000, 60000]);
    expect(fx.log.sends).toHaveLength(11);
    const notices = fx.log.messages.filter((m) => m.kind === 'notice').map((m) => m.text);
    expect(notices[0]).toBe('站点服务波动（HTTP 503），3 秒后自动重试本阶段（1/10）…');
    expect(notices.at(-1)).toBe('站点服务波动（HTTP 503），60 秒后自动重试本阶段（10/10）…');
    expect(fx.log.messages.at(-1)).toEqual({
      kind: 'error',
      text: '站点服务波动（HTTP 503）连续 10 次重试未恢复，流水线已停在当前阶段（产物不丢）：服务端暂时不可用，请稍后重试\n网络恢复后点「重试」继续。',
    });
    expect(s.pipelineMeta).toMatchObject({ stage: 'failed', failedStage: 'episode_plan', error });
    expect(fx.driver.hasPendingPipelineRetry()).toBe(false);
  });

  it('in edit mode a transient error retries the section and a business error is left to the chat', async () => {
    const s = newSession({ pipelineMeta: { mode: 'edit', stage: 'handoff_edit', steps: copySteps(PALVO_BUNDLE_STEPS) } });
    const { driver, log, fireTimer } = fakeDriver(s);
    expect(driver.takeRunError(s, 'HTTP 502 Bad Gateway')).toBe(true);
    expect(log.messages).toEqual([{ kind: 'notice', text: '站点服务波动（HTTP 502），3 秒后自动重试本段（1/10）…' }]);
    expect(await fireTimer()).toBe(3000);
    expect(log.sends.map((x) => x.text.slice(0, 7))).toEqual(['请继续当前阶段']);
    expect(driver.takeRunError(s, '分镜缺字段：content')).toBe(false);
    expect(driver.takeRunError(newSession(), 'HTTP 502 Bad Gateway')).toBe(false);
    expect(log.messages).toHaveLength(1);
  });
});

describe('employee stages', () => {
  const rows = [
    { name: 'no employee', stage: 'storyboard_bundle', plan: { sourceKind: 'script' }, open: true, text: T.NO_EMPLOYEE_TEXT },
    { name: 'work not open', stage: 'storyboard_bundle', plan: SCRIPT_PLAN, open: false, text: T.BUNDLE_NO_WORK_TEXT },
    { name: 'e-commerce work not open', stage: 'ecom_video_prompt', line: 'ecom' as const, plan: EMPLOYEE, open: false, text: T.ECOM_VIDEO_NO_WORK_TEXT },
    { name: 'unknown template variables', stage: 'storyboard_bundle', plan: SCRIPT_PLAN, open: true, body: '{{甲}} 与 {{乙}}', text: '整份模板存在未支持变量：甲、乙' },
  ];
  it.each(rows)('refuses to start: $name', async (row) => {
    const { record: work } = await openWork(w, { line: row.line, plan: row.plan });
    const s = newSession({ projectId: work.id });
    const steps = row.line === 'ecom' ? copySteps(ECOM_STEPS) : copySteps(stepsForWork('palvo', row.plan));
    const { driver, log, flush } = fakeDriver(s, {
      openWork: () => (row.open ? { id: work.id } : null),
      services: { bundleTemplate: async () => bundleTemplate(row.body) },
    });
    driver.startPipeline(record(row.stage, steps));
    await driver.continuePipeline();
    await flush();
    expect(log.sends).toHaveLength(0);
    expect(s.pipelineMeta).toMatchObject({ stage: 'failed', failedStage: row.stage, error: row.text });
    expect(log.messages.at(-1)).toEqual({ kind: 'error', text: T.fatalText(row.text) });
  });
});

describe('user controls', () => {
  it('skipping the last stage before hand-off switches to edit mode; confirming without a model only advances', async () => {
    await openWork(w, { plan: SCRIPT_PLAN });
    const steps = copySteps(stepsForWork('palvo', SCRIPT_PLAN));
    const s = newSession();
    const { driver, log, flush } = fakeDriver(s, { agent: false });
    driver.startPipeline(record('assets_extract', steps));
    await driver.confirmPipelineStage();
    await flush();
    expect(s.pipelineMeta).toMatchObject({ mode: 'import', stage: 'storyboard_bundle' });
    expect(log.toasts.at(-1)).toEqual({ text: T.ADVANCED_NO_MODEL_TOAST, kind: 'ok' });
    await driver.skipPipelineStage();
    await flush();
    expect(s.pipelineMeta).toMatchObject({ mode: 'edit', stage: 'handoff_edit' });
    expect((s.pipelineMeta?.digests as Array<{ summary: string }>).map((d) => d.summary)).toEqual([T.CONFIRM_SUMMARY, T.SKIP_SUMMARY]);
    expect(log.toasts.at(-1)?.text).toBe(T.EDIT_MODE_TOAST);
    expect(log.sends).toHaveLength(0);
    // Controls are refused silently once the pipeline is no longer active.
    await driver.continuePipeline();
    expect(log.toasts).toHaveLength(2);
  });

  it('a prepared record for a work that is no longer open is not started', async () => {
    const { record: work } = await openWork(w);
    const s = newSession();
    const { driver, log } = fakeDriver(s);
    expect(driver.startPreparedPipeline(record('episode_plan', copySteps(PALVO_BUNDLE_STEPS)), 'other-work')).toBe(false);
    expect(log.toasts).toEqual([{ text: T.WORK_SWITCHED_TEXT, kind: 'err' }]);
    expect(s.pipelineMeta).toBeNull();
    expect(driver.startPreparedPipeline(record('episode_plan', copySteps(PALVO_BUNDLE_STEPS)), work.id)).toBe(true);
    expect(s).toMatchObject({ projectId: work.id, line: 'workspace', pipelineMeta: { stage: 'episode_plan' } });
  });

  it('a stored staged record is brought to the current table and a failed one is restored', async () => {
    const { record: work } = await openWork(w, { plan: { sourceKind: 'novel' } });
    (work as Record<string, unknown>).pipelineMeta = { mode: 'greenfield', stage: 'image_prompt', steps: [], digests: [] };
    const s = newSession();
    const { driver, flush } = fakeDriver(s);
    expect(driver.attachProjectPipeline()).toBe(true);
    await flush();
    expect(s.pipelineMeta?.stage).toBe('storyboard_bundle');
    expect(s.pipelineMeta?.steps?.map((x) => x.id)).toEqual(PALVO_BUNDLE_STEPS.map((x) => x.id));
    s.pipelineMeta = { ...s.pipelineMeta!, stage: 'failed', failedStage: 'script_adapt', error: 'x' };
    driver.restoreFailedRecord(s);
    expect(s.pipelineMeta).toMatchObject({ stage: 'script_adapt' });
    expect(s.pipelineMeta).not.toHaveProperty('error');
  });
});

describe('workspace messages', () => {
  it.each([
    { line: 'palvo' as const, label: '漫剧产线' },
    { line: 'comic' as const, label: '漫画产线' },
    { line: 'ecom' as const, label: '电商产线' },
  ])('carry the $line line label and rules', async ({ line, label }) => {
    await openWork(w, { line });
    const s = newSession();
    const { driver } = fakeDriver(s);
    driver.startPipeline(record('handoff_edit', [], { mode: 'edit' }));
    const blocks = driver.workspaceBlocks(s);
    expect(blocks.lineLabel).toBe(label);
    expect(blocks.lineRules).toBe(T.LINE_RULES[line]);
    expect(blocks.lineRules.startsWith('当前对话框属于「' + label + '」。')).toBe(true);
  });

  it('name the visual employee while no stage runs, with or without a template path', async () => {
    const plan = { videoPromptEmployeeRef: { skillPackageId: 'pkg', employeeId: 'emp-a', displayName: '员工甲' } };
    const { record: work } = await openWork(w, { plan: plan });
    const s = newSession({ projectId: work.id });
    const { driver } = fakeDriver(s);
    expect(driver.workspaceBlocks(s).visualEmployee).toBe(
      '【当前视觉员工规则 · 硬约束】\n当前项目已选择视觉员工「员工甲」（pkg/emp-a），但未登记整份模板的精确读取路径。\n禁止按员工显示名猜目录，也禁止改用通用分镜格式；先让用户回立项刷新/重选该员工，读取不到时停止本阶段。',
    );
    setPlanOf(work, { ...planOf(work), videoPromptEmployeeOptions: { bundleSkillPath: 'pkg/emp-a/整份模板.md' } });
    expect(driver.workspaceBlocks(s).visualEmployee?.split('\n').slice(2, 4)).toEqual([
      '整份模板精确路径：pkg/emp-a/整份模板.md',
      '在切镜、写分镜、写图片提示词或视频提示词之前，必须先 read_skill「pkg/emp-a/整份模板.md」读取全文，并严格按该模板执行。',
    ]);
    driver.startPipeline(record('episode_plan', copySteps(PALVO_BUNDLE_STEPS)));
    expect(driver.workspaceBlocks(s).visualEmployee).toBeNull();
  });

  it('seed the line task list once when the message asks for the whole flow', async () => {
    await openWork(w, { line: 'comic' });
    const s = newSession();
    const { driver, log } = fakeDriver(s);
    driver.seedTodosForMessage(s, '帮我改一下第三页');
    expect(s.todos).toEqual([]);
    driver.seedTodosForMessage(s, '一键全自动跑完漫画');
    expect(log.cards).toEqual([
      expect.objectContaining({ name: 'update_todos', args: { productLine: 'comic', seeded: true }, result: '漫画产线任务清单已生成' }),
    ]);
    expect((s.todos as Array<{ status: string }>).map((t) => t.status)[0]).toBe('in_progress');
    driver.seedTodosForMessage(s, '一键全自动跑完漫画');
    expect(log.cards).toHaveLength(1);
  });
});

describe('product images of an e-commerce brief', () => {
  it.each([
    { name: 'a model that reads images gets them', takes: true, answer: '', send: true, images: 1, skipped: false },
    { name: 'skipping goes on without images', takes: false, answer: '跳过此步骤', send: true, images: 0, skipped: true },
    { name: 'switching models holds the message', takes: false, answer: '换模型', send: false, images: 0, skipped: false },
  ])('$name', async (row) => {
    await openWork(w, { line: 'ecom' });
    const s = newSession();
    const fx = fakeDriver(s, { services: { productImages: async () => ['data:image/png;base64,iVBORw0KGgo='] } });
    fx.host.modelTakesImages = () => row.takes;
    fx.host.askUser = async (_s, question, options) => {
      expect([question, options]).toEqual([T.VISION_QUESTION, T.VISION_OPTIONS]);
      return row.answer;
    };
    fx.driver.startPipeline(record('ecom_brief', copySteps(ECOM_STEPS)));
    const out = await fx.driver.productImagesDecision(s);
    expect(out.send).toBe(row.send);
    expect(out.images).toHaveLength(row.images);
    if (row.images) expect(out.images[0]).toEqual({ type: 'image', mimeType: 'image/png', data: 'iVBORw0KGgo=' });
    expect(s.pipelineMeta?.ecomVisionSkipped === true).toBe(row.skipped);
    expect(fx.log.messages).toEqual(row.send ? [] : [{ kind: 'assistant', text: T.VISION_SWITCH_TEXT }]);
  });
});

describe('the comic rewrite stage', () => {
  it('cuts the imported source into issue files and records them on the work before the prompt goes', async () => {
    const { record: work } = await openWork(w, { line: 'comic' });
    const folder = path.join(w.workDir(work.name, 'comic'), 'outputs/02_编辑部/00_原文');
    w.writeFile(path.join(folder, '原文.md'), '夜雨落在旧城的屋檐上。'.repeat(2000));
    const s = newSession();
    const { driver, log, flush } = fakeDriver(s);
    driver.startPipeline(record('comic_source_rewrite', copySteps(COMIC_STEPS)));
    await driver.continuePipeline();
    await flush();
    expect(readdirSync(folder).sort()).toEqual(['原文-第1话.md', '原文-第2话.md', '原文-第3话.md', '原文.md']);
    expect(planOf(work)?.comic).toMatchObject({ issueStem: '原文', issueTotal: 3 });
    expect(work.episodes?.map((e) => e.title)).toEqual(['第1话', '第2话', '第3话']);
    expect(log.sends).toHaveLength(1);
  });
});

describe('comic one-click images', () => {
  it('generates the missing pages, then hands the work to edit mode with the generation digest', async () => {
    await openWork(w, { line: 'comic', episodes: [2] });
    const s = newSession();
    const made: string[] = [];
    const memory = { cap: 10, runsConsumed: 0, targetEpisodeIds: [], asset: { attempts: {}, skipped: [] }, page: { attempts: {}, skipped: [] }, updatedAt: 0 };
    // A lane left over from an earlier run, and the lane the panel reads while pages are made.
    const lanes = new Map<string, { done: number; total: number }>([['workspace:comic', { done: 9, total: 9 }]]);
    const seen: unknown[] = [];
    const { driver, log, flush } = fakeDriver(s, {
      services: {
        acquireComicLanes: () => () => undefined,
        isStopped: () => false,
        reportLane: (lane, done, total) => void lanes.set(lane, { done, total }),
        laneProgress: (lane) => lanes.get(lane) ?? { done: 0, total: 0 },
        async generatePage(shot) {
          seen.push((driver.comicGenerationView() as { lane?: unknown }).lane);
          made.push(shot.id);
          shot.gridKey = 'media/' + shot.id + '.png';
          return { ok: true };
        },
      },
    });
    driver.startPipeline(record('comic_page_images', copySteps(COMIC_STEPS), { generation: memory as never }));
    driver.announceGenerationResume('s1');
    driver.announceGenerationResume('s1');
    expect(log.messages.filter((m) => m.text.startsWith('上次一键出图停在「页面画面」阶段'))).toHaveLength(1);
    expect(driver.comicGenerationView()).toMatchObject({ pageMissing: 2, remaining: 2, cap: 10, hasMemory: true });
    expect(driver.comicGenerationView()).not.toHaveProperty('lane');
    await driver.continuePipeline();
    await flush();
    expect(made).toEqual(['s1-1', 's1-2']);
    expect(seen).toEqual([
      { done: 0, total: 2 },
      { done: 1, total: 2 },
    ]);
    expect(s.pipelineMeta).toMatchObject({ mode: 'edit', stage: 'handoff_edit' });
    expect((s.pipelineMeta?.digests as Array<{ summary: string }>).at(-1)?.summary).toContain('出图 2 张、跳过 0 张');
    expect(log.toasts.at(-1)).toEqual({ text: T.PIPELINE_DONE_TOAST, kind: 'ok' });
    expect(s.generationExecutorActive).toBe(false);
  });

  it('re-tries only the skipped pages, from edit mode back through the image stage', async () => {
    const { record: work } = await openWork(w, { line: 'comic', episodes: [2] });
    work.shots[0]!.gridKey = 'media/s1-1.png';
    const s = newSession();
    const made: string[] = [];
    const memory = { cap: 10, runsConsumed: 3, targetEpisodeIds: [], asset: { attempts: {}, skipped: [] }, page: { attempts: { 's1-2': 3 }, skipped: ['s1-2'] }, updatedAt: 0 };
    const { driver, log, flush } = fakeDriver(s, {
      services: {
        acquireComicLanes: () => () => undefined,
        isStopped: () => false,
        reportLane: () => undefined,
        async generatePage(shot) {
          made.push(shot.id);
          shot.gridKey = 'media/' + shot.id + '.png';
          return { ok: true };
        },
      },
    });
    driver.startPipeline(record('comic_page_images', copySteps(COMIC_STEPS), { generation: { ...memory, page: { attempts: {}, skipped: [] } } as never }));
    await driver.retrySkippedGeneration();
    expect(log.toasts).toEqual([{ text: T.NOTHING_SKIPPED_TOAST, kind: 'ok' }]);
    s.pipelineMeta = { ...s.pipelineMeta!, mode: 'edit', stage: 'handoff_edit', generation: memory as never };
    await driver.retrySkippedGeneration();
    await flush();
    expect(made).toEqual(['s1-2']);
    expect(s.pipelineMeta).toMatchObject({ mode: 'edit', stage: 'handoff_edit', generation: { page: { skipped: [], attempts: {} }, runsConsumed: 4 } });
  });
});
