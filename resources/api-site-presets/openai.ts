// OpenAI 官方站点：文本对话与图片生成（文生图、参考图生图）。
// 在「API 设置」填写 API 密钥即可使用。

export const vendor = {
  id: 'openai',
  version: '1.0.0',
  name: 'OpenAI',
  author: 'Tovessa',
  description: 'OpenAI 官方接口：文本对话与图片生成，支持参考图编辑。',
  website: 'https://platform.openai.com',
  hint: '填入 API 密钥；服务地址保持默认，使用中转服务时改成中转地址（到 /v1 为止）。',
  inputs: [
    { key: 'apiKey', label: 'API 密钥', type: 'password', required: true, placeholder: 'sk-...' },
    { key: 'baseUrl', label: '服务地址', type: 'url', required: false, placeholder: 'https://api.openai.com/v1' },
    {
      key: 'imageQuality',
      label: '图片质量',
      type: 'segmented',
      required: false,
      options: [
        { label: '标准', value: 'medium' },
        { label: '高', value: 'high' },
      ],
    },
  ],
  inputValues: {
    apiKey: '',
    baseUrl: 'https://api.openai.com/v1',
    imageQuality: 'medium',
  },
  models: [
    { name: 'GPT-4o', modelName: 'gpt-4o', type: 'text', think: false, input: ['text', 'image'] },
    { name: 'GPT-4o mini', modelName: 'gpt-4o-mini', type: 'text', think: false, input: ['text', 'image'] },
    {
      name: 'GPT Image',
      modelName: 'gpt-image-1',
      type: 'image',
      mode: ['text', 'singleImage', 'multiReference'],
      sizes: ['1K'],
      aspectRatios: ['1:1', '2:3', '3:2'],
      maxReferenceImages: 4,
    },
  ],
};

type Ctx = { signal?: AbortSignal; onProgress?: (p: { phase: string; message?: string }) => void };

function setting(key: string): string {
  const value = (vendor.inputValues as Record<string, string>)[key];
  return typeof value === 'string' ? value.trim() : '';
}

function base(): string {
  return setting('baseUrl').replace(/\/+$/, '') || 'https://api.openai.com/v1';
}

function apiKey(): string {
  const key = setting('apiKey');
  if (!key) throw new Error('请先在「API 设置」填写 OpenAI 的 API 密钥');
  return key;
}

// The image endpoint takes three fixed sizes; pick the one of the asked shape.
function imageSize(aspectRatio: string): string {
  const [w, h] = String(aspectRatio || '1:1').split(':').map((n) => Number(n) || 1);
  if (w > h) return '1536x1024';
  if (h > w) return '1024x1536';
  return '1024x1024';
}

async function readError(res: Response): Promise<string> {
  const text = await res.text().catch(() => '');
  try {
    const message = JSON.parse(text)?.error?.message;
    if (typeof message === 'string' && message) return `HTTP ${res.status}: ${message}`;
  } catch {
    // not JSON
  }
  return `HTTP ${res.status}: ${text.slice(0, 200) || res.statusText}`;
}

function dataUriToPart(uri: string): { bytes: any; type: string } {
  const match = /^data:([^;,]+);base64,(.*)$/s.exec(uri);
  if (!match) throw new Error('参考图必须是 base64 Data URI');
  return { bytes: Buffer.from(match[2], 'base64'), type: match[1] };
}

export function textRequest(model: { modelName: string }, _thinking: boolean, _level: string, _ctx: Ctx) {
  return createOpenAI({ baseURL: base(), apiKey: apiKey() })(model.modelName);
}

export async function imageRequest(config: any, model: { modelName: string }, ctx: Ctx) {
  const refs: any[] = Array.isArray(config.referenceList) ? config.referenceList : [];
  const size = imageSize(config.aspectRatio);
  const quality = setting('imageQuality') === 'high' ? 'high' : 'medium';
  ctx.onProgress?.({ phase: 'submit', message: '提交图片请求' });
  let res: Response;
  if (refs.length === 0) {
    res = await fetch(base() + '/images/generations', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + apiKey(), 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: model.modelName, prompt: String(config.prompt ?? ''), n: 1, size, quality }),
      signal: ctx.signal,
    });
  } else {
    const form = new FormData();
    form.append('model', model.modelName);
    form.append('prompt', String(config.prompt ?? ''));
    form.append('size', size);
    form.append('quality', quality);
    refs.forEach((ref, i) => {
      const part = dataUriToPart(String((typeof ref === 'string' ? ref : ref?.base64) ?? ''));
      form.append('image[]', part.bytes, { filename: `ref-${i + 1}.png`, contentType: part.type });
    });
    res = await fetch(base() + '/images/edits', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + apiKey() },
      body: form,
      signal: ctx.signal,
    });
  }
  if (!res.ok) throw new Error(await readError(res));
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

export async function videoRequest(): Promise<string> {
  throw new Error('此站点不提供视频生成');
}
