// Product-line task lists and pipeline state recovery.
export * from './taskLists';
