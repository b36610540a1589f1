// The maker's service addresses (build settings of the host): the tutorial
// page and the filing number with its site. Empty outside the host.
import { invoke, isDesktopHost, pluginInvoke } from '@/host';

export interface ServiceAddresses {
  tutorialUrl: string;
  filingNumber: string;
  filingUrl: string;
  /** The announcement service's base address; empty: none. */
  announcementBase: string;
  /** The cloud-GPU service: developer API, app market, and the web pages of both. */
  cloudGpuApiBase: string;
  cloudGpuMarketBase: string;
  cloudGpuWebBase: string;
  cloudGpuMarketWebBase: string;
  /** The Dreamina vendor's published version.json (https). */
  dreaminaVersionUrl: string;
  /** The Dreamina vendor's install script (https). */
  dreaminaInstallScriptUrl: string;
  /** Expected sha256 (hex) of that script; empty: not checked. */
  dreaminaInstallScriptSha256: string;
  /** The LibTV vendor's landing record that names its installer (https). */
  libtvInstallerLandingUrl: string;
}

const EMPTY: ServiceAddresses = {
  tutorialUrl: '',
  filingNumber: '',
  filingUrl: '',
  announcementBase: '',
  cloudGpuApiBase: '',
  cloudGpuMarketBase: '',
  cloudGpuWebBase: '',
  cloudGpuMarketWebBase: '',
  dreaminaVersionUrl: '',
  dreaminaInstallScriptUrl: '',
  dreaminaInstallScriptSha256: '',
  libtvInstallerLandingUrl: '',
};
let cached: Promise<ServiceAddresses> | null = null;

export function serviceAddresses(): Promise<ServiceAddresses> {
  if (!cached) {
    cached = (async () => {
      if (!isDesktopHost()) return EMPTY;
      try {
        const got = await pluginInvoke('app', 'service_addresses');
        return { ...EMPTY, ...got };
      } catch {
        return EMPTY;
      }
    })();
  }
  return cached;
}

/** Opens an outside address: the system browser in the host, a new tab otherwise; errors ignored. */
export async function openExternal(url: string): Promise<void> {
  if (!url) return;
  try {
    if (isDesktopHost()) {
      await invoke('open_url', { url });
    } else {
      window.open(url, '_blank', 'noopener');
    }
  } catch {
    // Opening is a convenience; nothing to report.
  }
}

export function resetServiceAddressesForTest(): void {
  cached = null;
}
