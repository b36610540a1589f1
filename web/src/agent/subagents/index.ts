// Sub-agents, the task list tool and the relay tools.
export * from './manager';
export * from './tools';
export * from './todos';
export * from './relayTool';
