// 通用 OpenAI 兼容站点：文本对话与图片生成。
// 适用于提供 /chat/completions 与 /images/generations 接口的服务。
// 在「API 设置」中填写服务地址（通常以 /v1 结尾）、密钥和模型 ID 即可使用。

export const vendor = {
  id: 'openai-compatible',
  version: '1.0.0',
  name: 'OpenAI 兼容接口',
  author: 'Tovessa',
  description: '任意兼容 OpenAI 接口格式的服务：文本对话、文生图与参考图生图。',
  website: false,
  hint: '服务地址填到版本路径为止，例如 https://api.example.com/v1。',
  inputs: [
    { key: 'baseUrl', label: '服务地址', type: 'url', required: true, placeholder: 'https://api.example.com/v1' },
    { key: 'apiKey', label: 'API 密钥', type: 'password', required: true, placeholder: 'sk-...' },
    { key: 'textModelId', label: '文本模型 ID', type: 'text', required: true, hint: '服务端的对话模型名称' },
    { key: 'imageModelId', label: '图片模型 ID', type: 'text', required: true, hint: '服务端的图片模型名称' },
    {
      key: 'imageFormat',
      label: '图片返回方式',
      type: 'segmented',
      required: true,
      options: [
        { label: 'Base64', value: 'b64_json' },
        { label: '链接', value: 'url' },
      ],
    },
  ],
  inputValues: {
    baseUrl: '',
    apiKey: '',
    textModelId: 'gpt-4o-mini',
    imageModelId: 'gpt-image-1',
    imageFormat: 'b64_json',
  },
  models: [
    {
      name: '对话模型',
      modelName: 'chat',
      type: 'text',
      think: false,
      input: ['text', 'image'],
      limits: { contextWindow: 128000, maxOutputTokens: 16384 },
    },
    {
      name: '图片生成',
      modelName: 'image',
      type: 'image',
      mode: ['text', 'singleImage', 'multiReference'],
      sizes: ['1K', '2K'],
      aspectRatios: ['1:1', '3:4', '4:3', '9:16', '16:9'],
      maxReferenceImages: 4,
    },
  ],
};

type Ctx = { signal?: AbortSignal; onProgress?: (p: { phase: string; message?: string }) => void };

function setting(key: string): string {
  const value = (vendor.inputValues as Record<string, string>)[key];
  return typeof value === 'string' ? value.trim() : '';
}

function endpoint(path: string): string {
  const base = setting('baseUrl').replace(/\/+$/, '');
  if (!base) throw new Error('请先在「API 设置」填写服务地址');
  return base + path;
}

function authHeaders(): Record<string, string> {
  const key = setting('apiKey');
  if (!key) throw new Error('请先在「API 设置」填写 API 密钥');
  return { Authorization: 'Bearer ' + key };
}

// Pixel size for a size class and an aspect ratio, in multiples of 64.
function pixelSize(size: string, aspectRatio: string): string {
  const edge = size === '2K' ? 2048 : 1024;
  const [w, h] = aspectRatio.split(':').map((n) => Number(n) || 1);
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
    // not JSON: fall back to the raw text
  }
  return `HTTP ${res.status}: ${text.slice(0, 200) || res.statusText}`;
}

async function toDataUris(body: any, signal?: AbortSignal): Promise<string[]> {
  const items: any[] = Array.isArray(body?.data) ? body.data : [];
  const out: string[] = [];
  for (const item of items) {
    if (typeof item?.b64_json === 'string' && item.b64_json) {
      out.push('data:image/png;base64,' + item.b64_json);
    } else if (typeof item?.url === 'string' && item.url) {
      out.push(item.url.startsWith('data:') ? item.url : await urlToBase64(item.url, signal));
    }
  }
  if (!out.length) throw new Error('服务没有返回图片');
  return out;
}

function dataUriToPart(uri: string): { bytes: any; type: string } {
  const match = /^data:([^;,]+);base64,(.*)$/s.exec(uri);
  if (!match) throw new Error('参考图必须是 base64 Data URI');
  return { bytes: Buffer.from(match[2], 'base64'), type: match[1] };
}

export function textRequest(model: { modelName: string }, _thinking: boolean, _level: string, _ctx: Ctx) {
  const modelId = setting('textModelId') || model.modelName;
  return createOpenAICompatible({ baseURL: setting('baseUrl'), apiKey: setting('apiKey'), provider: 'openai-compatible' })(modelId);
}

export async function imageRequest(config: any, _model: { modelName: string }, ctx: Ctx) {
  const refs: any[] = Array.isArray(config.referenceList) ? config.referenceList : [];
  const format = setting('imageFormat') === 'url' ? 'url' : 'b64_json';
  const size = pixelSize(String(config.size || '1K'), String(config.aspectRatio || '1:1'));
  ctx.onProgress?.({ phase: 'submit', message: '提交图片请求' });
  let res: Response;
  if (refs.length === 0) {
    res = await fetch(endpoint('/images/generations'), {
      method: 'POST',
      headers: { ...authHeaders(), 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: setting('imageModelId'), prompt: config.prompt, n: 1, size, response_format: format }),
      signal: ctx.signal,
    });
  } else {
    const form = new FormData();
    form.append('model', setting('imageModelId'));
    form.append('prompt', String(config.prompt ?? ''));
    form.append('size', size);
    form.append('response_format', format);
    refs.forEach((ref, i) => {
      const uri = typeof ref === 'string' ? ref : ref?.base64;
      const part = dataUriToPart(String(uri ?? ''));
      form.append('image[]', part.bytes, { filename: `ref-${i + 1}.png`, contentType: part.type });
    });
    res = await fetch(endpoint('/images/edits'), { method: 'POST', headers: authHeaders(), body: form, signal: ctx.signal });
  }
  if (!res.ok) throw new Error(await readError(res));
  ctx.onProgress?.({ phase: 'download', message: '正在读取图片' });
  return toDataUris(await res.json(), ctx.signal);
}

export async function videoRequest(): Promise<string> {
  throw new Error('此站点不提供视频生成');
}
