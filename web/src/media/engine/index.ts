// The generation engine: one shot's grid image or video, or one asset card's
// image, from the composed request to the stored version and its run record.
export * from './types';
export { type EngineEnv, engineEnv, setEngineEnv } from './env';
export { type GenerationScope, imageCapabilityOf, loadImageCapability, loadVideoCapability, scopeOf, videoCapabilityOf } from './capability';
export { GRID_PENDING_TEXT, generateNumOf, generateShotGrid, gridAspectRatio } from './grid';
export { EMPTY_VIDEO_TEXT, VIDEO_PENDING_TEXT, acceptsTwoFrames, badVideoTypeText, generateShotVideo } from './video';
export { NO_ASSET_PROMPT_TEXT, PRODUCT_CARD_TEXT, RATE_LIMIT_WAIT_MS, generateAssetImage, planProductImageKeys } from './asset';
export { ASSET_FIELD_TAGS, assetFieldsSystemText, assetFieldsUserText, completeAssetFields, parseAssetFields } from './fields';
export { MAX_VERSIONS, mediaKeyCensus, pushGridVersion, pushVideoVersion, removeGridVersion, removeVideoVersion } from './versions';
export { type ShotBadge, clampConcurrency, isRateLimited, progressLabel, resetErrorStatuses, sanitizeIdempotencyKey, shotBadge, videoIdempotencyKey } from './progress';
export { COMIC_NO_VIDEO_TEXT, comicLineRefusal } from './refusals';
export { shotsMissingGrid, shotsMissingVideo } from './shots';
export { applyCapturedFrame, setShotGridImage } from './frames';
export { pickDurationResolution, pickNarrationDuration } from '@/media/compose';
