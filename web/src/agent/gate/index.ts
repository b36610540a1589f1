export * from './gate';
export * from './ledger';
export * from './relay';
export * from './toolSets';
