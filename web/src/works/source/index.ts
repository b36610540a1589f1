// Source documents, planning passes, story plans, chapters and comic issues.
export * from './text';
export * from './headings';
export * from './document';
export * from './plan';
export * from './names';
export * from './chapters';
export * from './comic';
export * from './find';
export * from './rules';
export * from './files';
