// Context windows of models whose manifest declares none, guessed from the name.

const RULES: [RegExp, number][] = [
  [/gpt-?5.*(?:mini|nano)/, 400_000],
  [/gpt-?5/, 1_000_000],
  [/gpt-?4\.1/, 1_000_000],
  [/gpt-?[43]/, 128_000],
  [/claude.*haiku/, 200_000],
  [/claude.*(?:opus-?4|sonnet-?4)/, 1_000_000],
  [/claude/, 200_000],
  [/gemini-?[23]/, 1_000_000],
  [/gemini/, 128_000],
  [/grok-?4/, 1_000_000],
  [/grok/, 131_072],
  [/deepseek-?v4/, 1_000_000],
  [/deepseek/, 128_000],
  [/qwen-?3\.7|qwen.*long/, 1_000_000],
  [/qwen.*max/, 262_144],
  [/qwen/, 131_072],
  [/glm-?5\.[2-9]/, 1_000_000],
  [/glm/, 200_000],
  [/minimax.*m(?:[3-9]|\d{2,})/, 1_000_000],
  [/minimax/, 204_800],
  [/mimo/, 1_000_000],
  [/kimi|moonshot/, 262_144],
  [/llama-?4/, 1_000_000],
  [/doubao/, 262_144],
];

export const DEFAULT_CONTEXT_WINDOW = 200_000;
export const DEFAULT_MAX_TOKENS = 65_536;

export function inferContextWindow(modelName: string): number {
  const name = String(modelName ?? '').toLowerCase().replace(/[\s_]+/g, '-');
  for (const [pattern, window] of RULES) if (pattern.test(name)) return window;
  return DEFAULT_CONTEXT_WINDOW;
}

export function modelSpecs(modelName: string): { contextWindow: number; maxTokens: number } {
  return { contextWindow: inferContextWindow(modelName), maxTokens: DEFAULT_MAX_TOKENS };
}
