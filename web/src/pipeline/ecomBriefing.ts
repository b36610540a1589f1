// The e-commerce pieces the stage briefings append: the presentation-form
// lock, the platform line and the rules of thin material and shootable
// scripts, per stage; and the multi-product loop.
import { PRESENTATION_FORM_DOCS } from './stepSelection';
import { productsOf } from '@/records/products';
import { ECOM_PLATFORMS, TONES } from '@/records/projectPlan';

type Plan = Record<string, unknown> | null | undefined;
type Form = 'lifestyle' | 'talking_head' | 'unboxing' | 'faceless' | 'product_show';

const FORM_RULES: Record<Form, { brief: string; storyboard: string; video: string }> = {
  lifestyle: {
    brief:
      '生活蒙太奇：过自己的一天，不对镜头说话。镜内可跳切换场景（写进镜内时间轴）；产品在生活中间被顺手用到，禁止「先这样再那样再出门」工序旁白，禁止参数表旁白。15 秒一镜只出 1 镜。',
    storyboard: '生活蒙太奇场景写入 description 的镜内时间轴，并写进这一条 content，15 秒一镜只写 1 条。',
    video: '生活蒙太奇把该镜镜内时间轴写进这一条 content，禁止拆成新分镜。',
  },
  talking_head: {
    brief: '真人口播：必须看镜头、手里有产品，口播是直播带货主播话术不是说明书。',
    storyboard: '真人口播必须看镜头、手里有产品，口播是直播带货主播话术不是说明书。',
    video: '真人口播按直播带货必须看镜头。',
  },
  unboxing: {
    brief: '开箱测评：动作链强制未拆封→打开→取出→检查→试用。口播只写当场反应。禁止开场已拆好。',
    storyboard: '开箱按未拆封→打开→取出→检查→试用动作链。口播只写当场反应。禁止开场已拆好。',
    video: '开箱未拆封起手。',
  },
  faceless: {
    brief: '无人出镜：旁白短句，产品参数用静帧画面，禁止出可辨认人脸。',
    storyboard: '无人出镜参数写成静帧、不绑角色、禁止人脸。',
    video: '无人出镜产品参数用静帧，禁止人脸。',
  },
  product_show: {
    brief: '产品展示：产品当主角，口播极少，参数靠包装可读。禁止写成人对镜头讲功能。',
    storyboard: '产品展示产品当主角，口播极少，参数靠包装可读。禁止写成人对镜头讲功能。',
    video: '产品展示产品当主角。',
  },
};

function ecomOf(plan: Plan): Record<string, unknown> {
  const e = plan?.ecom;
  return e && typeof e === 'object' && !Array.isArray(e) ? (e as Record<string, unknown>) : {};
}

function formOf(plan: Plan): Form {
  const f = ecomOf(plan).creatorType;
  return typeof f === 'string' && Object.hasOwn(FORM_RULES, f) ? (f as Form) : 'product_show';
}

function toneLabel(plan: Plan): string {
  const t = ecomOf(plan).tone;
  return t === 'premium' || t === '精致广告' || t === '精致大片' ? TONES.premium : TONES.natural;
}

export function presentationFormLock(form: string, rule: string): string {
  const doc = PRESENTATION_FORM_DOCS[form] ?? PRESENTATION_FORM_DOCS.product_show;
  return `【呈现形态锁】只 read_skill ${doc}。禁止读取呈现形态/下其他文档。${rule}`;
}

export function ecomPlatformLine(plan: Plan): string {
  const p = ecomOf(plan).platform;
  const platform = (typeof p === 'string' && ECOM_PLATFORMS[p]) || ECOM_PLATFORMS.douyin!;
  return `【投放平台】${platform.label}。CTA 只用「${platform.cta}」这类该平台真实入口名。禁止编造平台热度、算法或完播定律，不按平台名改选员工或呈现形态。`;
}

export const THIN_MATERIAL_RULE =
  '【薄资料】只有品名和功能时：从已陈述功能推可拍场面（谁、在哪、做哪一件日常事时用到它）。禁止编造成分、功效数字、销量、排名、证言。价格/促销没填就不写数字 CTA。';
export const SHOOTABLE_SCRIPT_RULE =
  '【可拍脚本】先写脚本头（可拍主意、一个角度、贯穿物）再填逐秒表。口播用顾客原话，3 秒内进场，第一帧已经在用。禁止说明书腔、把卖点拆成逐行清单、空镜注水。';

export function ecomBriefPiece(plan: Plan): string {
  const form = formOf(plan);
  return [
    presentationFormLock(form, FORM_RULES[form].brief),
    THIN_MATERIAL_RULE,
    SHOOTABLE_SCRIPT_RULE,
    ecomPlatformLine(plan),
    '口播顺序随呈现形态内置，不要另套 AIDA/PAS/FAB 格子。',
    `视频调性：${toneLabel(plan)}。生活实拍用自然光、机位稳或轻呼吸；精致广告用干净布光、稳定机位。`,
  ].join('');
}

export function ecomStoryboardPiece(plan: Plan): string {
  const form = formOf(plan);
  return [presentationFormLock(form, FORM_RULES[form].storyboard), '镜数按立项每镜生成时长装箱。', ecomPlatformLine(plan)].join('');
}

export function ecomVideoPromptPiece(plan: Plan): string {
  const form = formOf(plan);
  return [
    presentationFormLock(form, FORM_RULES[form].video),
    `视频调性写进镜头逻辑：${toneLabel(plan)}。生活实拍=自然光、不要电影摇臂；精致广告=干净布光、稳定机位。`,
    ecomPlatformLine(plan),
  ].join('');
}

const DRAFT_EXAMPLE = JSON.stringify({
  productId: 'p1',
  productName: '品名',
  assets: [{ type: 'prop', name: '品名', role: '主推商品', imagePrompt: '外观' }],
  shot: { duration: '15秒', scriptContent: '口播/动作', description: '画面任务', content: '员工格式视频提示词', refIds: ['品名'] },
});

export function ecomMultiProductPiece(plan: Plan): string {
  const products = productsOf(ecomOf(plan));
  if (products.length < 2) return '';
  const n = products.length;
  return [
    `【多产品并行】立项有 ${n} 条广告（${products.map((p) => `${p.id} ${p.name}`).join('、')}）。`,
    `用 spawn_agent 开 ${n} 个只读子代理，一个产品一个（name=productId，access 默认 read，禁止 write）；每个子代理只读自己产品的脚本和员工格式，只交回一份 JSON 草稿，形如：${DRAFT_EXAMPLE}。`,
    '主代理循环：wait_agent 每次只等一份完成的草稿（看状态和草稿路径，不看正文），read_file 读它，只审对成片和广告有影响的问题；',
    '合格的草稿立刻 commit_ecom_draft 提交（不要改写它的 content）；局部有问题的用 followup_task 退回，只列出问题；整份不能用的用 followup_task 要求换一个新主意整份重写；',
    '然后再 wait_agent 等下一份。草稿逐份提交，不要等全部审完再一起提交。',
  ].join('');
}
