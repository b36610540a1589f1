// The site files the settings view moves by hand: a candidate source read
// from a file the user picked, the blank template written where the user
// chose, and the sites folder opened in the file manager.
import { invoke } from '@/host';

/** The source of a site file (an absolute path to a .ts file). */
export const readSiteCandidate = (path: string) => invoke('read_api_site_candidate', { path });

/** Writes the blank site template to `targetPath` (an absolute .ts path). */
export const exportSiteTemplate = (targetPath: string) => invoke('export_api_site_template', { targetPath });

/** Opens the user's sites folder, creating it when missing. */
export const openSitesFolder = () => invoke('open_api_sites_dir');
