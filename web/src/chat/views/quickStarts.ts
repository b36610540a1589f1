// Quick-start cards of an empty production conversation, one set per product
// line. An automatic card asks its confirmation before it runs.
export interface QuickStart {
  title: string;
  description: string;
  text: string;
  auto?: boolean;
  confirmation?: string;
}

const PALVO: QuickStart[] = [
  { title: '立项策划', description: '梳理题材、受众与卖点，定下画幅和节奏', text: '帮我为这部漫剧做立项策划：题材定位、目标受众、核心看点和整体节奏。' },
  { title: '剧本创作', description: '按分集写出有冲突、有钩子的剧本', text: '根据立项和原文，写出第一集的剧本，注意开场钩子和结尾悬念。' },
  { title: '资产 + 分镜', description: '提取角色场景道具，拆成可拍的分镜', text: '从剧本中提取角色、场景和道具资产，并拆分第一集的分镜。' },
  { title: '图片提示词', description: '为每个分镜写出出图提示词', text: '为第一集的全部分镜写出图片提示词，保持角色形象一致。' },
  { title: '视频提示词', description: '为每个分镜写出运镜与动作描述', text: '为第一集的全部分镜写出视频提示词，写清运镜、动作和情绪。' },
  {
    title: '一键全自动',
    description: '从分集到提示词一路跑完，结束后可逐条改稿',
    text: '请按流水线自动完成全部分集的文本提示词。',
    auto: true,
    confirmation: '「一键全自动」将自动生成所有分集的文本提示词，完成后进入改稿模式。确认开始？',
  },
];

const NARRATION: QuickStart[] = [
  { title: '字幕与镜头', description: '按字幕时间轴切出镜头时间窗', text: '读取字幕，按时间轴为解说切出镜头，并说明每个镜头的时间窗。' },
  { title: '解说资产', description: '从解说文本中整理人物与场景', text: '从解说文本中提取人物、场景和道具资产。' },
  { title: '解说提示词', description: '为每个镜头写出画面提示词', text: '为全部解说镜头写出画面提示词，贴合旁白内容。' },
  {
    title: '一键完成',
    description: '自动提取资产并分批写好全部镜头提示词',
    text: '请按流水线自动完成解说资产与全部镜头提示词。',
    auto: true,
    confirmation: '「一键完成」将自动提取解说资产，并按每批 ≤20 镜写入全部镜头提示词，完成后进入改稿模式。确认开始？',
  },
];

const COMIC: QuickStart[] = [
  { title: '立项策划', description: '定下条漫的题材、画风与篇幅', text: '帮我为这部条漫做立项策划：题材、画风、篇幅和阅读节奏。' },
  { title: '改文 + 画面提示词', description: '把原文改成分段脚本并配好画面', text: '把原文改写成条漫分段脚本，并为每段写出画面提示词。' },
  { title: '改稿出图', description: '逐段检查画面并生成图片', text: '检查已写好的画面提示词，改好后逐段出图。' },
  {
    title: '一键全自动',
    description: '改文、资产、画面提示词一次跑完，出图前停下等你批准',
    text: '请按流水线自动完成改文分段、资产提取和画面提示词。',
    auto: true,
    confirmation: '「一键全自动」将自动完成改文分段、资产提取和画面提示词，随后停在受护栏保护的出图阶段（默认需在面板显式批准）。确认开始？',
  },
];

const ECOM: QuickStart[] = [
  { title: '卖点立项', description: '提炼产品卖点与目标人群', text: '帮我提炼这款产品的核心卖点、目标人群和投放平台建议。' },
  { title: '带货脚本', description: '写出有钩子、有转化的口播脚本', text: '写一条 30 秒的带货口播脚本：开头钩子、卖点展开和行动号召。' },
  { title: '口播分镜 + 提示词', description: '把脚本拆成商品分镜并写好提示词', text: '把带货脚本拆成商品分镜，并为每镜写出视频提示词。' },
  {
    title: '一键全自动',
    description: '脚本到提示词一路跑完，结束后可逐条改稿',
    text: '请按流水线自动完成带货脚本与全部文本提示词。',
    auto: true,
    confirmation: '「一键全自动」将自动生成所有文本提示词，完成后进入改稿模式。确认开始？',
  },
];

/** The cards for a product line ("narration" is the narration source of a comic drama). */
export function quickStartsFor(line: string): QuickStart[] {
  if (line === 'comic') return COMIC;
  if (line === 'ecom') return ECOM;
  if (line === 'narration') return NARRATION;
  return PALVO;
}
