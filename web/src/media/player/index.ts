// The episode player and the shot's reference manager.
export { default as PlayerModal } from './PlayerModal.vue';
export { default as RefManageModal } from './RefManageModal.vue';
export * from './playerClips';
export * from './refManage';
export { mediaErrorText } from './mediaErrors';
