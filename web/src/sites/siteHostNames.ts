// The names under which host capabilities reach a site, in the order of the
// site factory's parameters after `exports`. A module of its own, so that the
// site realm's worker bundle takes it without the compiler.
export const SITE_HOST_NAMES = [
  'fetch',
  'axios',
  'FormData',
  'Buffer',
  'logger',
  'urlToBase64',
  'fileToDataUri',
  'pollTask',
  'zipImage',
  'zipImageResolution',
  'mergeImages',
  'crypto',
  'jsonwebtoken',
  'createOpenAI',
  'createDeepSeek',
  'createZhipu',
  'createQwen',
  'createAnthropic',
  'createOpenAICompatible',
  'createXai',
  'createMinimax',
  'createGoogleGenerativeAI',
] as const;

export type SiteHostName = (typeof SITE_HOST_NAMES)[number];
