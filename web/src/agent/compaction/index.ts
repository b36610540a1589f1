export * from './settings';
export * from './estimate';
export * from './compaction';
export { createCompactionModels, summarizeMessages, transcriptText, SUMMARY_SYSTEM, type CompactionModels } from './summarizer';
