// What the model is told at each pipeline stage: the stage constraint block
// (kept in the system prompt between two markers), the stage-entry message
// with the locked plan and the finished stages, the start and continue
// messages, the task list and the key of an employee's stage rules.
import { ecomBriefPiece, ecomMultiProductPiece, ecomStoryboardPiece, ecomVideoPromptPiece } from './ecomBriefing';
import { experienceForPrompt } from '@/skills/experience/library';
import { rewriteKeepBand } from '@/records/projectPlan';
import { auditOnlyTool, ownedAssetLine } from './advance';
import { stageAllowedTools } from './gates';
import { comicStageAlias, getStepDef, scriptStyleDoc, stepSkillDocs } from './stepSelection';
import type { PipelineStageId, StepList } from './steps';
import type { WorkPlan } from '@/records/workPlan';

type Plan = WorkPlan | null | undefined;

export const STAGE_BLOCK_START = '【流水线·阶段约束开始】';
export const STAGE_BLOCK_END = '【流水线·阶段约束结束】';
export const EXPERIENCE_LIMIT_BYTES = 8 * 1024;
const EXPERIENCE_DEPARTMENTS = ['策划部', '编辑部', '审核部', '视觉部', '后勤部', '广告部'];

export interface TaskItem {
  id: string;
  content: string;
  status: string;
}

export interface StageDigestEntry {
  stage?: string;
  summary: string;
  artifacts?: string[];
  at?: number;
}

const REWRITE_RULES_TAIL =
  '动笔前先统计当前切片字数并算出目标区间；保存前自查一次，超出区间就增删后再存。每行 30–70 字；不删主线情节，也不扩写原文没有的内容。';

/** The comic rewrite stage's first rule: the share of the slice to keep and its band. */
export function rewriteKeepInstruction(value: unknown): string {
  const { percent, low, high } = rewriteKeepBand(value);
  return `【核心指令·最高优先级】改文总字数必须保留当前切片的 ${percent}%（允许 ${low}%–${high}%，按汉字+标点计数）。${REWRITE_RULES_TAIL}`;
}

const encoder = new TextEncoder();
const utf8Length = (s: string): number => encoder.encode(s).length;

/**
 * The longest prefix whose UTF-8 form fits `limit` bytes, found by bisection
 * over UTF-16 units; the cut never falls between the halves of a surrogate
 * pair, so no replacement character reaches the prompt.
 */
export function truncateUtf8(text: string, limit: number = EXPERIENCE_LIMIT_BYTES): { text: string; truncated: boolean } {
  if (utf8Length(text) <= limit) return { text, truncated: false };
  let low = 0;
  let high = text.length;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (utf8Length(text.slice(0, mid)) <= limit) low = mid;
    else high = mid - 1;
  }
  let end = low;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return { text: text.slice(0, end), truncated: true };
}

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function obj(v: unknown): Record<string, unknown> {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

function isComicTrack(stageId: string, plan: Plan): boolean {
  return str(plan?.productType) === 'comic' || stageId.startsWith('comic_');
}

function experienceSection(dept: string): string {
  const file = '_漫剧经验库/' + dept + '.md';
  const text = experienceForPrompt(dept);
  if (!text) {
    return `【可选·实战经验】先 read_skill 试读「${file}」，读到则把沉淀经验融入本阶段产出、读不到（暂无沉淀）跳过`;
  }
  const cut = truncateUtf8(text);
  return (
    `【实战经验·已注入】以下是「${dept}」历次进化沉淀的实战经验库（${file}）` +
    (cut.truncated ? '，超 8KB 仅注入前 8KB（完整版可 read_skill 读取）' : '') +
    '，把其中适用的经验融入本阶段产出：\n' +
    cut.text
  );
}

const ASSET_COUNT_RULES = [
  '【资产清点法（先清点再写设定，别边读边提）】',
  '1. 先列出所有说台词的角色：以冒号左边的名字为准，去掉 OS / VO / 内心 之类的后缀。',
  '2. 再补上只被别人提到、本人没出场说话的角色。',
  '3. 「群演」「众人」这类集体称呼不建资产。',
  '4. 场景取自场景头里的地点，一个地点一张资产卡；同一地点的日景和夜景是同一场景的两种光线，不要建成「操场_0」这类重复卡。',
  '5. 清点完再逐张写卡：一句话身份、画面描述和音色；视觉事实只写进 imagePrompt，原文没说的不要编。',
  '6. 动笔清点前先读完 outputs/02_编辑部/04_剧本/ 下每一集的剧本，不能只读第 1 集。',
].join('\n');

const EXISTING_CARDS_HEAD = '【已有资产卡=用户导入/自建】空提示词不是漏提，禁止 write_assets 覆盖。';

const VOICE_FILL_RULES = [
  EXISTING_CARDS_HEAD,
  '1. 已有资产卡只读：name、type、role、imagePrompt、imageKey、imageKeys、importance、promptProfile 一律不改，空的 role 和 imagePrompt 保持为空。',
  '2. write_voice_profiles 会跳过已有 voiceType 或资产 voiceProfile 的角色；即使没有新音色，也要调用一次。',
  '3. append_new_assets 只追加资产库里还没有的名字和别名。',
  '4. 禁止 write_assets、delete_asset、delete_voice_profile，也不要 read_skill 资产提取类文档。',
].join('\n');

const COMIC_OWNED_RULES = [
  EXISTING_CARDS_HEAD,
  '1. 已有资产卡只读，规则同上：字段一律不改，空的 role 和 imagePrompt 保持为空。',
  '2. append_new_assets 只追加缺少的名字；无论有没有缺卡都调用一次。',
  '3. 禁止 write_assets 和 delete_asset，不读资产提取类文档；漫画产线不写项目声音表。',
].join('\n');

const NO_SOURCE_BRANCH =
  '【无原文创作分支】get_source_manifest 返回 status=editorial_required 时，没有原文不是故障：先读 QV/references/2-编辑部/SKILL.md 和 QV/references/_共享内核/存档与输出规范.md，按用户意图选择长篇小说或新写短剧的员工包，用 save_output / write_file / str_replace 写出原文，再重新调用 get_source_manifest，然后照常 read_source_chunks → write_story_plan。';

const BUNDLE_RULES = [
  '【一集一份整份写入 · 硬规则】',
  '1. 每个规划好的集各调用一次 write_shots_bulk，episodeIndex=N；写完第 1 集紧接着写第 2 集，不能写完一集就停。',
  '2. 范围是分集清单里的全部集，不是当前激活的那一集；提示词已经完整的集不要重写。',
  '3. 每写完一集就调用 audit_asset_refs 审一次资产引用。',
  '【员工包读取 · 硬规则】',
  '1. 不要自己查找或 read_skill 员工包和整份模板；write_shots_bulk 会读取所选员工的 bundle_template，并注入字段与分隔符契约。',
  '2. 工具报告员工缺失或已过期时，停止本阶段，请用户回到立项选择最新的员工包。',
  '3. 绝不按产线标准自行生成或改写交付格式。',
].join('\n');

function narrationAssetRules(allowed: string[]): string {
  return [
    '【解说线资产提取 · 硬规则】原文是解说配音字幕：只从旁白里提取角色、场景和道具；没有说话人、对白或口型。',
    '1. 先读 outputs/02_编辑部/05_解说分镜/旁白分镜清单.md，细节再查 outputs/02_编辑部/00_原文/ 下的字幕文件。',
    '2. 解说者的资产卡按资产组的规则处理；只被顺口提到的名字不建卡。',
    allowed.includes('append_new_assets')
      ? '3. 已有资产只用 append_new_assets 追加缺卡；无缺卡也调用 assets=[] 确认差集检查完成，禁止 write_assets 覆盖。'
      : '3. write_assets 一次写入全部资产；不写分镜、不写提示词、不改镜头时间轴。',
  ].join('\n');
}

const NARRATION_BUNDLE_RULES = [
  '【解说线提示词整份产出 · 硬规则】镜头、时间窗、cueId、旁白原文和顺序全部锁定：不重切、不增删镜头、不改写旁白、不改时长。',
  '1. 先读旁白分镜清单（outputs/02_编辑部/05_解说分镜/）和资产库（outputs/04_视觉部/01_共用资产/）。',
  '2. 按员工的交付写字段：image-video 写 gridPrompt + content；video-only 只写 content。',
  '3. 只用 write_narration_shots（不用 write_shots、write_shots_bulk、update_shot），整段原文模式，每批最多 20 镜，按员工模板的分隔符排版：以 <<分镜开始>> 开头，镜与镜之间 <<换镜>>，以 <<分镜结束>> 结尾；按镜序写入，不带镜头 id；一轮里可以写多批。',
  '4. 回执会给出已写入的范围和下一批的起点；全部镜头写完后才调用 audit_asset_refs。',
  '5. 时长跟随每镜的时间窗；上一轮已经写完时，本轮只做审计。',
].join('\n');

function scriptAdaptRules(plan: Plan): string {
  const ref = obj(plan?.videoPromptEmployeeRef);
  const doc = scriptStyleDoc(str(ref.employeeId) || null);
  const name = doc.split('/').pop() ?? doc;
  return [
    '【一集一份落盘 · 硬规则】每一集的剧本单独保存为 outputs/02_编辑部/04_剧本/{作品名}_第N集剧本_{标题}.md，不能把几集写进一个文件；剧本份数等于规划集数。不写审核报告，不往 outputs/03_审核部/ 写任何东西；改编映射和时长契约每个作品各一份。',
    `【剧本风格款 · 跟视频员工】本作品只读取风格款文件「${name}」，不要读其他风格款。`,
  ].join('\n');
}

function episodePlanRules(plan: Plan): string {
  const narrative = obj(plan?.narrativePlan);
  const lines: string[] = [];
  if (narrative.mode === 'fixed') {
    const count = typeof narrative.targetCount === 'number' ? String(narrative.targetCount) : '（缺失）';
    lines.push(`【固定数量硬约束】立项已锁定总集数为 ${count} 集，write_story_plan 必须使用 mode='fixed'，units 数量恰好等于这个数。`);
  } else {
    lines.push(
      [
        '【AI分集自动决策】',
        '先用 get_source_manifest 读有效字数，读完全部原文块，再按内容决定集数：',
        '(1) 原文自带的集或章标记（「第N集」「第N章」「【第N集】」「EP.N」之类）一个标记一个单元，不合并也不拆分；',
        '(2) 没有标记时，按情节容量切分；',
        '(3) 读完之后，一章可以拆成几集。',
        '禁止：按字数推出集数下限；把场次号（「1-1」「第3场」）当作分集界限；用视频或分镜时长估算集数；长篇小说默认「默认10集」。',
        '只有缺原文或缺必要参数时才 ask_user，而且不要问二选一的问题。',
      ].join('\n'),
    );
  }
  lines.push(
    '【章节正文一章一份】长篇小说的每一章单独保存为 outputs/02_编辑部/03_章节正文/{作品名}_第N章_{标题}.md，不要几章合在一起；只有整本书作为改编输入时，才一次性放进 outputs/02_编辑部/00_原文/。',
  );
  return lines.join('\n');
}

const ASSET_REVIEW_ORDER =
  '【资产审核顺序】先调用 audit_assets 做确定性的结构审计，按精确字段路径修正后再审一次；再按本阶段文档做设计审核：可辨识度、同质化、文化、画风、场景拓扑、道具功能、连续性。每个问题写明证据路径、实际值、期望值、严重程度和归属阶段；P0 问题退回对应阶段。不要猜测缺失的资产。推进前先保存最终通过的报告。';

function comicRewriteRules(plan: Plan): string {
  const comic = obj(plan?.comic);
  const stem = str(comic.issueStem).trim() || '原文';
  const totalRaw = Number(comic.issueTotal);
  const total = Math.max(1, Number.isFinite(totalRaw) ? Math.floor(totalRaw) : 1);
  const currentRaw = Number(comic.issueCurrent);
  const current = Math.min(total, Math.max(1, Number.isFinite(currentRaw) ? Math.floor(currentRaw) : 1));
  const source = `${stem}-第${current}话.md`;
  const output = `${stem}-第${current}话-改文.md`;
  return [
    `【漫画原文改文 · 第${current}/${total}话】`,
    '把小说改写成可以画成漫画的改文。已存的整本书和切片都是只读的。',
    `只 read_file outputs/02_编辑部/00_原文/${source}，不要一次读整本书；切片已经在句末按约 1 万字切好，不要再按章或集重切。`,
    '同一遍里替换违禁词、去掉同质化内容、清理格式（标签、章节头、注释）。',
    '把改文拆成多格漫画页，页界在改文里定好；不要写「【分镜N】」或「【格N】」标记，分格是下一阶段的工作。',
    comic.renameCharacters ? '立项已勾选角色改名：正文里直接换成新名字，不要写对照表或【改文说明】。' : '不要改人名。',
    `一行一页：每行是一页的情节量，带分格、气泡和旁白，绝不一句一行；只写正文，用 save_output 保存为 ${output}，文件名一字不差；不要 write_story_plan，不写分页脚本，不做审核。`,
  ].join('\n');
}

const COMIC_PAGE_RULES =
  '【一行一页提示词】改文的每一行就是一页，按顺序来；不重切、不分话、不写分页脚本。一页是用分格、气泡和旁白讲故事的多格叙事画面，不是单张插画；gridPrompt 只画这一行。每一话调用一次 write_shots，把当前话的所有页一次写完；不写视频 content，不调用 audit_pages。';

const STORYBOARD_REVIEW_RULES = [
  '【审核第一步】先读立项书、剧本、资产、声音档案和分镜规划；审的是每一镜的故事切分，不是视频效果。',
  '1. 覆盖剧本的每一个节拍；按情绪、动作和台词切镜；台词、OS、音效、音色锚点、强锁、spatialBlocking、beatBlueprint、firstFrame、tailFrameDescription 一样都不能丢。',
  '2. spatialBlocking 写成相对稳定地标的世界坐标；同一场景里换机位只动摄影机，人物位置不变。',
  '3. 10 秒及以上的镜头 beatBlueprint 要与时长相符；15 秒的镜头在结尾前要有真实动作。',
  '4. tailFrameDescription 完整记录结束状态；构图只说明本镜的结束帧。',
  '5. 用 update_shot / write_shots 修正后再保存报告。',
].join('\n');

const ECOM_BRIEF_RULES =
  '【同一回合写完 Brief 和脚本】写完卖点 Brief 后，同一回合紧接着写带货脚本。有产品清单时，先读清单，再按 id 读 00_原文/产品/ 下每个产品的文件，每个产品一段 Brief、一份脚本；没有清单时把唯一的原文当作一个产品。不同产品的参数、功效和价格绝不混写。一条片子一个主意，可拍的主意写在逐秒表之前；口播和画面为同一个目的服务；宣称保留「[claim:C-xxx]」标记。';

const ECOM_STORYBOARD_RULES = [
  '【同一回合先资产再分镜】单产品：先 write_assets 写商品卡、场景卡和角色卡，同一回合再 write_shots 写结构和每一镜的 content，缺的用 update_shot 补齐。多产品：按「【多产品并行】」用子代理分产品完成，每审完一份就 commit_ecom_draft。没有写完每一镜的 content，不能说本阶段完成。',
  '【电商角色外形锚定】角色卡的 imagePrompt 只写性别、一个整数年龄（如「28岁」）、五官、发型、肤色与体型、衣服和鞋、稳定的配饰；不写妆面特写、构图、画幅、光线、表情或负面清单。无人出镜的产品展示不建角色卡。',
].join('\n');

const ECOM_STORYBOARD_CLOSING =
  '收尾规则：一个产品一条广告；每一镜都写 productId；refIds 只放该产品的商品卡和本镜出现的资产；不写 gridPrompt；不按平台名换员工；员工引用缺失时停止，请用户回到立项书选择。';

const ECOM_VIDEO_RULES =
  '【员工格式 + 电商适配】分镜已由广告部锁定；写 content 之前，先 read_skill【必须先 read_skill】里列出的所选员工整份模板，不要猜路径，也不要写死路径；按该模板的视频提示词格式，只用 update_shot 写每一镜的 content。';

const ECOM_VIDEO_CLOSING =
  '规则：不重切、不增删镜头、不改写 scriptContent、不写 gridPrompt、不按平台名换员工；补上产品锁、品牌锁、口播事实和 CTA；多产品时只用本镜 productId 的产品事实；员工引用缺失时停止。';

const REVIEW_GATE_RULE =
  '【审核收尾硬门】问题全部修复后：先 save_output 保存最终审核报告，再把 review_gate 作为本轮最后一个动作提交裁决（附评分与被审产物路径）。裁决通过阶段才会推进；回炉时继续修复并重新走「保存报告 → review_gate」，禁止只落盘报告就当通过。';

const NO_SCOUTING =
  '【禁止探路】不要 update_todos，不要 run_temp_script，不要 list_dir / glob / grep / list_skills。文件路径用 get_work_manifest，项目状态用 get_project_status。原文只用 get_source_manifest → read_source_chunks。';

const NO_WAITING =
  '【严禁】完成当前阶段后，禁止输出任何"请发送继续""请回复继续""阶段切换需要重新注入指令"等等待用户输入的话术。系统会自动切换到下一阶段，你只需完成当前阶段的产物即可。';

/** The constraint block of a stage; empty when the stage has no step. */
export function stageConstraintBlock(stageId: PipelineStageId, plan: Plan, steps?: StepList | null): string {
  const step = getStepDef(stageId, steps);
  if (!step) return '';
  const docs = stepSkillDocs(stageId, plan ?? undefined, steps);
  const allowed = stageAllowedTools(step);
  const out: string[] = [`【流水线·当前阶段】${stageId} · ${step.dept}·${step.label}`];
  if (stageId === 'assets_extract') out.push(ASSET_COUNT_RULES);
  if (stageId === 'assets_voice_fill') out.push(VOICE_FILL_RULES);
  if (stageId === 'comic_assets') {
    out.push(
      allowed.includes('write_assets')
        ? '【漫画资产提取】从改文正文提取出场角色、场景、关键道具。\nwrite_assets 写入 imagePrompt；不写 promptProfile 细项，不建声音表，不调用 audit_assets，不出资产图。'
        : COMIC_OWNED_RULES,
    );
  }
  if (docs.length) out.push('【必须先 read_skill】' + docs.join('、'));
  if (!isComicTrack(stageId, plan) && allowed.includes('read_skill') && EXPERIENCE_DEPARTMENTS.includes(step.dept)) {
    out.push(experienceSection(step.dept));
  }
  if (step.reads.length) {
    out.push('【必须先读取（文件名可能带作品名前缀；用 get_work_manifest 取已登记路径再 read_file）】' + step.reads.join('、'));
  }
  if (allowed.length) out.push('【本阶段只允许工具】' + allowed.join(', '));
  if (step.toolsDeny.length) out.push('【本阶段禁止】' + step.toolsDeny.join(', '));
  out.push(NO_SCOUTING);
  if (stageId === 'episode_plan' || stageId === 'comic_source_rewrite') out.push(NO_SOURCE_BRANCH);
  if (stageId === 'storyboard_bundle') out.push(BUNDLE_RULES);
  if (stageId === 'narration_assets') out.push(narrationAssetRules(allowed));
  if (stageId === 'narration_prompt_bundle') out.push(NARRATION_BUNDLE_RULES);
  if (stageId === 'script_adapt') out.push(scriptAdaptRules(plan));
  if (stageId === 'episode_plan') out.push(episodePlanRules(plan));
  if (step.writes.length) out.push('【必写】' + step.writes.join('、'));
  if (stageId === 'assets_review') out.push(ASSET_REVIEW_ORDER);
  if (stageId === 'comic_source_rewrite') out.push(comicRewriteRules(plan));
  if (comicStageAlias(stageId) === 'comic_page_prompts') out.push(COMIC_PAGE_RULES);
  if (stageId === 'storyboard_review') out.push(STORYBOARD_REVIEW_RULES);
  if (stageId === 'image_prompt_review') {
    out.push('【审核第一步】只使用当前员工的图片审核阶段规则，检查 gridPrompt 是否忠于上游分镜、资产和原文事实；不得套用其他员工的格式。');
  }
  if (stageId === 'video_prompt_review') {
    out.push('【审核第一步】只使用当前员工的视频审核阶段规则，检查 content 是否忠于上游分镜、资产、图片产物与原文事实；不得套用其他员工的格式。');
  }
  if (stageId === 'ecom_brief' || stageId === 'ecom_script') out.push(ECOM_BRIEF_RULES + '\n' + ecomBriefPiece(plan));
  if (stageId === 'ecom_assets' || stageId === 'ecom_storyboard') {
    out.push([ECOM_STORYBOARD_RULES, ecomStoryboardPiece(plan), ecomMultiProductPiece(plan), ECOM_STORYBOARD_CLOSING].filter(Boolean).join('\n'));
  }
  if (stageId === 'ecom_video_prompt') out.push([ECOM_VIDEO_RULES, ecomVideoPromptPiece(plan), ECOM_VIDEO_CLOSING].join('\n'));
  if ((step.advanceRequires ?? []).includes('review_gate')) out.push(REVIEW_GATE_RULE);
  out.push('【完成判据】' + step.exitCheck);
  out.push(NO_WAITING);
  if (stageId === 'comic_source_rewrite') out.push(rewriteKeepInstruction(obj(plan?.comic).rewriteKeepPercent));
  return out.join('\n');
}

function removeBlock(prompt: string): string {
  const start = prompt.indexOf(STAGE_BLOCK_START);
  const end = start >= 0 ? prompt.indexOf(STAGE_BLOCK_END, start + STAGE_BLOCK_START.length) : -1;
  if (start >= 0 && end >= 0) {
    const before = prompt.slice(0, start).replace(/\s+$/, '');
    const after = prompt.slice(end + STAGE_BLOCK_END.length).replace(/^\s+/, '');
    return [before, after].filter(Boolean).join('\n\n');
  }
  return prompt.replace(/\n*【流水线·当前阶段】[\s\S]*?\n【完成判据】[^\n]*/, '').replace(/\s+$/, '');
}

/** The system prompt with this stage's block; the previous block is removed first. */
export function withStageBlock(systemPrompt: string, stageId: PipelineStageId | null | undefined, plan: Plan, steps?: StepList | null): string {
  const base = removeBlock(systemPrompt ?? '');
  if (!stageId) return base;
  const block = stageConstraintBlock(stageId, plan, steps);
  if (!block) return base;
  return [base, STAGE_BLOCK_START + '\n' + block + '\n' + STAGE_BLOCK_END].filter(Boolean).join('\n\n');
}

export function taskListBlock(tasks: readonly TaskItem[] | null | undefined): string {
  if (!tasks || tasks.length === 0) return '';
  return ['', '', '【当前任务清单（软件自动勾进度，禁止 update_todos）】', ...tasks.map((t) => `- [${t.status}] ${t.id}：${t.content}`)].join('\n');
}

/** The one user message a stage starts with. */
export function stageEntryMessages(
  plan: Plan,
  digests: readonly StageDigestEntry[] | null | undefined,
  stageId: PipelineStageId,
  steps?: StepList | null,
  tasks?: readonly TaskItem[] | null,
): Array<{ role: 'user'; content: string }> {
  const s = plan ?? {};
  const mood = (str(s.artStyle) || '未指定') + '（仅氛围参考，画风词由出图阶段注入，不要写进正文字段）';
  const aspect = str(s.aspectRatio);
  const comic = isComicTrack(stageId, plan);
  let line: string;
  if (comic) line = `【立项规格（漫画专线，全程不变）】画幅 ${aspect} · 视觉氛围 ${mood}`;
  else if (stageId === 'episode_plan') {
    line = `【立项规格（小说转剧本阶段）】画幅 ${aspect} · 视觉氛围 ${mood} · 注意：单镜时长属于后续分镜生产参数，本阶段不得拿它估算小说转剧本集数`;
  } else line = `【立项规格（全程不变，严格继承）】画幅 ${aspect} · 单镜 ${s.shotDurationSec ?? ''}s · 视觉氛围 ${mood}`;
  if (s.sourceKind === 'narration') line += ' · 解说线（字幕=原文，全片旁白 VO；时间窗与旁白由字幕锁定，不切集、不转剧、不得重切）';
  if (!comic) {
    const ref = obj(s.videoPromptEmployeeRef);
    line +=
      str(ref.employeeId) && str(ref.skillPackageId)
        ? ` · 提示词员工 ${str(ref.skillPackageId)}/${str(ref.employeeId)}`
        : ' · 提示词员工（未选择：禁止按产线标准自行生成/写入分镜，必须先让用户到立项选择全套技能包）';
    line += ` · 审核分线≥${typeof s.reviewMinScore === 'number' ? s.reviewMinScore : 80}`;
  }
  if (str(s.genre)) line += ' · 题材 ' + str(s.genre);
  line += '；原文类型 ' + str(s.sourceKind);
  if (ownedAssetLine(steps) && stageId !== 'handoff_edit') {
    line += '\n【已有资产卡=用户导入/自建】已有卡禁止 write_assets 覆盖，空提示词保持空，只补空音色，库外名字才 append_new_assets。';
  }
  const digestLines: string[] = [];
  for (const d of digests ?? []) {
    digestLines.push('- ' + d.summary);
    if (d.artifacts && d.artifacts.length) digestLines.push('  产物：' + d.artifacts.join('、'));
  }
  const content =
    line +
    '\n\n【已完成阶段摘要】\n' +
    (digestLines.length ? digestLines.join('\n') : '（无前序阶段）') +
    taskListBlock(tasks) +
    '\n\n' +
    stageConstraintBlock(stageId, plan, steps);
  return [{ role: 'user', content }];
}

function directAudit(stageId: PipelineStageId, plan: Plan, steps?: StepList | null): string | undefined {
  const step = getStepDef(stageId, steps);
  if (!step || stepSkillDocs(stageId, plan ?? undefined, steps).length > 0) return undefined;
  return auditOnlyTool(step);
}

export function stageStartMessage(stageId: PipelineStageId, plan: Plan, steps?: StepList | null): string {
  const step = getStepDef(stageId, steps);
  if (!step) return '请开始当前阶段，只执行系统允许的工作并满足完成判据。';
  const audit = directAudit(stageId, plan, steps);
  if (audit) return `请基于以上规格与已完成阶段摘要开始本阶段：直接调用 ${audit} 完成确定性只读审计；无需读取创作文档，不修改项目，不写报告。`;
  const docs = stepSkillDocs(stageId, plan ?? undefined, steps);
  const readFirst = docs.length > 0 && allows(step, 'read_skill') ? '先 read_skill 读取本阶段文档，再' : '';
  return `请基于以上规格与已完成阶段摘要开始本阶段：${readFirst}使用白名单工具完成当前阶段并满足完成判据。`;
}

export function stageContinueMessage(stageId: PipelineStageId, plan: Plan, steps?: StepList | null): string {
  const step = getStepDef(stageId, steps);
  if (!step) return '请继续当前阶段，只执行系统允许的工作并满足完成判据。';
  const audit = directAudit(stageId, plan, steps);
  if (audit) return `请重新调用 ${audit} 完成当前阶段的确定性只读审计；无需读取创作文档，不修改项目，不生成任何报告。`;
  const check = allows(step, 'read_file') ? '先 read_file 核对已落盘的当前阶段产物，避免重复生成；再' : '';
  return `请继续当前阶段未完成的工作：${check}使用白名单工具补齐缺失内容并满足完成判据。`;
}

/** Whether a stage may call a tool: its allow-list when it has one, else anything not denied. */
function allows(step: Parameters<typeof stageAllowedTools>[0], tool: string): boolean {
  const allowed = stageAllowedTools(step);
  return allowed.length ? allowed.includes(tool) : !step.toolsDeny.includes(tool);
}

export function employeeRulesKey(stageId: PipelineStageId, plan: Plan): string {
  const ref = obj(plan?.videoPromptEmployeeRef);
  const options = obj(plan?.videoPromptEmployeeOptions);
  return JSON.stringify([str(stageId), str(ref.skillPackageId), str(ref.employeeId), str(options.platformId), str(plan?.artStyle)]);
}
