// Visual employees: the registration schema, the registry and its selection
// functions, stage documents and whole templates, and the user's own
// templates with their dialog.
export * from './paths';
export * from './schema';
export * from './registry';
export * from './selection';
export * from './templates';
export * from './custom';
export * from './planWindow';
export { default as UserVisualTemplateModal } from './UserVisualTemplateModal.vue';
