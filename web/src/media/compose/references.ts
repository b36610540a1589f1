// Which reference media go with a request: asset images for grid and page
// images within the model's image count, and the storyboard image, uploads,
// asset images and voices for videos within the best of the model's modes.
import { type AnchorAsset, type AnchorShot, assetAudioKey, assetDisplayImageKey, shotReferencedAssets, sortByAssetType } from './anchors'

export interface ImageCapability {
  siteId: string
  modelName: string
  singleImage: boolean
  multiReference: boolean
  maxReferenceImages?: number
  sizes: string[]
  aspectRatios: string[]
}

export interface DurationResolutionEntry {
  duration: number[]
  resolution: string[]
}

export interface VideoCapability {
  siteId: string
  modelName: string
  multiReference: boolean
  maxImageReferences: number
  audioAllowed: boolean
  modes: unknown[]
  aspectRatios: string[]
  durationResolutionMap: DurationResolutionEntry[]
  requireTimelineToShot?: boolean
}

/** How many reference images an image model accepts; undefined = no declared number. */
export function imageSendLimit(capability: ImageCapability | null | undefined): number | undefined {
  if (!capability) return 0
  if (capability.multiReference) {
    const max = capability.maxReferenceImages
    return typeof max === 'number' && Number.isFinite(max) ? Math.max(0, Math.floor(max)) : undefined
  }
  return capability.singleImage ? 1 : 0
}

// ---- images ----------------------------------------------------------------

export type ImageOmission = 'no-media' | 'model-unsupported' | 'model-limit'

export interface ImageReference {
  id: string
  assetId: string
  label: string
  type: string
  blobKey: string
  selected: boolean
  omittedReason?: ImageOmission
}

export interface ImageSelection {
  allReferences: ImageReference[]
  selectedReferences: ImageReference[]
  omittedReferences: ImageReference[]
  sendLimit?: number
}

export interface ImageSelectionInput {
  shot: AnchorShot
  assets: readonly AnchorAsset[]
  capability: ImageCapability | null | undefined
  maxAssets?: number
  productType?: string
}

export function selectImageReferences(o: ImageSelectionInput): ImageSelection {
  const candidates = sortByAssetType(shotReferencedAssets(o.shot, o.assets, o.productType).filter((a) => a.type !== 'voice'))
  let limit = imageSendLimit(o.capability)
  if (o.capability && typeof o.maxAssets === 'number') limit = limit === undefined ? o.maxAssets : Math.min(limit, o.maxAssets)
  let taken = 0
  const all = candidates.map((a): ImageReference => {
    const ref: ImageReference = { id: a.id, assetId: a.id, label: a.name, type: a.type, blobKey: assetDisplayImageKey(a), selected: false }
    if (!ref.blobKey) ref.omittedReason = 'no-media'
    else if (limit === 0) ref.omittedReason = 'model-unsupported'
    else if (limit !== undefined && taken >= limit) ref.omittedReason = 'model-limit'
    else {
      ref.selected = true
      taken++
    }
    return ref
  })
  return {
    allReferences: all,
    selectedReferences: all.filter((r) => r.selected),
    omittedReferences: all.filter((r) => !r.selected),
    ...(limit === undefined ? {} : { sendLimit: limit }),
  }
}

// ---- videos ----------------------------------------------------------------

export type RefKind = 'image' | 'video' | 'audio'
export type RefOrigin = 'storyboard' | 'upload-image' | 'asset' | 'upload-video' | 'upload-audio'
export type VideoOmission = 'duplicate' | 'no-media' | 'text-anchor' | 'model-limit' | 'model-unsupported'

export interface VideoReference {
  id: string
  kind: RefKind
  origin: RefOrigin
  blobKey: string
  label: string
  assetId?: string
  selected: boolean
  omittedReason?: VideoOmission
}

export interface VideoSelection {
  selectedMode: unknown
  allReferences: VideoReference[]
  selectedReferences: VideoReference[]
  omittedReferences: VideoReference[]
  errors: string[]
}

export interface VideoSelectionInput {
  shot: AnchorShot & { gridKey?: string; videoRefKeys?: string[]; videoVideoRefKeys?: string[]; videoAudioRefKeys?: string[] }
  assets: readonly AnchorAsset[]
  capability: Pick<VideoCapability, 'modes'> | null | undefined
  referenceAssetsEnabled?: boolean
  skipCharacterAssetImages?: boolean
  productType?: string
}

export type ModeLimits = Record<RefKind, number>

/** The per-kind limits of one model mode, or null when the mode does not limit selection. */
export function modeLimits(mode: unknown): ModeLimits | null {
  if (Array.isArray(mode)) {
    const limits: ModeLimits = { image: 0, video: 0, audio: 0 }
    for (const entry of mode) {
      const m = typeof entry === 'string' ? /^(image|video|audio)Reference:(\d+)$/.exec(entry) : null
      if (m) limits[m[1] as RefKind] = Number(m[2])
    }
    return limits
  }
  switch (mode) {
    case 'singleImage':
    case 'startFrameOptional':
      return { image: 1, video: 0, audio: 0 }
    case 'endFrameOptional':
      return { image: 2, video: 0, audio: 0 }
    case 'text':
      return { image: 0, video: 0, audio: 0 }
    default:
      return null
  }
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : [])

function videoCandidates(o: VideoSelectionInput): VideoReference[] {
  const out: VideoReference[] = []
  const seen = new Set<string>()
  const add = (c: Omit<VideoReference, 'id' | 'selected'>): void => {
    const ref: VideoReference = { id: `ref-${out.length + 1}`, selected: false, ...c }
    if (!ref.blobKey) ref.omittedReason = 'no-media'
    else if (seen.has(`${ref.kind}\u0000${ref.blobKey}`)) ref.omittedReason = 'duplicate'
    else seen.add(`${ref.kind}\u0000${ref.blobKey}`)
    out.push(ref)
  }
  const gridKey = typeof o.shot.gridKey === 'string' ? o.shot.gridKey.trim() : ''
  if (gridKey) add({ kind: 'image', origin: 'storyboard', blobKey: gridKey, label: '本镜分镜图' })
  texts(o.shot.videoRefKeys).forEach((k, i) => add({ kind: 'image', origin: 'upload-image', blobKey: k.trim(), label: `上传图 ${i + 1}` }))
  const referenced = shotReferencedAssets(o.shot, o.assets, o.productType)
  for (const a of sortByAssetType(referenced.filter((x) => x.type !== 'voice'))) {
    add({ kind: 'image', origin: 'asset', blobKey: assetDisplayImageKey(a), label: a.name, assetId: a.id })
  }
  for (const a of referenced.filter((x) => x.type === 'voice')) {
    add({ kind: 'audio', origin: 'asset', blobKey: assetAudioKey(a), label: a.name, assetId: a.id })
  }
  texts(o.shot.videoVideoRefKeys).forEach((k, i) => add({ kind: 'video', origin: 'upload-video', blobKey: k.trim(), label: `上传视频 ${i + 1}` }))
  texts(o.shot.videoAudioRefKeys).forEach((k, i) => add({ kind: 'audio', origin: 'upload-audio', blobKey: k.trim(), label: `上传音频 ${i + 1}` }))
  if (o.skipCharacterAssetImages) {
    const characters = new Set(referenced.filter((a) => a.type === 'character').map((a) => a.id))
    for (const r of out) {
      if (!r.omittedReason && r.origin === 'asset' && r.kind === 'image' && r.assetId && characters.has(r.assetId)) r.omittedReason = 'text-anchor'
    }
  }
  return out
}

/** Walks `refs` in order, taking each while its kind is below the limit. */
function takeWithin(refs: readonly VideoReference[], limits: ModeLimits): Set<VideoReference> {
  const counts: ModeLimits = { image: 0, video: 0, audio: 0 }
  const taken = new Set<VideoReference>()
  for (const r of refs) {
    if (counts[r.kind] < limits[r.kind]) {
      counts[r.kind]++
      taken.add(r)
    }
  }
  return taken
}

function score(taken: Set<VideoReference>): number[] {
  const by = (k: RefKind): number => [...taken].filter((r) => r.kind === k).length
  return [taken.size, by('image'), by('video'), by('audio')]
}

const better = (a: number[], b: number[]): boolean => {
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i]! > b[i]!
  return false
}

export function selectVideoReferences(o: VideoSelectionInput): VideoSelection {
  const all = videoCandidates(o)
  const open = all.filter((r) => !r.omittedReason)
  const modes = Array.isArray(o.capability?.modes) ? o.capability!.modes : []
  let best: { mode: unknown; limits: ModeLimits; taken: Set<VideoReference> } | null = null
  for (const mode of modes) {
    const limits = modeLimits(mode)
    if (!limits) continue
    const taken = takeWithin(open, limits)
    if (!best || better(score(taken), score(best.taken))) best = { mode, limits, taken }
  }
  const mark = (refs: readonly VideoReference[], taken: Set<VideoReference>): void => {
    for (const r of refs) {
      r.selected = taken.has(r)
      if (r.selected) delete r.omittedReason
      else r.omittedReason = best && best.limits[r.kind] > 0 ? 'model-limit' : 'model-unsupported'
    }
  }
  if (o.referenceAssetsEnabled === false) {
    const own = open.filter((r) => r.origin !== 'asset')
    for (const r of open) {
      if (r.origin === 'asset') {
        r.selected = false
        r.omittedReason = 'model-unsupported'
      }
    }
    mark(own, best ? takeWithin(own, best.limits) : new Set())
  } else {
    mark(open, best?.taken ?? new Set())
  }
  return {
    selectedMode: best ? best.mode : null,
    allReferences: all,
    selectedReferences: all.filter((r) => r.selected),
    omittedReferences: all.filter((r) => !r.selected),
    errors: [],
  }
}
