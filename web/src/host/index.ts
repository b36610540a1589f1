// The one module through which page code reaches the host. Import from
// '@/host'; only the window's bridge and the test hosts use the parts below
// directly.
export {
  type InvokeArgs,
  type Transport,
  NO_BRIDGE_TEXT,
  currentTransport,
  errorText,
  invoke,
  isDesktopHost,
  listen,
  openChannel,
  pluginInvoke,
  setTransport,
} from './invoke';
export { type HostPlatform, hostPlatform, hostSeparator, joinHostPath, loadHostPlatform } from './platform';
