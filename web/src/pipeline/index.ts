// The pipeline rules of the agent's production line. The rest of the page
// imports them from here.
export * from './steps';
export * from './stepSelection';
export * from './failures';
export * from './fieldGate';
export * from './gates';
export * from './advance';
export * from './breaker';
export * from './comicPages';
export * from './types';
export * from './worksSeams';
