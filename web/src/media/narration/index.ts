// Narration works: shots packed from subtitle cues, their timeline check, the
// reference documents and the voice-over helpers.
export * from './shots';
export * from './documents';
export * from './audio';
