// The style library and the work's global style: preset tables, user preset
// cards, injection rules and the style image files.

export * from './inject';
export * from './files';
