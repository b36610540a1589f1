// The error class and the fixed texts of the text-model layer.

export class TextSiteError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TextSiteError';
  }
}

export const ABORT_TEXT = 'The operation was aborted.';

/** The abort error the layer throws (the standard name and text). */
export function abortError(): Error {
  const e = new Error(ABORT_TEXT);
  e.name = 'AbortError';
  return e;
}

export const NO_MODEL_TEXT = '当前未选择文本模型，请在Mirel助手输入框右下角「选择模型」中选定站点模型。';
export const NO_KEY_TEXT = 'API 站点未配置 API 密钥，请先在「API 设置」填写。';
export const NO_BASE_URL_TEXT = 'API 站点未提供请求地址（baseUrl），无法发起文本请求。';
export const NO_BODY_TEXT = '文本请求没有响应体（流式读取失败）';
export const BAD_BODY_TEXT = '文本请求返回的报文无法解析（既不是 SSE 事件流，也不是合法 JSON）';
export const EMPTY_ANSWER_TEXT = '文本请求返回为空，请稍后重试或更换模型。';
export const TRUNCATED_TEXT = '文本输出达到模型上限，内容已被截断，请提高“最大输出”后继续';
export const FILTERED_TEXT = '文本输出被内容过滤器中断，结果不完整';
export const TIMEOUT_BEFORE_TEXT = '文本请求超时：站点 4 分钟无响应，请重试（网络拥堵或站点过载）';
export const TIMEOUT_READING_TEXT = '文本请求超时：站点 4 分钟内未完成响应，请重试';

export const unsupportedFactoryText = (factory: string): string =>
  `当前版本暂不支持该协议站点（${factory}）。首版仅支持 OpenAI 兼容文本接口。`;
