// Roads from the plan dialog to functions other modules own, each a small
// typed registration. The narration packing, product-image keys and audio
// functions come from the media module; the work-output manifest, source
// document and chapter split from the agent module. Until one is
// registered its default says so plainly (or, for the step outputs, writes
// the file under outputs/ without a manifest entry).
import type { SubtitleCue } from '../subtitles';
import type { ProjectRecord, Shot } from '../../projectRecord';
import type { WriteJournal } from './writeJournal';

export interface NarrationPacking {
  /** Packs narration units aligned to cues into shots of `durationSec`. */
  packShots(units: { text: string; cues: SubtitleCue[] }[], durationSec: number): Shot[];
  /** The first problem of a packed timeline, or null. */
  checkTimeline(shots: Shot[], cues: SubtitleCue[]): string | null;
  /** The shot list document and the cue list JSON written beside the plan. */
  renderShotList(shots: Shot[]): string;
  renderCueList(cues: SubtitleCue[]): string;
}

export interface PlanMediaSeams {
  narration: NarrationPacking | null;
  /** The media key of a product image. */
  productImageKey: (productId: string, fileName: string, position: number) => string;
  /** The length of an audio clip in milliseconds (rejects when it cannot decode). */
  audioDurationMs: (blob: Blob) => Promise<number>;
}

export interface PlanAgentSeams {
  /** Writes one step output through the journal; answers its path relative to the work folder. */
  writeStepOutput: (journal: WriteJournal, step: string, fileName: string, text: string) => Promise<string>;
  /** The work's source document for a new source text, or null to leave it unset. */
  buildSourceDocument: ((work: ProjectRecord, text: string, sourceId: string) => unknown) | null;
  /** Splits the source text into chapters (written through the journal); answers how many. */
  splitChapters: ((journal: WriteJournal, text: string) => Promise<number>) | null;
  /** Splits a comic source text into issues (episodes); answers them. */
  splitComicIssues: ((text: string, plan: unknown) => { title: string; text: string }[]) | null;
}

export const NARRATION_MISSING_TEXT = '解说装箱功能尚未接入';

const mediaDefaults = (): PlanMediaSeams => ({
  narration: null,
  productImageKey: (productId, fileName, position) => {
    const ext = /\.([a-z0-9]+)$/i.exec(fileName)?.[1]?.toLowerCase() ?? 'png';
    return `产品图/${productId}_${position}.${ext}`;
  },
  audioDurationMs: async (blob) => (await import('@/media/audio')).audioDurationMs(blob),
});

const agentDefaults = (): PlanAgentSeams => ({
  writeStepOutput: async (journal, step, fileName, text) => {
    const rel = `outputs/${step}/${fileName}`;
    await journal.writeText(rel, text);
    return rel;
  },
  buildSourceDocument: null,
  splitChapters: null,
  splitComicIssues: null,
});

let media = mediaDefaults();
let agent = agentDefaults();

export const planMedia = (): PlanMediaSeams => media;
export const planAgent = (): PlanAgentSeams => agent;

/** Registers (part of) the media functions; null restores the defaults. */
export function setPlanMediaSeams(next: Partial<PlanMediaSeams> | null): void {
  media = next ? { ...media, ...next } : mediaDefaults();
}

/** Registers (part of) the agent functions; null restores the defaults. */
export function setPlanAgentSeams(next: Partial<PlanAgentSeams> | null): void {
  agent = next ? { ...agent, ...next } : agentDefaults();
}
