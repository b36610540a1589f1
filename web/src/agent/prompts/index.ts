// The agent's standing instructions and the prompt blocks around them.
export * from './system';
export * from './blocks';
