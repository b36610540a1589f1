// oiovideo：默认媒体站点。文本、图片与视频都走一个 OpenAI 兼容的服务地址，
// 另带视频超分模型 video-upscale（工作台「视频超分」使用）。
// 在「API 设置」填写服务地址（到 /v1 为止）与 API 密钥即可使用。

export const vendor = {
  id: 'oiovideo',
  version: '1.0.0',
  name: 'oiovideo 媒体站',
  author: 'Tovessa',
  description: '默认媒体站点：OpenAI 兼容的文本对话、图片生成、视频生成与视频超分。',
  website: false,
  hint: '服务地址填到版本路径为止，例如 https://media.example.com/v1；视频超分固定使用 video-upscale 模型。',
  inputs: [
    { key: 'baseUrl', label: '服务地址', type: 'url', required: true, placeholder: 'https://media.example.com/v1' },
    { key: 'apiKey', label: 'API 密钥', type: 'password', required: true, placeholder: 'sk-...' },
    { key: 'textModelId', label: '文本模型 ID', type: 'text', required: false, hint: '服务端的对话模型名称' },
    { key: 'imageModelId', label: '图片模型 ID', type: 'text', required: false, hint: '服务端的图片模型名称' },
    { key: 'videoModelId', label: '视频模型 ID', type: 'text', required: false, hint: '服务端的视频模型名称' },
  ],
  inputValues: {
    baseUrl: '',
    apiKey: '',
    textModelId: '',
    imageModelId: '',
    videoModelId: '',
  },
  models: [
    { name: '对话模型', modelName: 'chat', type: 'text', think: false, input: ['text', 'image'] },
    {
      name: '图片生成',
      modelName: 'image',
      type: 'image',
      mode: ['text', 'singleImage', 'multiReference'],
      sizes: ['1K', '2K'],
      aspectRatios: ['1:1', '3:4', '4:3', '9:16', '16:9'],
      maxReferenceImages: 4,
    },
    {
      name: '视频生成',
      modelName: 'video',
      type: 'video',
      mode: ['text', 'singleImage'],
      audio: false,
      maxConcurrentGenerations: 2,
      durationResolutionMap: [{ duration: [5, 10], resolution: ['720p', '1080p'] }],
    },
    {
      name: '视频超分',
      modelName: 'video-upscale',
      type: 'video',
      mode: ['singleImage'],
      audio: false,
      maxConcurrentGenerations: 2,
      durationResolutionMap: [
        { duration: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15], resolution: ['1080p', '2K', '4K'] },
      ],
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

function endpoint(path: string): string {
  const base = setting('baseUrl').replace(/\/+$/, '');
  if (!base) throw new Error('请先在「API 设置」填写 oiovideo 的服务地址');
  return base + path;
}

function apiKey(): string {
  const key = setting('apiKey');
  if (!key) throw new Error('请先在「API 设置」填写 oiovideo 的 API 密钥');
  return key;
}

function jsonHeaders(): Record<string, string> {
  return { Authorization: 'Bearer ' + apiKey(), 'Content-Type': 'application/json' };
}

// The server-side model id of a listed model: the user's setting, else the listed name.
function serverModel(model: { modelName: string }, key: string): string {
  return setting(key) || model.modelName;
}

function pixelSize(size: string, aspectRatio: string): string {
  const edge = size === '2K' ? 2048 : 1024;
  const [w, h] = String(aspectRatio || '1:1').split(':').map((n) => Number(n) || 1);
  const scale = edge / Math.max(w, h);
  const round = (v: number) => Math.max(64, Math.round((v * scale) / 64) * 64);
  return `${round(w)}x${round(h)}`;
}

async function readError(res: Response): Promise<string> {
  const text = await res.text().catch(() => '');
  try {
    const body = JSON.parse(text);
    const message = body?.error?.message ?? body?.message;
    if (typeof message === 'string' && message) return `HTTP ${res.status}: ${message}`;
  } catch {
    // not JSON
  }
  return `HTTP ${res.status}: ${text.slice(0, 200) || res.statusText}`;
}

function referenceUri(ref: any): string {
  return String((typeof ref === 'string' ? ref : ref?.base64) ?? '');
}

function dataUriToPart(uri: string): { bytes: any; type: string } {
  const match = /^data:([^;,]+);base64,(.*)$/s.exec(uri);
  if (!match) throw new Error('参考素材必须是 base64 Data URI');
  return { bytes: Buffer.from(match[2], 'base64'), type: match[1] };
}

export function textRequest(model: { modelName: string }, _thinking: boolean, _level: string, _ctx: Ctx) {
  return createOpenAICompatible({ baseURL: endpoint(''), apiKey: apiKey(), provider: 'oiovideo' })(
    serverModel(model, 'textModelId'),
  );
}

export async function imageRequest(config: any, model: { modelName: string }, ctx: Ctx) {
  const refs: any[] = Array.isArray(config.referenceList) ? config.referenceList : [];
  const size = pixelSize(String(config.size || '1K'), String(config.aspectRatio || '1:1'));
  const modelId = serverModel(model, 'imageModelId');
  ctx.onProgress?.({ phase: 'submit', message: '提交图片请求' });
  let res: Response;
  if (refs.length === 0) {
    res = await fetch(endpoint('/images/generations'), {
      method: 'POST',
      headers: jsonHeaders(),
      body: JSON.stringify({ model: modelId, prompt: String(config.prompt ?? ''), n: 1, size, response_format: 'b64_json' }),
      signal: ctx.signal,
    });
  } else {
    const form = new FormData();
    form.append('model', modelId);
    form.append('prompt', String(config.prompt ?? ''));
    form.append('size', size);
    form.append('response_format', 'b64_json');
    refs.forEach((ref, i) => {
      const part = dataUriToPart(referenceUri(ref));
      form.append('image[]', part.bytes, { filename: `ref-${i + 1}.png`, contentType: part.type });
    });
    res = await fetch(endpoint('/images/edits'), {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + apiKey() },
      body: form,
      signal: ctx.signal,
    });
  }
  if (!res.ok) throw new Error(await readError(res));
  ctx.onProgress?.({ phase: 'download', message: '正在读取图片' });
  const body = await res.json();
  const items: any[] = Array.isArray(body?.data) ? body.data : [];
  const out: string[] = [];
  for (const item of items) {
    if (typeof item?.b64_json === 'string' && item.b64_json) out.push('data:image/png;base64,' + item.b64_json);
    else if (typeof item?.url === 'string' && item.url) out.push(await urlToBase64(item.url, ctx.signal));
  }
  if (!out.length) throw new Error('服务没有返回图片');
  return out;
}

// Video generation and upscaling are both asynchronous tasks: submit, poll, download.
export async function videoRequest(config: any, model: { modelName: string }, ctx: Ctx) {
  const refs: any[] = Array.isArray(config.referenceList) ? config.referenceList : [];
  const upscale = model.modelName === 'video-upscale';
  const body: Record<string, unknown> = {
    model: upscale ? 'video-upscale' : serverModel(model, 'videoModelId'),
    prompt: String(config.prompt ?? ''),
    duration: config.duration,
    resolution: config.resolution,
    aspect_ratio: config.aspectRatio,
  };
  if (upscale) {
    const source = refs.find((r) => r?.type === 'video');
    if (!source) throw new Error('视频超分需要一段源视频');
    body.input_video = referenceUri(source);
  } else {
    const image = refs.find((r) => typeof r === 'string' || r?.type !== 'video');
    if (image) body.input_reference = referenceUri(image);
  }
  if (config.priority) body.priority = config.priority;

  ctx.onProgress?.({ phase: 'submit', message: upscale ? '提交超分任务' : '提交视频任务' });
  const submit = await fetch(endpoint('/videos'), {
    method: 'POST',
    headers: jsonHeaders(),
    body: JSON.stringify(body),
    signal: ctx.signal,
  });
  if (!submit.ok) throw new Error(await readError(submit));
  const taskId = String((await submit.json())?.id ?? '');
  if (!taskId) throw new Error('服务没有返回任务 ID');
  return waitForVideo(taskId, ctx);
}

export async function queryVideo(taskId: string, _model: { modelName: string }, ctx: Ctx) {
  return waitForVideo(taskId, ctx);
}

async function waitForVideo(taskId: string, ctx: Ctx): Promise<string> {
  const queryUrl = endpoint('/videos/' + encodeURIComponent(taskId));
  ctx.onProgress?.({ phase: 'poll', message: '等待视频生成', taskId, queryUrl });
  const result: any = await pollTask(
    async () => {
      const res = await fetch(queryUrl, { headers: jsonHeaders(), signal: ctx.signal });
      if (!res.ok) return { completed: false, error: await readError(res) };
      const task = await res.json();
      const status = String(task?.status ?? '');
      if (status === 'failed' || status === 'cancelled') {
        return { completed: false, error: String(task?.error?.message ?? task?.error ?? '视频生成失败') };
      }
      const url = task?.video_url ?? task?.url ?? task?.output?.url;
      return { completed: status === 'succeeded' || status === 'completed', url };
    },
    5000,
    30 * 60 * 1000,
    ctx.signal,
  );
  if (!result?.completed || typeof result.url !== 'string') throw new Error(result?.error || '视频生成未完成');
  ctx.onProgress?.({ phase: 'download', message: '正在下载视频', taskId });
  return urlToBase64(result.url, ctx.signal);
}
