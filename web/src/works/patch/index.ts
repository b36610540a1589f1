// Structured writes to a work and the documents rendered from it.
export * from './shotPatch';
export * from './order';
export * from './render';
export { AUTO_DERIVED_MARK, isAutoDerivedText } from '../parse/derivedMark';
