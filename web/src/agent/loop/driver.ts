// The pipeline driver the chat store calls at its fixed points. The store
// takes the driver from a factory; until the real one is connected the
// inactive driver stands in: no pipeline is ever active and every hook is a
// no-op, so plain conversations run unchanged.
import type { PipelineDriver, PipelineHost } from '../stageDriver/contract';
import type { ChatSessionState } from './types';

export type ChatPipelineDriver = PipelineDriver<ChatSessionState>;
export type ChatPipelineHost = PipelineHost<ChatSessionState>;
export type PipelineDriverFactory = (host: ChatPipelineHost) => ChatPipelineDriver;

export function inactivePipelineDriver(): ChatPipelineDriver {
  return {
    startPipeline: () => {},
    startPreparedPipeline: () => false,
    continuePipeline: async () => {},
    retryPipeline: async () => {},
    skipPipelineStage: async () => {},
    confirmPipelineStage: async () => {},
    retrySkippedGeneration: async () => {},
    announceGenerationResume: () => {},
    attachablePipeline: () => null,
    attachProjectPipeline: () => false,
    getPipelineMode: () => 'off',
    hasPendingPipelineRetry: () => false,
    comicGenerationView: () => null,
    isActive: () => false,
    restoreFailedRecord: () => {},
    workspaceBlocks: () => ({ lineLabel: '', lineRules: '', visualEmployee: null }),
    seedTodosForMessage: () => {},
    productImagesForTurn: async () => [],
    recordWriteArtifact: () => {},
    takeRunError: () => false,
    afterIdle: async () => false,
  };
}
