// Work output tools: the folder layout, the manifest, storyboard import and e-commerce drafts.
export * from './steps';
export * from './manifest';
export * from './storyboardImport';
export * from './ecomDraft';
export * from './tools';
