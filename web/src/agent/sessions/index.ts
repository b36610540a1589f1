export * from './profiles';
export * from './runtimeState';
export * from './persistable';
export * from './turns';
export * from './snapshot';
export { dateFolderOf, isSafeSessionId, INDEX_FILE, BROWSER_STORAGE_KEY } from './sessionFiles';
export * from './sessionsStore';
export * from './checkpoints';
