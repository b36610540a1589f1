// Local media services of the engine: image sizes from bytes, shotboards, and
// the video duration probe.
export * from './imageSize';
export * from './layout';
export * from './compose';
export * from './frames';
