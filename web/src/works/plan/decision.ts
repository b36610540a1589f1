// The decision document ("立项决策书"): a plan rendered as Markdown, the
// brief every later stage inherits. Fixed lines are named constants.
import { STYLE_TEXT_STAGE_NOTE } from '@/media/styles/inject';
import { formatTimecode } from './subtitles';
import { productsOf } from '@/records/products';
import {
  AD_FRAMEWORKS,
  CASTING_POLICIES,
  CREATOR_TYPES,
  ECOM_PLATFORMS,
  LINE_LABELS,
  SOURCE_KIND_LABELS,
  TONES,
  defaultEcomSpec,
  frameworkOfCreatorType,
  isNarrationPlan,
  normalizePlatform,
  normalizeTone,
  rewriteKeepBand,
  type ProjectSpec,
} from '@/records/projectPlan';

export const DECISION_INTRO =
  '> 本文件由项目规划窗自动生成，是全流程的规格基准。各阶段（剧本 / 资产 / 分镜 / 视频提示词）须严格继承下列参数。';
export const SELLING_POINTS_TODO = '（未填，AI 先从产品资料提炼 3–5 个核心卖点，写进带货 Brief 后再进入脚本）';
export const SHOT_COUNT_RULE = '- 分镜数量原则：以上为估算，以产品资料与目标时长为准；不为凑时长硬加镜头，也不把两个产品塞进同一镜。';
export const ECOM_FLOW_LINES = [
  '1. 先写卖点 Brief 存入 outputs/06_广告部/01_Brief/，再写广告脚本存入 outputs/06_广告部/02_广告脚本/；随后用 write_assets 建产品与人物资产，用 write_shots 写分镜结构，最后用 update_shot 逐镜写入带货视频提示词 content。',
  '2. 若用户给了对标爆款视频，先拆解它的钩子、节奏与口播结构，再按上述五步复刻改写；不照搬原片文案与画面。',
];
export const NARRATION_VOICE_LINE = '- 旁白配音：全片一条旁白 VO 贯穿，画面服从字幕时间轴，不为画面改动配音与字幕。';
export const NARRATION_DUTY_LINE = '- 责任范围：该员工按字幕时间轴为整片逐镜写画面与视频提示词；每镜时间窗已锁定，不增删镜头、不挪动时间。';
export const STORY_DUTY_LINE = '- 责任范围：该员工负责规划分镜，并在资产定稿后逐镜写图片与视频提示词。';

// ---- the document ----

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');
const positive = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : fallback);

function employeeText(plan: ProjectSpec, given?: string): string {
  const ref = plan.videoPromptEmployeeRef;
  const name = text(given) || text(ref?.displayName);
  if (ref && (text(ref.skillPackageId) || text(ref.employeeId))) {
    const id = `${text(ref.skillPackageId)}/${text(ref.employeeId)}`;
    return name ? `${name}（${id}）` : id;
  }
  return name || '（未选择）';
}

function styleLine(plan: ProjectSpec): string {
  return `- 视觉氛围：${text(plan.artStyle) || '（未指定）'}${STYLE_TEXT_STAGE_NOTE}`;
}

function ecomLines(plan: ProjectSpec, employee: string): string[] {
  const e = { ...defaultEcomSpec(), ...(plan.ecom ?? {}) };
  const products = productsOf(e);
  const out: string[] = [];
  if (products.length > 1) {
    out.push('- 产品清单：', ...products.map((p) => `  - ${p.id} ${p.name}`));
    out.push('- 资料目录：outputs/02_编辑部/00_原文/产品/');
    out.push('- 产品清单文件：outputs/02_编辑部/00_原文/ 下的产品清单.md');
    out.push(`- 广告条数：${products.length}（每个产品一条广告；15/30 秒一镜时每个产品只出 1 镜）`);
  } else {
    out.push(`- 产品名：${products[0]?.name || text(e.productName) || '（待补充）'}`);
  }
  const points = (Array.isArray(e.sellingPoints) ? e.sellingPoints : []).map(text).filter((p) => p);
  out.push(`- 核心卖点：${points.length ? points.join('、') : SELLING_POINTS_TODO}`);
  out.push(`- 目标人群：${text(e.audience) || '（未填，AI 从产品资料推断并写进带货 Brief）'}`);
  out.push(`- 价格锚点 / 促销：${text(e.pricePoint) || '（未填，CTA 不编造价格数字）'}`);
  const platform = ECOM_PLATFORMS[normalizePlatform(e.platform)]!;
  out.push(`- 目标平台：${platform.label}`);
  out.push(`- CTA 入口：${text(e.callToAction) || platform.cta}（只用该平台真实入口名，不编造热度或算法）`);
  out.push(`- 呈现形态：${CREATOR_TYPES[text(e.creatorType)] ?? text(e.creatorType)}`);
  out.push(`- 口播顺序：随呈现形态内置（${AD_FRAMEWORKS[frameworkOfCreatorType(e.creatorType)]}）`);
  out.push(`- 视频调性：${TONES[normalizeTone(e.tone)]}`);
  const length = positive(e.videoLenSec, 30);
  const shot = positive(plan.shotDurationSec, 10);
  out.push(`- 目标时长：${length} 秒`);
  out.push(`- 每镜生成时长：${shot} 秒`);
  const perProduct = Math.max(1, Math.ceil(length / shot));
  out.push(
    `- 预计分镜数量：约 ${Math.max(1, products.length) * perProduct} 镜（每个产品 ceil(目标时长 ÷ 每镜生成时长)；15 秒一镜只出 1 镜）`,
  );
  out.push(SHOT_COUNT_RULE);
  out.push(`- 视频提示词技能包：${employee}`);
  out.push('- 责任范围：分镜结构由电商技能包负责；带货视频提示词 content 按该员工格式写，并叠加产品锁、品牌锁与 CTA。');
  out.push('- 说明：实际视频模型仍在生成区选择，不由立项书绑定。');
  const platformId = text(plan.videoPromptEmployeeOptions?.platformId);
  if (platformId) out.push(`- 提示词执行平台：${platformId}`);
  out.push('', '### 带货制作流程（严格按 skill 执行）', ...ECOM_FLOW_LINES);
  return out;
}

function storyLines(plan: ProjectSpec, employee: string): string[] {
  const out: string[] = [];
  const d = positive(plan.shotDurationSec, 10);
  const review = `- 审核分线：≥ ${positive(plan.reviewMinScore, 80)} 分（自动模式下自评分低于此分须回炉重写，≤2 次）`;
  const narration = isNarrationPlan(plan);
  if (narration) {
    const n = plan.narration ?? {};
    out.push(`- 单镜时长：${d} 秒（软件按字幕时间轴切固定槽装箱：每镜严格 ${d} 秒，不切集、不转剧）`);
    const subtitle = text(n.sourceFileName);
    out.push(`- 字幕文件：${subtitle ? `\`${subtitle}\`（${text(n.sourceFormat).toUpperCase()}，${text(n.cueCount) || 0} 条字幕）` : '（未入库）'}`);
    const audio = text(n.audioFileName);
    const seconds = (positive(n.audioDurationMs, 0) / 1000).toFixed(2);
    out.push(`- 配音音频：${audio ? `\`${audio}\`（${seconds} 秒，导出时原速铺轨）` : '（未导入；草稿只有字幕轨与画面）'}`);
    const end = typeof n.timelineEndMs === 'number' && n.timelineEndMs > 0 ? formatTimecode(n.timelineEndMs, ':') : '（未解析）';
    out.push(`- 整片目标时长：${end}`);
    out.push(NARRATION_VOICE_LINE, styleLine(plan), review);
  } else {
    out.push(`- 单镜时长：${d} 秒`, styleLine(plan), review);
  }
  out.push(`- 全套技能包：${employee}`);
  out.push(narration ? NARRATION_DUTY_LINE : STORY_DUTY_LINE);
  out.push('- 说明：实际图片、视频模型仍在生成区选择，不由立项书绑定。');
  const platformId = text(plan.videoPromptEmployeeOptions?.platformId);
  if (platformId) out.push(`- 提示词执行平台：${platformId}`);
  if (text(plan.gridType)) out.push(`- 分镜类型：${text(plan.gridType)}`);
  return out;
}

export function renderDecisionDocument(
  title: string,
  plan: ProjectSpec,
  options: { videoPromptEmployeeName?: string; now?: number } = {},
): string {
  const line = plan.productType ?? 'palvo';
  const labels = LINE_LABELS[line] ?? LINE_LABELS.palvo;
  const employee = employeeText(plan, options.videoPromptEmployeeName);
  const comic = line === 'comic';
  const ecom = line === 'ecom';
  const out = [`# ${title} · 立项决策书`, '', DECISION_INTRO, '', '## 一、系列规格（全程不变）', `- 产线类型：${labels.long}`];
  if (line === 'palvo' || line === 'drama') out.push(`- 原文类型：${SOURCE_KIND_LABELS[plan.sourceKind ?? 'novel'] ?? SOURCE_KIND_LABELS.novel}`);
  out.push(`- 画面比例：${text(plan.aspectRatio)}`);

  if (comic) {
    const c = plan.comic ?? {};
    const band = rewriteKeepBand(c.rewriteKeepPercent);
    out.push(
      styleLine(plan),
      '- 气泡语言：中文（气泡直出，出错即重画、禁止代码贴字）',
      `- 角色改名：${c.renameCharacters ? '是（改文正文直接换成新名，不写对照表）' : '否（沿用原文人名）'}`,
      `- 保留原文：${band.percent}%（允许 ${band.low}%–${band.high}%）`,
      `- 页面提示词员工：${employee}`,
    );
  } else if (ecom) {
    out.push(...ecomLines(plan, employee));
  } else {
    out.push(...storyLines(plan, employee));
  }

  if (!ecom) {
    if (text(plan.genre)) out.push(`- 题材：${text(plan.genre)}`);
    if (text(plan.targetPlatform)) out.push(`- 目标平台：${text(plan.targetPlatform)}`);
    const loc = plan.localization ?? {};
    const markets = (Array.isArray(loc.targetMarkets) ? loc.targetMarkets : []).map(text).filter((m) => m);
    out.push(`- 故事地域：${text(loc.storyRegion) || '（按原文事实）'}`);
    out.push(`- 目标市场：${markets.length ? markets.join('、') : '（未指定）'}`);
    out.push(`- 选角策略：${CASTING_POLICIES[text(loc.castingPolicy)] ?? CASTING_POLICIES['story-faithful']}`);
    if (!isNarrationPlan(plan)) {
      const countPlan = plan.narrativePlan ?? {};
      const fixed = countPlan.mode === 'fixed';
      out.push(`- 数量模式：${fixed ? '固定' : '自动推算'}`);
      if (fixed && Number.isInteger(countPlan.targetCount) && (countPlan.targetCount as number) >= 1) {
        out.push(`- 计划总${comic ? '话' : '集'}数：${countPlan.targetCount}`);
      }
    }
    if (text(plan.notes)) out.push('', '## 二、备注', text(plan.notes));
  }

  const locked = typeof plan.lockedAt === 'number' && plan.lockedAt > 0 ? plan.lockedAt : (options.now ?? Date.now());
  out.push('', `_锁定时间：${new Date(locked).toLocaleString('zh-CN')}_`, '');
  return out.join('\n');
}
