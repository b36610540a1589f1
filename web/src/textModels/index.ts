// The text-model layer: thinking levels, providers and model records, the
// one-shot completion (`completeText`) and the agent's streaming function.
export * from './errors';
export * from './thinking';
export * from './contextWindow';
export { readTextCompletionBody, checkFinishReason } from './sse';
export {
  requestCompletion,
  chatCompletionsUrl,
  isNetworkFailure,
  NETWORK_RETRY_DELAYS_MS,
  SUPPORTED_FACTORIES,
  type CompletionOptions,
  type TextBindingLike,
} from './completion';
export * from './provider';
export { completeText, completeTextWithModel, type CompleteTextOptions } from './oneShot';
export {
  buildModel,
  setAgentModel,
  streamAgentText,
  installFetchRouting,
  routesThroughGateway,
  isMuseSpark,
  type AgentModel,
} from './agentModel';
