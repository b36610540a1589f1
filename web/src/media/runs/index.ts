// Workspace generation runs: the batch pool, the current shot's runs and the
// episode batches, the task panel's rows and the video upscale.
export * from './batchPool';
export * from './taskPanel';
export * from './shotRuns';
export * from './upscale';
export * from './copyPrompts';
export * from './composeRuns';
