// The shots a batch or a tool still has to make media for.
import type { Shot } from '@/records/projectRecord';
import { trimmedText } from '@/shell/values';

const inEpisodes = (shot: Shot, episodes?: ReadonlySet<string> | readonly string[]): boolean => {
  const set = episodes instanceof Set ? episodes : new Set(episodes ?? []);
  return set.size === 0 || set.has(trimmedText(shot.episodeId));
};

/** Shots with an image prompt and no grid image, optionally only of the given episodes. */
export function shotsMissingGrid(shots: readonly Shot[], episodes?: ReadonlySet<string> | readonly string[]): Shot[] {
  return shots.filter((s) => trimmedText(s.gridPrompt) && !trimmedText(s.gridKey) && inEpisodes(s, episodes));
}

/** Shots with a video prompt and neither a video key nor a video address. */
export function shotsMissingVideo(shots: readonly Shot[], episodes?: ReadonlySet<string> | readonly string[]): Shot[] {
  return shots.filter((s) => trimmedText(s.content) && !trimmedText(s.videoKey) && !trimmedText(s.videoUrl) && inEpisodes(s, episodes));
}
