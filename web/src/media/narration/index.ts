// Narration works: shots packed from subtitle cues, the reference documents
// and the voice-over helpers.
export * from './shots';
export * from './documents';
export * from './audio';
