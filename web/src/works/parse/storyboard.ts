// Text to shots, assets and voice rows: the recognisers run in a fixed order
// over one map of shots by number and one list of assets.
import type { Asset, Shot, VoiceProfile } from '@/records/projectRecord';
import { readAssetSources, readCardsAndPanels } from './assetBlocks';
import {
  ShotIndex,
  ShotMap,
  readImageBlocks,
  readJsonBlocks,
  readLensBlocks,
  readLocations,
  readSimpleHeaders,
  readVideoBlocks,
} from './shotBlocks';
import { stripBom } from '@/shell/text/bom';

export type ParseMode = 'all' | 'asset' | 'shot' | 'video';

export interface ParsedStoryboard {
  assets: Asset[];
  shots: Shot[];
  voiceProfiles: VoiceProfile[];
  type: ParseMode;
}

export function parseStoryboardText(text: string, mode: ParseMode = 'all'): ParsedStoryboard {
  const source = typeof text === 'string' ? stripBom(text).replace(/\r\n?/gu, '\n') : '';
  const shots = new ShotMap();
  let assets: Asset[] = [];
  const voices: VoiceProfile[] = [];
  const on = (...modes: ParseMode[]): boolean => modes.includes(mode);

  const ix = new ShotIndex(source);
  if (on('all')) readJsonBlocks(source, shots, assets);
  if (on('all', 'shot')) readImageBlocks(ix, shots);
  if (on('all', 'video')) readVideoBlocks(ix, shots);
  if (on('all', 'shot')) readSimpleHeaders(source, shots);
  if (on('all', 'shot')) readLensBlocks(ix, shots);
  if (on('all', 'shot', 'video')) readLocations(ix, shots);
  if (on('all', 'asset')) readAssetSources(source, assets, voices);
  if (on('all') && shots.size === 0) readCardsAndPanels(source, shots, assets);

  // One asset per type and name, the first kept; nameless ones dropped.
  const seen = new Set<string>();
  assets = assets.filter((a) => {
    const key = `${a.type}\u0000${a.name}`;
    if (!a.name || seen.has(key)) return false;
    seen.add(key);
    return true;
  });

  for (const a of assets) {
    if (a.type === 'character' && a.voiceProfile) {
      voices.push({ characterName: a.name, voiceType: a.voiceProfile, ageFeel: '', texture: '', firstDelivery: '', notes: '' });
    }
  }
  // One voice row per trimmed name, the last kept.
  const byName = new Map<string, VoiceProfile>();
  for (const v of voices) {
    const name = v.characterName.trim();
    if (!name || !v.voiceType.trim()) continue;
    byName.delete(name);
    byName.set(name, { ...v, characterName: name });
  }

  return {
    assets,
    shots: [...shots.byNumber.values()].sort((a, b) => a.index - b.index),
    voiceProfiles: [...byName.values()],
    type: mode,
  };
}
