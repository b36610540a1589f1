// Thinking levels of text models: the profile a model's manifest gives, the
// level a request runs at, and the settings handed to a site and a request.
import { type Obj, isObject } from '@/shell/values';

export const THINKING_LEVELS = ['minimal', 'low', 'medium', 'high', 'xhigh', 'max', 'ultra'] as const;
export type ThinkingLevelName = (typeof THINKING_LEVELS)[number];
export type ThinkingLevelOrOff = ThinkingLevelName | 'off';
export type ThinkingRequestFormat = 'openai' | 'deepseek' | 'qwen' | 'chat-template';

const FORMATS: readonly string[] = ['openai', 'deepseek', 'qwen', 'chat-template'];
const THINK_LEVELS: ThinkingLevelName[] = ['low', 'medium', 'high', 'xhigh', 'max'];

export interface ThinkingProfile {
  supportedLevels: ThinkingLevelOrOff[];
  defaultLevel: ThinkingLevelOrOff;
  levelMap: Record<ThinkingLevelName, string | null>;
  requestFormat: ThinkingRequestFormat;
  chatTemplateKwargs?: Obj;
}

export interface ThinkingSettings extends ThinkingProfile {
  enabled: boolean;
  level: ThinkingLevelOrOff;
  effort?: string;
  legacyLevel: number;
}

const isLevel = (v: unknown): v is ThinkingLevelName => typeof v === 'string' && (THINKING_LEVELS as readonly string[]).includes(v);

/** The thinking profile of a text model as its manifest describes it. */
export function thinkingProfile(model: Obj | null | undefined): ThinkingProfile {
  const thinking = isObject(model?.thinking) ? model.thinking : undefined;
  let levels: ThinkingLevelName[] = [];
  let declaredDefault: unknown;
  let effortMap: Obj = {};
  let format: ThinkingRequestFormat = 'openai';
  let kwargs: Obj | undefined;
  if (thinking && Array.isArray(thinking.levels)) {
    levels = THINKING_LEVELS.filter((l) => (thinking.levels as unknown[]).includes(l));
    declaredDefault = thinking.defaultLevel;
    if (isObject(thinking.effortMap)) effortMap = thinking.effortMap;
    if (typeof thinking.requestFormat === 'string' && FORMATS.includes(thinking.requestFormat)) {
      format = thinking.requestFormat as ThinkingRequestFormat;
    }
    if (isObject(thinking.chatTemplateKwargs)) kwargs = thinking.chatTemplateKwargs;
  } else if (model?.think === true) {
    levels = [...THINK_LEVELS];
    declaredDefault = 'medium';
  }
  const levelMap = {} as Record<ThinkingLevelName, string | null>;
  for (const l of THINKING_LEVELS) {
    const mapped = effortMap[l];
    levelMap[l] = levels.includes(l) ? (typeof mapped === 'string' && mapped ? mapped : l) : null;
  }
  let defaultLevel: ThinkingLevelOrOff;
  if (declaredDefault === 'off' || levels.length === 0) defaultLevel = 'off';
  else if (isLevel(declaredDefault) && levels.includes(declaredDefault)) defaultLevel = declaredDefault;
  else if (levels.includes('medium')) defaultLevel = 'medium';
  else defaultLevel = levels[0]!;
  return { supportedLevels: ['off', ...levels], defaultLevel, levelMap, requestFormat: format, ...(kwargs ? { chatTemplateKwargs: kwargs } : {}) };
}

export function getSupportedThinkingLevelsForModel(model: Obj | null | undefined): ThinkingLevelOrOff[] {
  return thinkingProfile(model).supportedLevels;
}


/** A supported level stays; otherwise the nearest supported level below, else the first one above "off". */
export function clampLevel(supported: readonly ThinkingLevelOrOff[], level: ThinkingLevelOrOff): ThinkingLevelOrOff {
  if (supported.includes(level)) return level;
  if (level === 'off' || supported.length <= 1) return 'off';
  const index = THINKING_LEVELS.indexOf(level);
  for (let i = index - 1; i >= 0; i--) if (supported.includes(THINKING_LEVELS[i]!)) return THINKING_LEVELS[i]!;
  return supported.find((l) => l !== 'off') ?? 'off';
}

export function clampThinkingLevelForModel(model: Obj | null | undefined, level: unknown): ThinkingLevelOrOff {
  const profile = thinkingProfile(model);
  const wanted = typeof level === 'string' ? level.toLowerCase() : '';
  if (wanted !== 'off' && !isLevel(wanted)) return profile.defaultLevel;
  return clampLevel(profile.supportedLevels, wanted as ThinkingLevelOrOff);
}

const levelText = (v: unknown): string | undefined => {
  const t = typeof v === 'string' ? v.trim().toLowerCase() : '';
  return t === 'off' || isLevel(t) ? t : undefined;
};

export interface LevelSources {
  /** The call's own level; an invalid text means the model's default. */
  explicit?: unknown;
  saved?: unknown;
  last?: unknown;
}

/** The request's thinking settings: the explicit level, else the saved one, else the last used, else the default. */
export function thinkingSettings(model: Obj | null | undefined, sources: LevelSources = {}): ThinkingSettings {
  const profile = thinkingProfile(model);
  let requested: ThinkingLevelOrOff;
  if (typeof sources.explicit === 'string' && sources.explicit.trim() !== '') {
    requested = (levelText(sources.explicit) as ThinkingLevelOrOff | undefined) ?? profile.defaultLevel;
  } else {
    requested = (levelText(sources.saved) ?? levelText(sources.last) ?? profile.defaultLevel) as ThinkingLevelOrOff;
  }
  const level = clampLevel(profile.supportedLevels, requested);
  const enabled = level !== 'off';
  const effort = enabled ? (profile.levelMap[level as ThinkingLevelName] ?? level) : undefined;
  const legacyLevel = level === 'off' || level === 'minimal' ? 0 : level === 'low' ? 1 : level === 'medium' ? 2 : 3;
  return { ...profile, enabled, level, ...(effort !== undefined ? { effort } : {}), legacyLevel };
}

/** The request fields that carry reasoning, by the model's request format. */
export function reasoningFields(t: Pick<ThinkingSettings, 'enabled' | 'effort' | 'requestFormat' | 'chatTemplateKwargs'>): Obj {
  switch (t.requestFormat) {
    case 'deepseek':
      return t.enabled
        ? { thinking: { type: 'enabled' }, ...(t.effort ? { reasoning_effort: t.effort } : {}) }
        : { thinking: { type: 'disabled' } };
    case 'qwen':
      return t.enabled ? { enable_thinking: true } : {};
    case 'chat-template': {
      if (!t.enabled || !t.chatTemplateKwargs) return {};
      const out: Obj = {};
      for (const [key, value] of Object.entries(t.chatTemplateKwargs)) {
        if (isObject(value) && value.omitWhenOff === true && !t.enabled) continue;
        if (isObject(value) && value.$var === 'thinking.enabled') out[key] = t.enabled;
        else if (isObject(value) && value.$var === 'thinking.effort') {
          if (t.effort !== undefined) out[key] = t.effort;
        } else out[key] = value;
      }
      return Object.keys(out).length ? { chat_template_kwargs: out } : {};
    }
    default:
      return t.enabled && t.effort ? { reasoning_effort: t.effort } : {};
  }
}
