export * from './servers';
export * from './tools';
