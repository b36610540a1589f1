// Work output tools and e-commerce drafts.
export * from './ecomDraft';
export * from './tools';
