// Prompt and reference composition: pure functions that decide which text and
// which reference media a generation request carries.
export * from './mentionSyntax'
export * from './anchors'
export * from './promptKind'
export * from './references'
export * from './styleLines'
export * from './gridPrompt'
export * from './videoPrompt'
export * from './videoRequest'
