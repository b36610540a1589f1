// Software decoding of HEVC videos the platform cannot show: the MP4 reader,
// the decoding clock, the worker protocol, the painter and the attachment.
export * from './mp4';
export * from './clock';
export * from './decoder';
export * from './painter';
export * from './attach';
export * from './useHevcFallback';
