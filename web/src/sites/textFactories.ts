// The text-model factories handed to sites. A factory makes no request: its
// model function answers a binding that the text-model layer turns into a
// client.

export interface TextBinding {
  factory: string;
  provider: string;
  baseUrl?: string;
  apiKey: string;
  modelName: string;
  headers?: Record<string, string>;
  modelLimits?: { maxOutputTokens: number };
}

export interface TextFactoryOptions {
  baseURL?: string;
  baseUrl?: string;
  apiKey?: string;
  provider?: string;
  headers?: Record<string, unknown>;
}

export type TextModelFunction = ((modelName: string) => TextBinding) & { chat: (modelName: string) => TextBinding };
export type TextFactory = (options?: TextFactoryOptions) => TextModelFunction;

const required = (value: unknown, what: string): string => {
  if (typeof value !== 'string' || value.trim() === '') throw new Error(`API site text factory requires a non-empty ${what}.`);
  return value.trim();
};

function makeFactory(name: string, defaultProvider: string): TextFactory {
  return (options = {}) => {
    const apiKey = required(options.apiKey, 'API key');
    const base = options.baseURL ?? options.baseUrl;
    const provider = typeof options.provider === 'string' && options.provider.trim() ? options.provider.trim() : defaultProvider;
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries(options.headers ?? {})) {
      if (k.trim() && typeof v === 'string' && v.trim()) headers[k.trim()] = v.trim();
    }
    const model = (modelName: string): TextBinding => {
      const binding: TextBinding = { factory: name, provider, apiKey, modelName: required(modelName, 'model name') };
      if (typeof base === 'string' && base.trim()) binding.baseUrl = base.trim();
      if (Object.keys(headers).length) binding.headers = { ...headers };
      // Keep the written field order: factory, provider, baseUrl, apiKey, modelName, headers.
      const { factory, provider: p, baseUrl, apiKey: key, modelName: m, headers: h } = binding;
      return { factory, provider: p, ...(baseUrl ? { baseUrl } : {}), apiKey: key, modelName: m, ...(h ? { headers: h } : {}) };
    };
    return Object.assign(model, { chat: model });
  };
}

export const TEXT_FACTORIES = {
  createOpenAI: makeFactory('createOpenAI', 'openai'),
  createDeepSeek: makeFactory('createDeepSeek', 'deepseek'),
  createZhipu: makeFactory('createZhipu', 'zhipu'),
  createQwen: makeFactory('createQwen', 'qwen'),
  createAnthropic: makeFactory('createAnthropic', 'anthropic'),
  createOpenAICompatible: makeFactory('createOpenAICompatible', 'openai-compatible'),
  createXai: makeFactory('createXai', 'xai'),
  createMinimax: makeFactory('createMinimax', 'minimax'),
  createGoogleGenerativeAI: makeFactory('createGoogleGenerativeAI', 'google'),
};
