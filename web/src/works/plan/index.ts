// The project plan: its record and check, the decision document, subtitles,
// source-kind guess and products.
export * from './subtitles';
export * from './sourceKind';
export * from './decision';
