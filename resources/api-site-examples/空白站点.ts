// 空白 API 站点模板
//
// 一个 API 站点就是一个 TypeScript 文件，文件名为站点 ID 加 .ts（例如 my-site.ts）。
// 软件在页面里编译并运行它，它只能使用下面列出的宿主能力，不能 import 任何模块，
// 不能 require，也不能直接访问全局对象。
//
// 可直接使用的宿主能力（无需声明）：
//   fetch(url, init)            经软件网关发出的请求，支持 signal 取消
//   axios                       与 axios 用法一致的请求客户端（基于上面的 fetch）
//   FormData                    表单；append(name, Buffer, { filename, contentType }) 可附文件
//   Buffer                      字节缓冲，支持 base64 / hex / 文本互转
//   logger(msg, details)        日志；密钥类字段会自动打码，也有 debug/info/warn/error
//   urlToBase64(url, signal)    下载媒体并转成 data URI
//   fileToDataUri(path, signal) 读取本机文件为 data URI
//   pollTask(fn, interval, timeout, signal)
//                               轮询任务：fn 返回 { completed, error?, ... }；失败自动退避
//   zipImage / zipImageResolution / mergeImages   图片压缩、缩放与拼接
//   crypto / jsonwebtoken       摘要、随机数与 JWT 签名
//   createOpenAI / createDeepSeek / createZhipu / createQwen / createAnthropic /
//   createOpenAICompatible / createXai / createMinimax / createGoogleGenerativeAI
//                               文本模型工厂：factory({ baseURL, apiKey, headers })(模型名)
//
// 每个导出函数最后都会收到上下文 ctx：
//   ctx.signal       取消信号，请传给 fetch
//   ctx.onProgress   进度回调 { phase: 'submit' | 'poll' | 'download', message, taskId, queryUrl }
//   ctx.audit        { siteId, siteName, modelType, modelName }
//
// 站点抛出的错误会显示给用户；其中出现的密钥会被替换为 [REDACTED]。

export const vendor = {
  // 站点 ID：小写字母开头，2 到 64 个字符，只含小写字母、数字和连字符；须与文件名一致。
  id: 'my-site',
  // 版本号：至少 主版本.次版本，例如 1.0 或 1.2.3-beta.1。预置站点更新时按它判断新旧。
  version: '0.1.0',
  name: '我的站点',
  author: '你的名字',
  description: '一句话说明这个站点能做什么。',
  // 官网地址（http/https），没有就写 false。
  website: false,
  // 显示在站点名下方的提示。
  hint: '在这里告诉使用者需要准备什么。',

  // 需要使用者填写的项目。type 可选 text、password、url、segmented。
  // password 类型是密钥：只保存在系统凭据库，inputValues 里的默认值必须是空字符串。
  // key 以字母开头，只含字母、数字、_、.、-，不能以 __ 开头。
  inputs: [
    { key: 'baseUrl', label: '服务地址', type: 'url', required: true, placeholder: 'https://api.example.com/v1' },
    { key: 'apiKey', label: 'API 密钥', type: 'password', required: true },
    {
      key: 'quality',
      label: '画质',
      type: 'segmented',
      required: false,
      options: [
        { label: '标准', value: 'standard' },
        { label: '高清', value: 'hd' },
      ],
    },
  ],
  // 每个输入项的默认值（都是字符串）。调用时这里会换成使用者填写的值。
  inputValues: { baseUrl: '', apiKey: '', quality: 'standard' },

  // 站点提供的模型；type 为 text、image 或 video，同一类型下 modelName 不能重复。
  models: [
    // 文本模型：think 表示是否支持思考；input 可含 'text' 与 'image'。
    { name: '示例对话模型', modelName: 'example-chat', type: 'text', think: false, input: ['text'] },
    // 图片模型：mode 可含 'text'（文生图）、'singleImage'（单参考图）、'multiReference'（多参考图）；
    // sizes 取 '1K' '2K' '3K' '4K'。
    {
      name: '示例图片模型',
      modelName: 'example-image',
      type: 'image',
      mode: ['text', 'singleImage'],
      sizes: ['1K', '2K'],
      aspectRatios: ['1:1', '9:16', '16:9'],
    },
    // 视频模型：mode 可含 'text'、'singleImage'、'startFrameOptional'、'endFrameOptional'、
    // 'startEndRequired'，或参考素材配额列表如 ['imageReference:4', 'audioReference:1']；
    // audio 为 'optional'、true 或 false；durationResolutionMap 列出可组合的时长（秒）与分辨率。
    {
      name: '示例视频模型',
      modelName: 'example-video',
      type: 'video',
      mode: ['text', 'singleImage'],
      audio: false,
      maxConcurrentGenerations: 2,
      durationResolutionMap: [{ duration: [5, 10], resolution: ['720p', '1080p'] }],
    },
  ],
};

type Ctx = {
  signal?: AbortSignal;
  onProgress?: (p: { phase: string; message?: string; taskId?: string; queryUrl?: string }) => void;
};

function setting(key: string): string {
  const value = (vendor.inputValues as Record<string, string>)[key];
  return typeof value === 'string' ? value.trim() : '';
}

function headers(): Record<string, string> {
  return { Authorization: 'Bearer ' + setting('apiKey'), 'Content-Type': 'application/json' };
}

// 文本：返回文本模型工厂生成的绑定，软件据此发起对话。
export function textRequest(model: { modelName: string }, _thinking: boolean, _level: string, _ctx: Ctx) {
  return createOpenAICompatible({ baseURL: setting('baseUrl'), apiKey: setting('apiKey') })(model.modelName);
}

// 图片：config 含 prompt、size、aspectRatio、referenceList（参考图 data URI）；
// 返回一个或多个 data:image/...;base64, 字符串。
export async function imageRequest(config: any, model: { modelName: string }, ctx: Ctx) {
  ctx.onProgress?.({ phase: 'submit', message: '提交图片请求' });
  const res = await fetch(setting('baseUrl') + '/images/generations', {
    method: 'POST',
    headers: headers(),
    body: JSON.stringify({ model: model.modelName, prompt: config.prompt, quality: setting('quality') }),
    signal: ctx.signal,
  });
  if (!res.ok) throw new Error(`图片请求失败：HTTP ${res.status}`);
  const body = await res.json();
  const url = body?.data?.[0]?.url;
  if (typeof url !== 'string') throw new Error('服务没有返回图片地址');
  return [await urlToBase64(url, ctx.signal)];
}

// 视频：多为异步任务，先提交，再用 pollTask 轮询，最后下载成 data:video/... URI。
export async function videoRequest(config: any, model: { modelName: string }, ctx: Ctx) {
  const submit = await fetch(setting('baseUrl') + '/videos', {
    method: 'POST',
    headers: headers(),
    body: JSON.stringify({ model: model.modelName, prompt: config.prompt, duration: config.duration, resolution: config.resolution }),
    signal: ctx.signal,
  });
  if (!submit.ok) throw new Error(`视频提交失败：HTTP ${submit.status}`);
  const taskId = String((await submit.json())?.id ?? '');
  const queryUrl = setting('baseUrl') + '/videos/' + encodeURIComponent(taskId);
  ctx.onProgress?.({ phase: 'poll', message: '等待视频生成', taskId, queryUrl });
  const result: any = await pollTask(
    async () => {
      const res = await fetch(queryUrl, { headers: headers(), signal: ctx.signal });
      const task = await res.json();
      if (task?.status === 'failed') return { completed: false, error: String(task?.error ?? '生成失败') };
      return { completed: task?.status === 'succeeded', url: task?.video_url };
    },
    5000,
    30 * 60 * 1000,
    ctx.signal,
  );
  if (!result.completed) throw new Error(result.error || '视频生成未完成');
  return urlToBase64(result.url, ctx.signal);
}

// 可选：按任务 ID 取回之前提交的结果（中断后恢复时使用）。
// export async function queryVideo(taskId: string, model: { modelName: string }, ctx: Ctx) { ... }
