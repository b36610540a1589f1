// Text in and out of a work: the parsers, the merges, variant assets, and the
// patch and renderer functions that share the same contract.
export { parseStoryboardText, type ParsedStoryboard, type ParseMode } from './storyboard';
export {
  parseWithRecovery,
  setCompleteText,
  type CompleteText,
  type CompleteTextRequest,
  type RecoveryOptions,
  type RecoveryResult,
} from './recovery';
export { mergeParsedIntoProject, mergeOutputTexts, outputBriefOf, episodeNumberInPath, type OutputFile } from './merge';
export { OUTPUT_CONTRACT, OUTPUT_CONTRACT_TITLE } from './contract';
export { AUTO_DERIVED_MARK, isAutoDerivedText } from './derivedMark';
export { isTableName, voiceRowOf } from './assetBlocks';
export * from './variants';
