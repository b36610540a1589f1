// The one-click start of a work's production: prepares the pipeline record
// from the work's plan, stores it on the work (put back when the save fails),
// and builds the kickoff message that tells the agent how to run the line.
// A guard stops the preparation when the work was closed, replaced or
// re-planned while an awaited step ran.
import { toRaw } from 'vue';
import { writeAssetList } from '@/agent/outputs/tools';
import { mediaWorkFolder } from '@/works/media/mediaFolder';
import {
  COMIC_IMAGE_GROUP_ENTRY,
  EMPTY_STEP_TABLE_TEXT,
  copySteps,
  initialStage,
  skipCompleteStoryboard,
  skipReadyNarrationPrepare,
  stepsForLine,
  stepsForWork,
  type NarrationState,
  type PipelineMeta,
  type PipelineStep,
  type StepList,
} from '@/pipeline';
import { planAssetSource, planNarration, planOf, planSourceKind, type WorkPlan } from '@/records/workPlan';
import type { ProjectIndexEntry, ProjectRecord } from '@/records/projectRecord';
import { humanizeError } from '@/shell/humanizeError';
import { plainCopy, workLine } from './record';
import { WORK_SWITCHED_TEXT } from './texts';

/** Where a kickoff comes from by default, and the source the chat view's quick-start cards pass. */
export const PLAN_KICKOFF_SOURCE = 'project-plan';
export const CHAT_CARD_KICKOFF_SOURCE = 'revire-chat';

export const ASSET_LIST_FAILED_TEXT = '资产名录派生失败，请重试。';
export const NARRATION_TIMELINE_TEXT = '解说字幕与镜头时间轴未就绪或不完整，请回立项重新接入字幕后再启动。';
export const SAVE_FAILED_TEXT = '流水线状态保存失败，请重试。';

const DECISION_FOLDER = 'outputs/01_策划部/01_立项/';
const RAW_FOLDER = 'outputs/02_编辑部/00_原文/';
const NARRATION_LIST_FOLDER = 'outputs/02_编辑部/05_解说分镜/';
const EDITORIAL_SKILL = 'QV/references/2-编辑部/SKILL.md';
const NARRATION_SKILL = 'QV/references/2-编辑部/解说产线/SKILL.md';
const ASSET_SKILL = 'QV/references/4-视觉部/资产组/SKILL.md';
const AUTO_ADVANCE = '- 达成本阶段完成判据即自动进入下一阶段，无需等我确认。';

/** The confirmation the chat view shows before an automatic card of a work whose assets are the user's own. */
export function ownedAssetsConfirmText(line: string): string {
  return line === 'comic'
    ? '项目里已有资产卡。「一键全自动」不会再全量提取，只补缺的卡，然后完成改文、分镜、页面提示词和本地分页审计。确认开始？'
    : '项目里已有资产卡。「一键全自动」不会再全量提取；只补剧本里缺的卡，并给空着的音色补设定（已有音色不覆盖）。确认开始？';
}

export interface KickoffInput {
  episodeId?: string;
  episodeIndex?: number;
  source?: string;
  rawRel?: string;
  decisionRel?: string;
}

export interface KickoffServices {
  persistProject(work: ProjectRecord): Promise<boolean>;
  /** Writes the work's derived asset list document. */
  writeDerivedAssetsMarkdown(work: ProjectRecord): Promise<unknown>;
  getProjectById(id: string): ProjectRecord | null | undefined;
  projectList(): ProjectIndexEntry[];
  now(): number;
}

export interface KickoffResult {
  meta: PipelineMeta;
  promptText: string;
  displayText: string;
}

export type KickoffOutcome = { ok: true; value: KickoffResult } | { ok: false; error: string };

/** The services over the projects store: the open work only counts as the same work. */
export function storeKickoffServices(store: {
  current: ProjectRecord | null;
  list: ProjectIndexEntry[];
  persistProject(r: ProjectRecord): Promise<boolean>;
}): KickoffServices {
  return {
    persistProject: (w) => store.persistProject(w),
    async writeDerivedAssetsMarkdown(w) {
      const folder = await mediaWorkFolder(w.id, false);
      if (!folder) throw new Error('作品目录不存在');
      return writeAssetList(folder, w);
    },
    getProjectById: (id) => (store.current && toRaw(store.current).id === id ? store.current : null),
    projectList: () => store.list,
    now: () => Date.now(),
  };
}

class KickoffError extends Error {}

const ticked = (rel: string | undefined, folder: string): string =>
  rel && rel.trim() ? '`' + rel.trim() + '`' : '（在 ' + folder + ' 下）';

function employeeOf(plan: WorkPlan | undefined): string {
  const ref = plan?.videoPromptEmployeeRef as { skillPackageId?: unknown; employeeId?: unknown } | undefined;
  const id = typeof ref?.employeeId === 'string' ? ref.employeeId.trim() : '';
  if (!id) return '';
  const pkg = typeof ref?.skillPackageId === 'string' ? ref.skillPackageId : '';
  return pkg + '/' + id;
}

/** The step labels from the first step along `next`, then "改稿模式". */
export function flowText(steps: StepList): string {
  const labels: string[] = [];
  const seen = new Set<string>();
  let step: PipelineStep | undefined = steps[0];
  while (step && step.id !== 'handoff_edit' && step.id !== 'failed' && !seen.has(step.id)) {
    seen.add(step.id);
    labels.push(step.label);
    const next = step.next;
    if (next === 'branch') break;
    step = steps.find((s) => s.id === next);
  }
  labels.push('改稿模式');
  return labels.join(' → ');
}

interface PromptParts {
  line: string;
  plan: WorkPlan | undefined;
  owned: boolean;
  decision: string;
  raw: string;
  employee: string;
  flow: string;
}

function standardPrompt(p: PromptParts): { displayText: string; promptText: string[] } {
  if (p.line === 'comic') {
    return {
      displayText: '开始漫画一键创作：改文分段 → 资产提取 → 画面提示词 → 出图。',
      promptText: [
        '【漫画一键创作 · 启动】项目已立项，请按漫画专线逐阶段推进；本流水线只落结构化文本，不生成图片、视频或声音档案：',
        '- 先 read_file 读取立项决策书 ' + p.decision + '；',
        '- 先 read_skill 读取「' +
          COMIC_IMAGE_GROUP_ENTRY +
          '」（视觉部图片组）；改文按话逐个请求（约 1 万字一切，不到上限不切，句末切开，不按章/集切），一行一页写成漫画脚本，章节头/标签/说明洗掉只留正文，再提取资产、出画面提示词；不分话规划、不分页脚本、不审核；页面提示词阶段读立项所选员工模板；',
        '- 改文前先调用 get_source_manifest；若返回 editorial_required，这不是故障，先 read_skill 读取「' +
          EDITORIAL_SKILL +
          '」并按员工技能包创作、落盘原文，再重新读取原文清单；',
        '- 严格使用当前阶段白名单工具并满足完成判据，完成后自动进入下一阶段，无需等我确认。',
      ],
    };
  }
  if (p.line === 'ecom') {
    return {
      displayText: '开始电商带货一键创作：Brief+脚本 → 资产+分镜+视频提示词。',
      promptText: [
        '【电商带货一键创作 · 启动】项目已立项，请按电商带货流程自动逐阶段推进——每阶段系统会先引导你读对应 skill、再按其规范产出：',
        '- 先 read_file 读立项决策书 ' + p.decision + '（产品 / 平台 / 框架 / 调性 / 时长等规格全程继承）；',
        '- 再 read_file 读产品清单 ' +
          p.raw +
          '（若只有旧版 原文.md、没有产品清单，按单产品处理）；有多产品时按清单逐个 read_file 读 outputs/02_编辑部/00_原文/产品/ 下对应文件，禁止把 A 产品事实写进 B 产品；',
        '- 第 1 轮 Brief+脚本：同一回合按产品 id 分节写卖点证据和带货脚本，save_output 两次落盘（01_Brief 和 02_广告脚本）；只写 Brief 不会进入下一阶段；每个产品一条广告、一个主意；15/30 秒一镜时每个产品只出 1 镜；',
        '- 当前视频提示词员工：' + (p.employee || '（未选择，进入视觉阶段前必须回立项书选择）') + '。',
        '- 第 2 轮资产+分镜+视频提示词：单产品父代理 write_assets（每个产品一张 prop 卡；出镜再建角色卡）再 write_shots。多产品时 spawn_agent 按产品条数派出只读子代理（一路一个）；wait_agent 每完成一条就审该条脚本和视频提示词，合格立刻 commit_ecom_draft 解析进生成区，再审下一份；不要等全部审完再写入。禁止只落盘分镜结构。无人出镜/产品展示不建角色卡。叠加产品锁、品牌锁与 CTA；实际出片模型只由生成区当前配置决定；',
        '- 达成每阶段完成判据即自动进入下一阶段，无需等我确认。',
      ],
    };
  }
  const a =
    '- 先 read_file 读立项决策书 ' + p.decision + '，严格继承画幅 / 单镜时长 / 视觉氛围 / 员工稳定引用 / 审核分线 / 分集计划等文本创作规格；';
  const b =
    '- 当前提示词员工引用：' +
    (p.employee || '（未选择，进入制作阶段前必须回立项书选择）') +
    '。本流水线只写文本产物；实际图像 / 视频模型只由生成区当前配置决定。';
  const assetLine = '- 资产阶段先 read_skill 读取「' + ASSET_SKILL + '」，按其事实提取、视觉设计写入；write_assets 写入即完成，自动链不跑资产审核。';
  switch (planSourceKind(p.plan)) {
    case 'narration':
      return {
        displayText: '开始解说线：抽资产 → 整份写提示词。',
        promptText: [
          '【解说线 · 启动】原文是带时间轴的配音字幕，镜头时间窗与旁白已由软件装箱锁定；请按解说短链推进：',
          a,
          b,
          '- 旁白分镜清单在 ' +
            '（在 ' +
            NARRATION_LIST_FOLDER +
            ' 下）' +
            '（文件名「旁白分镜清单.md」），原始字幕在 ' +
            p.raw +
            '。全片旁白 VO：不切集、不转剧、不写对白、不从字幕里找说话人。',
          '- 全程先 read_skill 读取「' + NARRATION_SKILL + '」（解说专用技能），再按其阶段要求执行；镜头与时间窗已由软件锁定。',
          '- 资产阶段再 read_skill 读取「' + ASSET_SKILL + '」，从旁白正文提取角色 / 场景 / 道具，write_assets 写完后自动进入提示词阶段。',
          '- 提示词阶段读立项所选员工的整份模板，用 write_narration_shots 的整份文本模式（raw）分批写入：每批 ≤20 镜、按员工模板分隔符排版，软件按镜头顺序落库、不需要 shotId；禁止重切、增删镜头、改时间窗与旁白。全部写完后 audit_asset_refs。',
          AUTO_ADVANCE,
        ],
      };
    case 'storyboard':
      return {
        displayText: '原文已是分镜，转入改稿。',
        promptText: [
          '【流水线 · 启动】原文已是分镜，跳过编剧和抽资产，直接改稿：',
          a,
          b,
          '- 不要 write_story_plan，不要 write_assets。生成区出图出片由用户手动触发。',
        ],
      };
    case 'script':
      return {
        displayText: '开始导入流水线：抽资产 → 一次写出分镜+提示词。',
        promptText: [
          '【流水线 · 启动】原文已是剧本，跳过分集和剧本化，从抽资产开始：',
          a,
          b,
          '- 从 ' + p.raw + ' 读剧本。不要 write_story_plan，不要再整理分集。',
          assetLine,
          '- 随后对分集方案中的每一集各写一次分镜与视频提示词（write_shots_bulk，必须传 episodeIndex）。达成本阶段完成判据即自动进入下一阶段，无需等我确认。',
        ],
      };
    default:
      return {
        displayText: '开始导入流水线，请按阶段自动跑完（分集+剧本 → 资产 → 整份视觉产出）。',
        promptText: [
          '【流水线 · 启动】项目已完成立项，请从当前阶段开始按「Palvorium」流程自动推进——每个阶段系统会先引导你读对应 skill 文档、再按其规范产出（具体步骤以 skill 为准，不用我在此复述）：',
          a,
          b,
          '- 先从 ' +
            p.raw +
            ' 恢复原文并调用 get_source_manifest；若返回 editorial_required，这不是故障，先 read_skill 读取「' +
            EDITORIAL_SKILL +
            '」，按小说或原创短剧员工技能包创作并落盘原文，再重新调用 get_source_manifest；有原文后必须 read_source_chunks 读完全部块 → write_story_plan，普通文件保存不能推进分集；',
          assetLine,
          '- 随后对分集方案中的每一集各写一次分镜与视频提示词（write_shots_bulk，必须传 episodeIndex）。用本阶段允许的工具产出并落盘，达成本阶段完成判据即自动进入下一阶段，无需等我确认。',
        ],
      };
  }
}

function ownedPrompt(p: PromptParts): { displayText: string; promptText: string[] } {
  if (p.line === 'comic') {
    return {
      displayText: '开始漫画一键创作：' + p.flow,
      promptText: [
        '【漫画一键创作 · 启动】请按漫画推文专线推进：按话改文（一行一页）→ 差集补卡 → 画面提示词。不分话规划、不分页脚本、不审核、不写视频。已有资产直接 @资产名 引用，不要 write_assets 覆盖。',
        '- 先 read_file 读取立项决策书 ' + p.decision + '；',
        '- 先 read_skill 读取「' + COMIC_IMAGE_GROUP_ENTRY + '」；画面提示词阶段另读立项所选员工模板；',
        '- 改文前先调用 get_source_manifest；若返回 editorial_required，这不是故障，先 read_skill 读取「' +
          EDITORIAL_SKILL +
          '」并落盘原文，再重新读取原文清单；',
        '- 流程：' + p.flow,
        '- 严格使用当前阶段白名单工具并满足完成判据，完成后自动进入下一阶段，无需等我确认。',
      ],
    };
  }
  const kind = planSourceKind(p.plan);
  if (kind === 'narration') {
    return {
      displayText: '开始解说线（已有资产，只补提取）：补卡补音色 → 整份写提示词。',
      promptText: [
        '【解说线 · 启动】项目已有资产卡（含用户导入/自建，提示词可为空）。解说线不切集、不转剧，字幕时间轴已锁定。',
        '- 先 read_file 读立项决策书 ' + p.decision + '；旁白分镜清单在 outputs/02_编辑部/05_解说分镜/（旁白分镜清单.md），原始字幕在 ' + p.raw + '。',
        '- 全程先 read_skill 读取「' + NARRATION_SKILL + '」（解说专用技能），再按其阶段要求执行；镜头与时间窗已由软件锁定。',
        '- 当前提示词员工引用：' + (p.employee || '（未选择，进入提示词阶段前必须回立项书选择）') + '。',
        '- 补音色与差集补卡：先 read_skill 读取资产补提取文档；用 write_voice_profiles 只填空音色，用 append_new_assets 只追加库外名字；禁止 write_assets 覆盖已有卡。',
        '- 提示词阶段用 write_narration_shots 的整份文本模式（raw）分批写入 gridPrompt / content：每批 ≤20 镜、按员工模板分隔符排版，软件按镜头顺序落库、不需要 shotId；禁止重切、增删镜头、改时间窗与旁白，全部写完后 audit_asset_refs。',
        AUTO_ADVANCE,
      ],
    };
  }
  const source =
    kind === 'script' || kind === 'storyboard'
      ? '- 原文已是' + (kind === 'storyboard' ? '分镜' : '剧本') + '，不要 write_story_plan，不要再整理分集。从 ' + p.raw + ' 读已有正文即可。'
      : '- 先从 ' +
        p.raw +
        ' 恢复原文并调用 get_source_manifest；若返回 editorial_required，这不是故障，先 read_skill 读取「' +
        EDITORIAL_SKILL +
        '」，按小说或原创短剧员工技能包创作并落盘原文，再重新调用 get_source_manifest；有原文后必须 read_source_chunks 读完全部块 → write_story_plan，普通文件保存不能推进分集；';
  return {
    displayText: '开始导入流水线（已有资产，只补提取）：' + p.flow,
    promptText: [
      '【流水线 · 启动】项目已有资产卡（含用户导入/自建，提示词可为空）。空提示词不是漏提，不要全量提取、不要 write_assets 覆盖已有卡。只补剧本里有、库里没有的名字，并用 write_voice_profiles 只填空音色（已有音色不覆盖）。',
      '- 先 read_file 读立项决策书 ' + p.decision + '，严格继承画幅 / 单镜时长 / 视觉氛围 / 员工稳定引用 / 审核分线 / 分集计划等文本创作规格；',
      '- 当前提示词员工引用：' +
        (p.employee || '（未选择，进入制作阶段前必须回立项书选择）') +
        '。本流水线只写文本产物；实际图像 / 视频模型只由生成区当前配置决定。',
      source,
      '- 补音色与差集补卡（assets_voice_fill）：先 read_skill 读取资产补提取文档，不要读资产提取。用 write_voice_profiles 只填空音色，用 append_new_assets 只追加库外名字；禁止 write_assets 覆盖已有卡。',
      '- 流程：' + p.flow,
      '- 用本阶段允许的工具产出并落盘，达成本阶段完成判据即自动进入下一阶段，无需等我确认。',
    ],
  };
}

/** The kickoff message of a work's line and plan: what the chat shows and what the agent receives. */
export function kickoffPrompt(
  work: ProjectRecord,
  input: KickoffInput,
  steps: StepList,
): { displayText: string; promptText: string } {
  const plan = planOf(work);
  const line = workLine(work);
  const parts: PromptParts = {
    line,
    plan,
    owned: line !== 'ecom' && planAssetSource(plan) === 'user_owned',
    decision: ticked(input.decisionRel, DECISION_FOLDER),
    raw: ticked(input.rawRel, RAW_FOLDER),
    employee: employeeOf(plan),
    flow: flowText(steps),
  };
  const out = parts.owned ? ownedPrompt(parts) : standardPrompt(parts);
  return { displayText: out.displayText, promptText: out.promptText.join('\n') };
}

/** Prepares the pipeline record of a work, stores it on the work and builds the kickoff message. */
export async function preparePipelineKickoff(
  work: ProjectRecord,
  input: KickoffInput,
  services: KickoffServices,
): Promise<KickoffOutcome> {
  const id = toRaw(work).id;
  const planJson = JSON.stringify(planOf(work) ?? null);
  const guard = (): void => {
    const now = services.getProjectById(id);
    if (!now || toRaw(now) !== toRaw(work) || JSON.stringify(planOf(now) ?? null) !== planJson) {
      throw new KickoffError(WORK_SWITCHED_TEXT);
    }
  };
  try {
    const plan = planOf(work);
    const line = workLine(work);
    const owned = planAssetSource(plan) === 'user_owned';
    if (owned) {
      try {
        await services.writeDerivedAssetsMarkdown(work);
      } catch (e) {
        const reason = humanizeError(e).trim();
        throw new KickoffError(ASSET_LIST_FAILED_TEXT + (reason ? '（' + reason + '）' : ''));
      }
      guard();
    }
    const table = line === 'ecom' ? (stepsForLine('ecom', plan) ?? []) : stepsForWork(line, plan, planAssetSource(plan) || undefined);
    if (table.length === 0) throw new KickoffError(EMPTY_STEP_TABLE_TEXT);
    const steps = copySteps(table);
    const prompt = kickoffPrompt(work, input, steps);
    guard();

    let stage = initialStage(plan, steps);
    stage = skipCompleteStoryboard(skipReadyNarrationPrepare(stage, work), work, steps);
    const narration = line === 'palvo' && planSourceKind(plan) === 'narration';
    if (narration && stage === 'narration_prepare') throw new KickoffError(NARRATION_TIMELINE_TEXT);

    const now = services.now();
    const meta: PipelineMeta = {
      mode: 'import',
      stage,
      steps,
      startedAt: now,
      updatedAt: now,
      episodeId: input.episodeId,
      episodeIndex: input.episodeIndex,
      source: input.source || PLAN_KICKOFF_SOURCE,
      rawRel: input.rawRel,
      digests: [],
    };
    if (line !== 'ecom') meta.assetSource = owned ? 'user_owned' : 'pipeline_extract';
    if (narration) {
      const n = planNarration(plan);
      const state: NarrationState = { sourceReady: !!n, assetsReady: false, promptBundleReady: false, updatedAt: now };
      if (typeof n?.sourceHash === 'string' && n.sourceHash) state.sourceHash = n.sourceHash;
      meta.narrationState = state;
    }

    await storeWithRollback(work, meta, services);
    guard();
    return { ok: true, value: { meta: structuredClone(meta), ...prompt } };
  } catch (e) {
    if (e instanceof KickoffError) return { ok: false, error: e.message };
    return { ok: false, error: humanizeError(e) };
  }
}

// Stores the record and saves the work; a failed save puts the record, the
// time stamp and the works-list entry back as they were.
async function storeWithRollback(work: ProjectRecord, meta: PipelineMeta, services: KickoffServices): Promise<void> {
  const raw = toRaw(work) as ProjectRecord & { pipelineMeta?: unknown };
  const hadRecord = Object.hasOwn(raw, 'pipelineMeta');
  const previous = hadRecord ? plainCopy(raw.pipelineMeta) : undefined;
  const previousUpdatedAt = raw.updatedAt;
  const list = services.projectList();
  const entryIndex = list.findIndex((e) => e.id === raw.id);
  const previousEntry = entryIndex >= 0 ? plainCopy(list[entryIndex]!) : undefined;
  (work as { pipelineMeta?: unknown }).pipelineMeta = structuredClone(meta);
  let saved = false;
  try {
    saved = (await services.persistProject(work)) === true;
  } catch {
    saved = false;
  }
  if (saved) return;
  if (hadRecord) (work as { pipelineMeta?: unknown }).pipelineMeta = previous;
  else delete (work as { pipelineMeta?: unknown }).pipelineMeta;
  work.updatedAt = previousUpdatedAt;
  const now = list.findIndex((e) => e.id === raw.id);
  if (previousEntry) {
    if (now >= 0) list.splice(now, 1, previousEntry);
    else list.splice(Math.min(entryIndex, list.length), 0, previousEntry);
  } else if (now >= 0) {
    list.splice(now, 1);
  }
  throw new KickoffError(SAVE_FAILED_TEXT);
}
