// The project plan: its record and check, the decision document, subtitles,
// source-kind guess, products and the style seam.
export * from './projectPlan';
export * from './products';
export * from './subtitles';
export * from './sourceKind';
export * from './decision';
export * from './styles';
