// What the experience library takes from outside: the clock, the local time
// of backup names, randomness for feed ids, the skills folder (asked once
// per page) and the text model. Tests replace them; the agent layer installs
// the text provider and the completion-body reader at start.
import { invoke } from '@/host';

export interface LocalTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

/** A text model as the distillation needs it. */
export interface TextProvider {
  baseUrl: string;
  apiKey: string;
  model: string;
  maxTokens?: number;
  contextWindow?: number;
}

/** Empty (the active text model) or a model of a chosen site. */
export type ModelChoice = { siteId: string; modelName: string } | null | undefined | '';

export type TextProviderResolver = (choice: ModelChoice) => TextProvider | Promise<TextProvider>;
/** Reads a completion answer (streamed or not) into its text. */
export type CompletionBodyReader = (response: Response, signal?: AbortSignal) => Promise<string>;

export const NO_TEXT_MODEL_TEXT = '尚未配置文本模型，请到「API 设置」选择文本模型';

export interface ExperienceEnvironment {
  now: () => number;
  localTime: (ms: number) => LocalTime;
  random: () => number;
  resolveTextProvider: TextProviderResolver;
  readCompletionBody: CompletionBodyReader;
}

function systemLocalTime(ms: number): LocalTime {
  const d = new Date(ms);
  return {
    year: d.getFullYear(),
    month: d.getMonth() + 1,
    day: d.getDate(),
    hour: d.getHours(),
    minute: d.getMinutes(),
    second: d.getSeconds(),
  };
}

function defaults(): ExperienceEnvironment {
  return {
    now: () => Date.now(),
    localTime: systemLocalTime,
    random: () => Math.random(),
    resolveTextProvider: () => {
      throw new Error(NO_TEXT_MODEL_TEXT);
    },
    readCompletionBody: () => Promise.reject(new Error(NO_TEXT_MODEL_TEXT)),
  };
}

export const env: ExperienceEnvironment = defaults();

/** Replaces parts of the environment (the agent layer, and tests). */
export function setExperienceEnvironment(parts: Partial<ExperienceEnvironment>): void {
  Object.assign(env, parts);
}

let skillsDirPromise: Promise<string> | null = null;

/** The user skills folder; asked once and reused for the page's life. */
export function experienceRoot(): Promise<string> {
  if (!skillsDirPromise) {
    skillsDirPromise = invoke('skills_dir');
    // A failed answer is not kept: the next call asks again.
    skillsDirPromise.catch(() => {
      skillsDirPromise = null;
    });
  }
  return skillsDirPromise;
}

/** Tests: the defaults again and the skills folder forgotten. */
export function resetExperienceEnvironmentForTest(): void {
  Object.assign(env, defaults());
  skillsDirPromise = null;
}
