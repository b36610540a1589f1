// The video request of a shot: duration and resolution from the model's map,
// the aspect ratio the model accepts, and the composed prompt.
import { planOf, type PlanHolder, type WorkPlan } from '@/records/workPlan'
import type { AnchorShot } from './anchors'
import { type DurationResolutionEntry, type VideoCapability } from './references'
import { composeVideoPrompt, videoPromptBody } from './videoPrompt'

export interface DurationChoice {
  duration: number
  resolution: string
}

const entries = (c: Pick<VideoCapability, 'durationResolutionMap'> | null | undefined): DurationResolutionEntry[] =>
  Array.isArray(c?.durationResolutionMap) ? c!.durationResolutionMap : []

/** The preferred pair when one entry has both, else the preferred duration's entry, else the first entry's first pair. */
export function pickDurationResolution(
  capability: Pick<VideoCapability, 'durationResolutionMap'> | null | undefined,
  want: { duration?: number; resolution?: string } = {},
): DurationChoice | null {
  const map = entries(capability)
  if (map.length === 0) return null
  const { duration, resolution } = want
  if (duration !== undefined && resolution) {
    if (map.some((e) => e.duration.includes(duration) && e.resolution.includes(resolution))) return { duration, resolution }
  }
  if (duration !== undefined) {
    const e = map.find((x) => x.duration.includes(duration) && x.resolution.length > 0)
    if (e) return { duration, resolution: e.resolution[0]! }
  }
  const first = map[0]!
  return first.duration.length && first.resolution.length ? { duration: first.duration[0]!, resolution: first.resolution[0]! } : null
}

/** The allowed duration closest to `seconds` (ties go to the shorter), with the preferred resolution when its entry lists it. */
export function pickNarrationDuration(
  capability: Pick<VideoCapability, 'durationResolutionMap'> | null | undefined,
  seconds: number,
  resolution?: string,
): DurationChoice | null {
  const firstEntry = new Map<number, string[]>()
  for (const e of entries(capability)) {
    for (const d of e.duration) if (d > 0 && !firstEntry.has(d)) firstEntry.set(d, e.resolution)
  }
  let best: number | null = null
  for (const d of firstEntry.keys()) {
    if (best === null || Math.abs(d - seconds) < Math.abs(best - seconds) || (Math.abs(d - seconds) === Math.abs(best - seconds) && d < best)) best = d
  }
  if (best === null) return null
  const res = firstEntry.get(best)!
  const chosen = resolution && res.includes(resolution) ? resolution : res[0]
  return chosen ? { duration: best, resolution: chosen } : null
}

export interface VideoConfigShot extends AnchorShot {
  duration?: string
  narration?: { targetDurationMs?: number } | null
}

export interface VideoConfigInput {
  shot: VideoConfigShot
  project: PlanHolder & { [key: string]: unknown }
  capability: VideoCapability
  referenceList?: unknown[]
  autoShotDuration?: boolean
  fallbackAspectRatio?: string
  preferredAspectRatio?: string
  preferredDuration?: number
  preferredResolution?: string
  audioEnabled?: boolean
  referenceAnchorNote?: string
  textAppearanceNote?: string
  /** Relabel time markers (the setting, or the model's demand). */
  timelineToShotLabels?: boolean
  prefix?: string
  suffix?: string
  audioCount?: number
}

export interface BuiltVideoConfig {
  prompt: string
  duration: number
  resolution: string
  aspectRatio: string
  mode: unknown[]
  referenceList?: unknown[]
  audio?: true
}

const RATIO = /^\d+:\d+$/

function durationTarget(shot: VideoConfigShot, plan: WorkPlan): number | null {
  const slot = shot.narration?.targetDurationMs
  if (typeof slot === 'number' && slot > 0) return slot / 1000
  const narration = plan.narration as { generationDurationSec?: unknown } | undefined
  const g = narration?.generationDurationSec
  return typeof g === 'number' && g > 0 ? g : null
}

export function videoDurationChoice(o: VideoConfigInput): DurationChoice {
  const target = durationTarget(o.shot, planOf(o.project) ?? {})
  let choice: DurationChoice | null
  if (target !== null && o.preferredDuration === undefined) {
    choice = pickNarrationDuration(o.capability, target, o.preferredResolution)
  } else {
    let duration = o.preferredDuration
    if (duration === undefined && o.autoShotDuration) {
      const n = Math.trunc(Number(String(o.shot.duration ?? '').replace(/[^\d.]/g, '')))
      if (Number.isFinite(n) && n > 0) duration = n
    }
    choice = pickDurationResolution(o.capability, { duration, resolution: o.preferredResolution })
  }
  if (!choice) throw new Error(`视频模型 ${o.capability.modelName} 未声明合法的时长/分辨率组合`)
  return choice
}

export function videoAspectRatio(o: Pick<VideoConfigInput, 'capability' | 'project' | 'preferredAspectRatio' | 'fallbackAspectRatio'>): string {
  const planned = planOf(o.project)?.aspectRatio
  const planRatio = typeof planned === 'string' ? planned.trim() : ''
  const wanted = o.preferredAspectRatio?.trim() || planRatio || o.fallbackAspectRatio?.trim() || '9:16'
  const listed = (o.capability.aspectRatios ?? []).filter((r) => RATIO.test(r))
  if (listed.length) return listed.includes(wanted) ? wanted : listed[0]!
  return wanted === '16:9' ? '16:9' : '9:16'
}

export function buildVideoConfig(o: VideoConfigInput): BuiltVideoConfig {
  const { duration, resolution } = videoDurationChoice(o)
  const relabel = Boolean(o.timelineToShotLabels || o.capability.requireTimelineToShot)
  const body = videoPromptBody(typeof o.shot.content === 'string' ? o.shot.content : '', relabel)
  const refs = o.referenceList ?? []
  const prompt = composeVideoPrompt(body, {
    anchorNote: o.referenceAnchorNote,
    hasReferences: refs.length > 0,
    prefix: o.prefix,
    suffix: o.suffix,
    audioCount: o.audioCount,
    textAppearanceNote: o.textAppearanceNote,
  })
  return {
    prompt,
    duration,
    resolution,
    aspectRatio: videoAspectRatio(o),
    mode: o.capability.modes,
    ...(refs.length ? { referenceList: refs } : {}),
    ...(o.audioEnabled && o.capability.audioAllowed ? { audio: true as const } : {}),
  }
}
