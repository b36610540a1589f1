// The chat loop's fixed texts shown in the conversation.
export const NO_CONFIG_TEXT = '未配置文本模型或 API Key，请在「设置 → API 设置」选择文本渠道并填写 Key 后重试。';
export const IMAGE_REFUSED_TEXT = '当前文本模型不支持图片输入，请切换到已声明图片能力的模型后重试。';
export const COMPACTING_TEXT = '正在压缩上下文，请等结束后再发送。';
export const AGENT_NO_CWD_TEXT =
  'Agent 通用工作台还没打开工作目录。请点对话框下方「工作目录」→「打开文件夹…」选一个目录，或选「打开某个项目作为工作目录」；也可用 open_folder / open_project 工具打开。';
export const WORK_GONE_TEXT = '流水线所属项目已关闭或删除，已停止文件写入';
export const NO_OPEN_WORK_TEXT =
  '当前没有打开的项目，无法保存创作产物或读写工作区文件。请先点左上角「新建作品」起个名字（或用规划窗立项），再让我创作——纯对话不会自动建项目，以免留下未命名草稿。';
export const SUBAGENTS_NOT_STARTED_TEXT = '当前会话的子代理调度器尚未启动';
