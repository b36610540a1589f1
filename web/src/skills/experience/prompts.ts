// The texts the distillation sends to the model: each department's scope
// (what may be distilled, what must be dropped) and the prompts of the
// normal, compression and digest passes with their user-message frames.
import type { DepartmentId } from './departments';

export interface DepartmentScope {
  only: string;
  drop: string;
}

export const DEPARTMENT_SCOPES: Readonly<Record<DepartmentId, DepartmentScope>> = Object.freeze({
  plan: {
    only:
      '立项层面的决策——题材与受众定位、集数与单集时长、画幅比例、所用模型、锁定为规格的视觉基调；选题情报与爆款规律；流量与完播预估；审核风险预判；商业目标与变现路径',
    drop:
      '具体剧情写作、分镜拆解、视频提示词与文案措辞（这些属于其他部门的活）；策划部只回答“做什么选题、定什么规格”，不回答“怎么写、怎么拍”',
  },
  edit: {
    only:
      '叙事与写作手艺——故事结构与节拍、人物弧光、冲突逐级升级、钩子与反转的埋设与回收、台词潜台词、用动作代替解释、情绪递进',
    drop: '规格决策、视觉落地、视频提示词参数、分发与数据复盘',
  },
  review: {
    only:
      '审核判据——评分维度、去 AI 腔红线、合规红线、结构 / 逻辑 / 节奏检查清单及扣分口径、打回标准；每条都写成可逐项核对的审核项，而不是创作教程',
    drop: '创作技巧本身（怎么写、怎么拍的方法）',
  },
  visual: {
    only:
      '视觉落地——分镜拆解、可直接用于即梦、Grok 等视频模型的提示词配方（16 段骨架 / 摄影机 5 参数 / 景别运镜 / 光影色彩）、资产卡与一致性、宫格图；条目须能直接写进分镜脚本或提示词',
    drop:
      '纯剧情写作、立项决策与旁白文案；没有具体画面、镜头或参数维度的视觉条目一律视为未蒸馏，不得保留',
  },
  logistics: {
    only:
      '工具与流程——标题、拆书与骨架工具、批量与并行调度、分发与数据复盘、归档规范，以及各部门共用的技术规则',
    drop: '内容创作手艺与视觉落地',
  },
  ad: {
    only:
      '商业广告与 TVC——产品卖点与创意 Brief、广告脚本框架（AIDA / PAS / BAB）、前 3 秒钩子、广告分镜、行动号召与品牌锁定、广告法红线',
    drop: '非商业的剧情写作与纯立项决策',
  },
});

export const LIMIT_TEXT = '8KB';

function boundaries(deptName: string, scope: DepartmentScope): string {
  return [
    `【「${deptName}」职责边界·硬约束】`,
    `- 只提炼：${scope.only}。`,
    `- 坚决丢弃：${scope.drop}。`,
    `- 跨部门自检：逐条问一句“这条换成任何一个部门都成立吗？”——成立的，要么改写成「${deptName}」自己的视角和做法，要么删除。`,
  ].join('\n');
}

const DEDUP = [
  '【去重·硬约束】',
  '1. 按语义去重，不按字面：说法不同、意思相同的条目视为重复，只留一条。',
  '2. 逐条对照【现有经验库】：同义的内容去补强原条目而不是新增；两条相互冲突时保留更好、更具体的那条。',
  '3. 输出中任意两条经验的含义不得重叠。',
].join('\n');

function tail(deptName: string, scope: DepartmentScope, method: string): string {
  const parts = [boundaries(deptName, scope), DEDUP];
  if (method.trim()) parts.push('【经验蒸馏方法论·务必遵循】\n' + method.trim());
  return parts.join('\n\n');
}

/** The system prompt of a distillation pass (the map, reduce and final merge calls). */
export function distillSystemPrompt(deptName: string, scope: DepartmentScope, method: string): string {
  const head = [
    `你是「${deptName}」的方法论提炼器。`,
    `请从【新养料】中只提取属于「${deptName}」、可以复用的模式、技巧与方案，与【现有经验库】融合去重，产出下一版完整的经验库。`,
    '每条经验以“## 经验：<短标题>”开头，下面写要点；全文控制在约 ' + LIMIT_TEXT + ' 以内。',
    '只输出 Markdown 经验条目：不要寒暄、不要代码围栏、不要任何解释。',
  ].join('\n');
  return head + '\n\n' + tail(deptName, scope, method);
}

/** The system prompt that shrinks a library that is over the size limit. */
export function compressSystemPrompt(deptName: string, scope: DepartmentScope, method: string): string {
  const head = [
    `你是「${deptName}」的方法论压缩器。`,
    `下面这份经验库已超出长度上限。请合并同类、删去冗余，把它压缩到 ${LIMIT_TEXT} 以内，关键方法一条都不能丢。`,
    '保留“## 经验：<短标题>”的条目格式；只输出 Markdown 经验条目，不要寒暄、代码围栏或解释。',
  ].join('\n');
  return head + '\n\n' + tail(deptName, scope, method);
}

/** The system prompt of a digest: a long feed shrunk for every department. */
export const DIGEST_SYSTEM_PROMPT = [
  '你是素材摘要器。请把下面的素材压缩成一份紧凑、可复用的要点清单，供各个部门共用：',
  '方法、模式、技巧、情节装置、人物关系、冲突与反转设计、关键场景。',
  '保留关键细节，删掉大段叙述；不站在任何单一部门的视角取舍。',
  '只输出 Markdown 要点：不要寒暄、不要代码围栏、不要解释。',
].join('\n');

/** The user message of a distillation pass; `library` undefined means the pass sees no library. */
export function distillUserMessage(excerpt: string, library: string | undefined, chunk: string): string {
  const blocks: string[] = [];
  if (excerpt) blocks.push('【本部门职责定调（节选）】\n' + excerpt);
  blocks.push('【现有经验库】\n' + (library ? library : '（暂无）'));
  blocks.push('【新养料】\n' + (chunk ? chunk : '（无）'));
  return blocks.join('\n\n');
}

export function compressUserMessage(candidate: string): string {
  return `【现有经验库（请压缩到 ${LIMIT_TEXT} 内）】\n` + candidate;
}
