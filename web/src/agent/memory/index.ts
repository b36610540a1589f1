// Long-term agent memory: the store, the save_memory tool and preference distillation.
export * from './store';
export * from './tool';
export * from './distill';
export * from './shared';
