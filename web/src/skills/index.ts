// Skills in the page: paths and windows, the providers and the repository,
// the catalogue, the agent's skill tools and the experience library.
export * from './paths';
export * from './providers';
export * from './repository';
export * from './catalog';
export * from './tools';
export * from './experience';
