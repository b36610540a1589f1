// What the comic line refuses: videos and Jianying drafts, text imports of
// pages, and batches that would make videos. The agent's tool gate asks by
// tool name; the video operation answers its own text.

export const COMIC_NO_VIDEO_TEXT = '漫画产线不生成视频：漫画只产出静态页面画面';

const TOOL_REFUSALS: Record<string, string> = {
  export_jianying:
    '漫画产线不导出剪映草稿：本项目是漫画（webtoon），只产出静态页面、没有视频轨可编。页面图在出图时已落盘到 assets/第N话/分页画面/（按话内页号命名），无需再由你导出；你可以用 list_shots 查看每页的出图状态、确认还有哪些页没出图，缺页用 gen_shot_grid 或 batch_generate(scope=missing_grids) 补。把成品图导到指定目录的「导出图片」是 UI 侧操作，需要用户在软件里点生产区的「导出图片」按钮并自行选目录，Agent 无对应工具、也不必代做。',
  gen_shot_video: '漫画产线不生成视频：本项目是漫画（webtoon），只产出静态页面画面。请用 gen_shot_grid 生成页面，或 batch_generate(scope=missing_grids) 批量补画面缺口。',
  import_shots: '漫画产线不使用文本导入分页：分页只能用 write_shots / update_shot 结构化写入，纯文本承载不了分页结构（pageStructure / 气泡 / 阅读顺序 / 资产引用），已拒绝以保护现有分页。',
};
const BATCH_VIDEO_REFUSAL = '漫画产线不批量生成视频：请改用 batch_generate(scope=missing_grids) 只补页面画面缺口。';

/** The refusal text of a tool call for a comic work, or undefined. */
export function comicLineRefusal(productType: unknown, toolName: string, args?: unknown): string | undefined {
  if (productType !== 'comic') return undefined;
  if (toolName === 'batch_generate') {
    const scope = typeof args === 'object' && args !== null && !Array.isArray(args) ? (args as { scope?: unknown }).scope : undefined;
    return scope === 'missing_videos' || scope === 'all_media' ? BATCH_VIDEO_REFUSAL : undefined;
  }
  return TOOL_REFUSALS[toolName];
}
