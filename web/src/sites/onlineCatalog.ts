// The online site catalogue as the settings view uses it: the maker's list
// of updated API sites and the verified download of one site's source. The
// host fetches and checks everything (size, SHA-256, signature); this module
// only wraps the two commands and decides which installed sites have an
// update on offer.
import { type OnlineSiteCatalog, type OnlineSiteEntry, invoke, isDesktopHost } from '@/host';

/** An installed site and the version its source declares ("" when none). */
export interface InstalledSiteVersion {
  id: string;
  version: string;
}

export interface SiteUpdateOffer {
  siteId: string;
  currentVersion: string;
  entry: OnlineSiteEntry;
}

export const DESKTOP_ONLY_TEXT = '在线更新需要桌面环境';

/** The checked catalogue; rejects with the host's "读取插件更新清单失败：…" text. */
export async function fetchOnlineCatalog(): Promise<OnlineSiteCatalog> {
  if (!isDesktopHost()) throw new Error(DESKTOP_ONLY_TEXT);
  return invoke('api_site_online_manifest');
}

/** The verified source text of one catalogue entry; nothing is installed here. */
export async function downloadOnlineSite(siteId: string, entry: OnlineSiteEntry): Promise<string> {
  if (!isDesktopHost()) throw new Error(DESKTOP_ONLY_TEXT);
  return invoke('api_site_download_online', { siteId, entry });
}

// Each part counts as the whole number it begins with; anything else is 0.
function versionParts(version: string): number[] {
  const text = version.trim().replace(/^[vV]/, '');
  return text.split(/[.+-]/).map((part) => {
    const digits = /^\d+/.exec(part);
    return digits ? Number(digits[0]) : 0;
  });
}

/** True when version `a` is strictly newer than `b` (a leading "v" is ignored). */
export function isVersionNewer(a: string, b: string): boolean {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

/** One offer per installed site whose catalogue entry declares a newer version. */
export function computeUpdateOffers(catalog: OnlineSiteCatalog, installed: InstalledSiteVersion[]): SiteUpdateOffer[] {
  const offers: SiteUpdateOffer[] = [];
  for (const site of installed) {
    const entry = Object.prototype.hasOwnProperty.call(catalog.sites, site.id) ? catalog.sites[site.id] : undefined;
    if (entry && isVersionNewer(entry.version, site.version)) {
      offers.push({ siteId: site.id, currentVersion: site.version, entry });
    }
  }
  return offers;
}
