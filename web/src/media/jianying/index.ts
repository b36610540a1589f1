// Editor draft exports: the draft files, the shot and narration exports, the
// agent tool and the media helpers they share.
export * from './draftFiles';
export * from './draftWriter';
export * from './draftBuilder';
export * from './narrationExport';
export * from './exportTool';
export * from './mediaHelpers';
