// Product-line task lists and pipeline state recovery.
export * from './taskLists';
export * from './comicRun';
