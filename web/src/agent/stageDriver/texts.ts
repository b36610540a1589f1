// The fixed texts the pipeline driver shows or sends: the line rules of a
// workspace message, the employee-stage headings and hard rules, and the
// toasts and messages of the controls, retries and failures.
import type { LineKey } from '@/agent/lines';

export const LINE_RULES: Readonly<Record<LineKey, string>> = {
  palvo:
    '当前对话框属于「漫剧产线」。只使用漫剧专业术语：立项、剧本、资产、分镜、视频提示词、出图、出片、剪映导出。严禁再让用户在漫剧 / 漫画 / 电商之间选择；如需确认，只问漫剧内部参数。',
  comic:
    '当前对话框属于「漫画产线」。只用推文术语：改文、资产提取、段、画面提示词、出图。不要分话、不要分页脚本、不要审核、不要视频提示词。不调用 write_voice_profiles。严禁再让用户在漫剧 / 漫画 / 电商之间选择。',
  ecom:
    '当前对话框属于「电商产线」。只使用电商专业术语：产品、卖点 Brief、Hook、口播、CTA、带货脚本、商品分镜、合规、投放平台。严禁再让用户在漫剧 / 漫画 / 电商之间选择；如需确认，只问电商内部参数。',
};

// ---- starting and advancing ----
export const WORK_SWITCHED_TEXT = '目标项目已切换或失效，流水线未启动。';
export const NARRATION_NOT_READY_TEXT =
  '解说时间轴未就绪：字幕与镜头时间窗缺失或断裂。请回立项书重新接入 .srt / .vtt 字幕后再继续。';
export const STAGE_START_FAILED_LABEL = '流水线阶段启动失败';
export const PIPELINE_DONE_TOAST = '流水线完成，已转入改稿模式（可继续对话修改）';
export const EDIT_MODE_TOAST = '流水线已进入改稿模式';
export const OWNED_ASSETS_TOAST = '先导入或新增资产';
export const toolsLostToast = (names: string[]): string => '阶段已切换：' + names.join('、') + ' 在本阶段不再可用';
export const toolsLostNote = (names: string[]): string =>
  '\n\n【⚠ 阶段切换·工具变更】以下工具在上一阶段可用、本阶段已禁用：' +
  names.join('、') +
  '。若仍有未完成的批量操作（如多集分镜），请改用本阶段允许的工具继续。';
export const missingPrerequisiteText = (missing: string[], counted: string[]): string =>
  '本阶段需先调用 ' + missing.join('、') + ' 才能推进（已完成 ' + counted.join('/') + '，缺前置）。';

// ---- employee stages ----
export const EMPLOYEE_SKIP_LIMIT = 3;
export const EMPLOYEE_SKIP_LIMIT_TEXT = '员工阶段连续自动跳过超过安全上限';
export const NO_EMPLOYEE_TEXT = '当前项目未选择视频提示词员工，请先在立项书中重新选择';
export const ECOM_VIDEO_NO_WORK_TEXT = '电商视频提示词阶段缺少当前项目';
export const BUNDLE_NO_WORK_TEXT = '整份产出阶段缺少当前项目';
export const BUNDLE_STAGES: readonly string[] = ['storyboard_bundle', 'ecom_storyboard', 'ecom_video_prompt', 'narration_prompt_bundle'];
export const HEADING_ECOM =
  '【员工视频提示词格式】【电商覆盖 · 高于下方员工模板】广告部按脚本切镜；下方模板只提供每镜 content 的正文格式。模板中「自己把剧本切成分镜」「没有别人替你规划」「整份产出」全部作废。';
export const HEADING_NARRATION =
  '【解说线 · 员工整份提示词格式】镜头与时间窗已由软件按字幕时间轴锁定；下方模板只提供每镜 gridPrompt / content 的正文格式。模板中「自己切分镜」「整份产出本集」等与本线冲突的段落一律作废。';
export const HEADING_BUNDLE = '【整份产出模板 · 一次产出本集全部分镜】';
export const HARD_RULES: Readonly<Record<string, string>> = {
  ecom_storyboard:
    '【硬规则】本阶段一次写完：write_shots 同时写入分镜结构（scriptContent / description / duration / refIds / productId）和每镜 content。多产品时 wait_agent 每完成一条立刻审脚本和视频提示词，合格则 commit_ecom_draft 解析进生成区，再审下一份；不要等全部审完再写入，不要自己重写 content。局部问题大：followup_task 只列问题点。整份剧情不可拍或不合格：followup_task 要求整份重写并换创意。禁止只落盘分镜结构。content 格式服从员工模板骨架，再叠加产品锁、品牌锁、口播事实和 CTA。禁止写 gridPrompt，禁止按模板增删与脚本无关的镜头。模板里若写「分镜已锁定」，只表示 content 格式，不表示可以先写结构再等下一阶段。',
  ecom_video_prompt:
    '【硬规则】只用 update_shot 写已有镜头的 content。禁止切镜，禁止 write_shots / write_shots_bulk，禁止改 scriptContent / description / duration / refIds，禁止写 gridPrompt，禁止增删镜头。格式服从员工模板的 content 骨架，再叠加产品锁、品牌锁、口播事实和 CTA。',
  narration_prompt_bundle:
    '【硬规则】镜头、时间窗、cueIds、旁白文本与顺序已由软件锁定：禁止重切、增删镜头、改时间窗/旁白/顺序。按员工 delivery 写 gridPrompt / content（image-video 两个都写、video-only 只写 content），只能调用 write_narration_shots 的**整份文本模式**（raw）分批写入：每批 ≤20 镜，按员工模板分隔符排版（<<分镜开始>> … <<换镜>> … <<分镜结束>>），软件按镜头顺序落库、不需要 shotId、不用拼 JSON；回执会给「下一批起始镜号」，写完一批立刻继续下一批，不要重写已写镜、不要中途审计；全部写完后再 audit_asset_refs。禁止 write_shots / write_shots_bulk / update_shot / write_assets。每镜时长与节奏服从该镜时间窗，不写模型无法保证的总时长宣言。',
};
export const STAGE_RULES_HEADING = '【当前员工阶段规则】';
export const STAGE_RULES_REPEATED = '【当前员工阶段规则】已在上文完整给出，请回读并严格遵循，不要重复请求规则。';
export const bundleOnlyText = (employeeId: string): string =>
  '员工「' +
  employeeId +
  '」只注册了整份模板（bundle_template），不支持旧多阶段（stages）路径。请确认立项时选择了「整份视觉产出」流水线（storyboard_bundle 阶段），而非旧的分阶段图片/视频提示词流水线。';
export const skipNoNextText = (stage: string): string => '员工跳过阶段后无法确定下一阶段：' + stage;
export const skipMissingNextText = (stage: string): string => '员工跳过阶段后缺少下一阶段：' + stage;
export const SKIP_VIDEO_ONLY_SUMMARY = '当前员工仅交付视频提示词，已自动跳过图片阶段';
export const SKIP_IMAGE_ONLY_SUMMARY = '当前员工仅交付图片提示词，已自动跳过视频阶段';

// ---- errors and retries ----
export const RETRY_LIMIT = 10;
export const editRetryNotice = (label: string, seconds: number, count: number): string =>
  label + '，' + seconds + ' 秒后自动重试本段（' + count + '/' + RETRY_LIMIT + '）…';
export const stageRetryNotice = (label: string, seconds: number, count: number): string =>
  label + '，' + seconds + ' 秒后自动重试本阶段（' + count + '/' + RETRY_LIMIT + '）…';
export const retriesExhaustedText = (label: string, human: string): string =>
  label + '连续 ' + RETRY_LIMIT + ' 次重试未恢复，流水线已停在当前阶段（产物不丢）：' + human + '\n网络恢复后点「重试」继续。';
export const configPausedText = (human: string): string =>
  '流水线已暂停：' + human + '\n请到「设置 → API」检查渠道 / 模型 / Key 后，重新发起本阶段。';
export const fatalText = (human: string): string => '流水线失败（已停在当前阶段，产物不丢）：' + human + '\n可重述需求后重试。';
export const stageFailureText = (label: string, human: string): string => label + '（已停在当前阶段，已完成产物不丢）：' + human;
export const UNBLOCK_LABEL = '流水线自动疏通未完成';
export const UNBLOCK_FAILED_TEXT = '连续自动疏通 2 次后仍未完成，请检查最后一条工具返回的具体原因。';
export const NARRATION_LABEL = '解说全自动未完成';
export const narrationContinueNotice = (n: number): string => '本阶段尚未完成，正在自动补齐产物与校验（' + n + '/2）…';
export const narrationFailedText = (stage: string): string =>
  '自动补跑 2 次后仍未满足阶段完成条件。' +
  (stage === 'narration_assets'
    ? '请检查资产卡是否完整，以及最后一次资产写入结果。'
    : '请检查全部镜头是否按员工格式写齐，以及 audit_asset_refs 的校验结果。') +
  '修正后点「重试」继续。';

// ---- user controls ----
export const NO_MODEL_TOAST = '未配置可用文本模型，流水线保持暂停';
export const NO_RETRY_STAGE_TOAST = '缺少失败前阶段，无法自动重试';
export const NO_NEXT_STAGE_TOAST = '当前阶段没有可用的下一阶段';
export const SKIP_SUMMARY = '本阶段由用户明确跳过';
export const CONFIRM_SUMMARY = '本阶段由用户人工确认通过';
export const ADVANCED_NO_MODEL_TOAST = '已推进阶段；配置文本模型后可继续执行';

// ---- comic one-click generation ----
export const EXECUTOR_RUNNING_TOAST = '一键出图已在进行中，无需重复触发';
export const EXECUTOR_NO_WORK_TOAST = '当前会话未绑定项目，无法批量出图；请打开对应作品后重试';
export const GENERATE_NO_WORK_TEXT = '当前会话已不再绑定项目，无法出图';
export const ASSET_GONE_TEXT = '资产不存在（可能已被删除）';
export const PAGE_GONE_TEXT = '页面不存在（可能已被删除）';
export const generationNoNextText = (stage: string): string => '生成阶段缺少下一阶段编排：' + stage;
export const NOTHING_SKIPPED_TOAST = '没有待补的出图项';
export const BUSY_SKIPPED_TOAST = '流水线正忙，稍后再补齐待补项';

// ---- e-commerce product images ----
export const VISION_QUESTION = '当前模型不支持识图，请换模型或跳过此步骤。';
export const VISION_OPTIONS: readonly string[] = ['换模型', '跳过此步骤'];
export const VISION_SWITCH_TEXT = '请在右下角切换支持识图的文本模型，然后点「继续」。';
