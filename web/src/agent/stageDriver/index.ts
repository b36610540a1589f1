// The production-pipeline driver of the chat store and the one-click kickoff.
export * from './contract';
export { createPipelineDriver, type PipelineDriverInternals } from './driver';
export { defaultPipelineServices, type PipelineServices } from './services';
export * from './kickoff';
export { LINE_RULES, WORK_SWITCHED_TEXT } from './texts';
