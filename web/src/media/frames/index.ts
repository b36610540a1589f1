// Frame tools: still and tail frames through the host's ffmpeg, the duration
// probe, remote video downloads, and writing a frame into the next shot.
export * from './capture';
export * from './remote';
export * from './nextShot';
