// Storyboard import: the reader, the writer and the dialog's pieces.
export * from './parseText';
export * from './parseStoryboardImport';
export * from './importSections';
export { FIELD_NAMES, matchHeader, normalizeHeader } from './headers';
