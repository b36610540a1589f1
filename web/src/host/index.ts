// The one module through which page code reaches the host. Import from
// '@/host'; only the window's bridge and the test hosts use the parts below
// directly.
export {
  type InvokeArgs,
  type Transport,
  NO_BRIDGE_TEXT,
  currentTransport,
  invoke,
  isDesktopHost,
  listen,
  openChannel,
  closeChannel,
  pluginInvoke,
  setTransport,
} from './invoke';
export type * from './commands';
export { type ErrorTextOptions, errorText } from './errorText';
export { base64ToBytes, bytesToBase64, parseBase64 } from './base64';
export { type HostPlatform, hostPlatform, hostSeparator, joinHostPath, loadHostPlatform } from './platform';
// The framework's plug-ins.
export { emitHostEvent, listenHostEvent } from './events';
export {
  CLOSE_REQUESTED_EVENT,
  type CloseRequestedEvent,
  closeWindow,
  destroyWindow,
  isWindowMaximized,
  minimizeWindow,
  onCloseRequested,
  setWindowDecorations,
  startWindowDragging,
  toggleMaximizeWindow,
  windowInnerSize,
  windowScaleFactor,
} from './window';
export { type DragDropEvent, onDragDropEvent } from './dragDrop';
export {
  appIdentifier,
  allowClipboardRead,
  appName,
  appVersion,
  exitProcess,
  openDialog,
  readClipboardText,
  relaunchProcess,
  saveDialog,
  writeClipboardText,
} from './desktop';
export { allowAssetDirectory, assetMediaUrl, convertFileSrc } from './asset';
export { localPathOfAssetUrl } from './mediaAddress';
export { hostFetch } from './http';
