// The asset components and functions other views of a work use.
export { default as AssetCard } from './AssetCard.vue';
export { default as AssetEditModal } from './AssetEditModal.vue';
export { default as AssetLibModal } from './AssetLibModal.vue';
export { default as AssetLibraryHost } from './AssetLibraryHost.vue';
export { default as AssetThumb } from './AssetThumb.vue';
export { default as VoiceAudioButton } from './VoiceAudioButton.vue';
export { default as VoiceEditModal } from './VoiceEditModal.vue';
export * from './assetList';
export * from './assetSeams';
export { deleteAssetCards, createVoiceCards, cleanupMedia, deleteCurrentImage } from './assetOps';
export {
  addToGlobalAssets,
  deleteGlobalAssetMedia,
  findGlobalAssetFor,
  globalAssetUrl,
  isSafeGlobalKey,
  loadGlobalAssets,
  referenceGlobalAsset,
  saveGlobalAssets,
  type GlobalAsset,
} from './globalAssets';
export { bumpMediaVersion, mediaUrlOf, thumbUrlOf, useMediaUrl, useThumbUrl } from './mediaUrl';
