// The experience library and evolve: departments, feed store, experience
// files and backups, distillation. The evolve views import it from here.
export * from './departments';
export * from './prompts';
export {
  type CompletionBodyReader,
  type ExperienceEnvironment,
  type LocalTime,
  type ModelChoice,
  NO_TEXT_MODEL_TEXT,
  type TextProvider,
  type TextProviderResolver,
  experienceRoot,
  setExperienceEnvironment,
} from './environment';
export {
  DuplicateFeedError,
  EMPTY_FEED_TEXT,
  type FeedManifest,
  type FeedRecord,
  addFeed,
  deleteFeed,
  deleteFeeds,
  feedContentHash,
  readFeedManifest,
  readFeedText,
} from './feeds';
export {
  BACKUPS_KEPT,
  BLANK_HISTORY_TEXT,
  EXPERIENCE_LIMIT_BYTES,
  type EntryState,
  type ExperienceEntry,
  type HistoryItem,
  diffExperience,
  experienceForPrompt,
  experienceStats,
  formatExperience,
  listExperienceHistory,
  parseExperience,
  readExperience,
  readHistoryVersion,
  restoreExperience,
  utf8Size,
  writeExperienceEntries,
} from './library';
export {
  CANCELLED_TEXT,
  type DistillMethod,
  type DistillPhase,
  type DistillProgress,
  type OnDistillProgress,
  applyEvolution,
  compressExperience,
  distillBudget,
  distillDepartment,
  isAbortError,
  listDistillMethods,
  packToBudget,
  splitToBudget,
} from './distill';
