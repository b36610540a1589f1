// DeepSeek 文本站点：对话模型与推理模型。
// 在「API 设置」填写 API 密钥即可使用；服务地址一般不用改。

export const vendor = {
  id: 'deepseek',
  version: '1.0.0',
  name: 'DeepSeek',
  author: 'Tovessa',
  description: 'DeepSeek 开放平台的文本对话：通用对话模型与带思考过程的推理模型。',
  website: 'https://platform.deepseek.com',
  hint: '在开放平台创建 API 密钥后填入；服务地址保持默认即可。',
  inputs: [
    { key: 'apiKey', label: 'API 密钥', type: 'password', required: true, placeholder: 'sk-...' },
    { key: 'baseUrl', label: '服务地址', type: 'url', required: false, placeholder: 'https://api.deepseek.com' },
  ],
  inputValues: {
    apiKey: '',
    baseUrl: 'https://api.deepseek.com',
  },
  models: [
    { name: 'DeepSeek 对话', modelName: 'deepseek-chat', type: 'text', think: false, input: ['text'] },
    { name: 'DeepSeek 推理', modelName: 'deepseek-reasoner', type: 'text', think: true, input: ['text'] },
  ],
};

type Ctx = { signal?: AbortSignal; onProgress?: (p: { phase: string; message?: string }) => void };

function setting(key: string): string {
  const value = (vendor.inputValues as Record<string, string>)[key];
  return typeof value === 'string' ? value.trim() : '';
}

export function textRequest(model: { modelName: string }, _thinking: boolean, _level: string, _ctx: Ctx) {
  const apiKey = setting('apiKey');
  if (!apiKey) throw new Error('请先在「API 设置」填写 DeepSeek 的 API 密钥');
  const baseURL = setting('baseUrl').replace(/\/+$/, '') || 'https://api.deepseek.com';
  return createDeepSeek({ baseURL, apiKey })(model.modelName);
}

export async function imageRequest(): Promise<string[]> {
  throw new Error('DeepSeek 站点不提供图片生成');
}

export async function videoRequest(): Promise<string> {
  throw new Error('DeepSeek 站点不提供视频生成');
}
