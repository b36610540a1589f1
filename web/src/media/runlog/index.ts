// The generation run log: one record per attempt, live in memory and appended
// to one JSON-lines file per day under the works root's `.logs/runs` folder.
export type {
  RunActualSize,
  RunKind,
  RunLogEntry,
  RunProject,
  RunQueryAuth,
  RunShot,
  RunStage,
  RunStatus,
  RunTrigger,
} from './types';
export { COVERS_PROJECT, INTERRUPTED_LOST_TEXT, INTERRUPTED_TEXT, UNKNOWN_ERROR_TEXT, hasRemoteTask, isFailedRun } from './types';
export { type BeginRunOptions, type RunFinish, type RunHandle, type RunProgress, ERROR_CHARS, PROMPT_HEAD_CHARS, beginRun } from './runs';
export { liveRuns } from './liveList';
export {
  type ClearFailedResult,
  LOAD_LIMIT,
  clearAllRuns,
  clearFailedRuns,
  flushRunLog,
  loadRunLog,
  openRunsFolder,
  resetRunLogDiskForTest,
} from './disk';
export { RUNS_FOLDER, dayFileName } from './dayFiles';
export { REDACTED, maskQueryUrl, maskRunText, restoreQueryUrl, setSiteSecretSource } from './mask';
export { setRunLogClock } from './clock';
