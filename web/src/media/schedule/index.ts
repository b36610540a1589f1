// Scheduled video batches: the rules, the store and the run.
export * from './scheduleRules';
export * from './scheduledBatchStore';
export * from './scheduleRunner';
