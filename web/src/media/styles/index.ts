// The work's global style: injection rules and the style image files (the
// preset tables are records/stylePresets.ts).
export * from './inject';
export * from './files';
