export * from './chatInteractions';
export * from './notifyCenter';
export * from './sessionRequests';
export { playChime, setChimeAudioFactory } from './chime';
