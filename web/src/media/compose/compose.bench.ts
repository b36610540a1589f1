// Composition figures (asserts nothing; goal in brackets):
//   - one shot's grid prompt and image references, and its video prompt and
//     references, with 30 assets of which 12 are anchored [< 2 ms].
//   npx vitest bench --run src/media/compose/compose.bench.ts
import { bench, describe } from 'vitest'
import {
  type AnchorAsset,
  assembleGridPrompt,
  buildVideoConfig,
  gridIdentityMap,
  promptKind,
  referenceAnchorNote,
  selectImageReferences,
  selectVideoReferences,
  textAppearanceNote,
  type VideoCapability,
} from './index'

const TYPES = ['character', 'scene', 'prop', 'voice']
const assets: AnchorAsset[] = Array.from({ length: 30 }, (_, i) => ({
  id: `a${i}`,
  name: `资产${String.fromCharCode(0x4e00 + i * 7)}${i}`,
  type: TYPES[i % 4]!,
  imageKey: i % 5 === 0 ? '' : `资产/a${i}.png`,
  imageKeys: [`资产/a${i}_1.png`],
  audioKey: `音色/a${i}.mp3`,
  imagePrompt: '黑发，长风衣，左眉有疤',
}))
const anchors = assets.slice(0, 12).map((a) => `@${a.name}`)
const text = Array.from({ length: 6 }, (_, i) => `${i * 2}-${i * 2 + 2}秒：${anchors[i * 2]} 走向 ${anchors[i * 2 + 1]}，镜头缓慢推近，光线从左侧窗户打入。`).join('\n')
const shot = { content: text, gridPrompt: `【Grid 1】${text}\n【Grid 2】\n【Grid 3】\n【Grid 4】`, gridKey: 'grid.png', videoRefKeys: ['up.png'] }
const imageCap = { siteId: 's', modelName: 'm', singleImage: true, multiReference: true, maxReferenceImages: 9, sizes: ['2K'], aspectRatios: ['9:16'] }
const videoCap: VideoCapability = {
  siteId: 's',
  modelName: 'v',
  multiReference: true,
  maxImageReferences: 9,
  audioAllowed: true,
  modes: ['singleImage', ['imageReference:9', 'audioReference:3'], ['imageReference:4', 'videoReference:1']],
  aspectRatios: ['9:16', '16:9'],
  durationResolutionMap: [{ duration: [5, 10], resolution: ['720p'] }],
}

describe('composition, 30 assets', () => {
  bench('grid prompt and image references', () => {
    promptKind(null, shot, 'image')
    const sel = selectImageReferences({ shot, assets, capability: imageCap, maxAssets: 9 })
    const map = gridIdentityMap(sel.selectedReferences.map((r) => ({ name: r.label, type: r.type })), true)
    assembleGridPrompt(shot.gridPrompt, { enabled: true, prompt: '水墨' }, { styleReferenceAttached: true, prefix: '前', suffix: '后' }).length + map.length
  })
  bench('video prompt and references', () => {
    const sel = selectVideoReferences({ shot, assets, capability: videoCap })
    buildVideoConfig({
      shot,
      project: {},
      capability: videoCap,
      referenceList: sel.selectedReferences,
      referenceAnchorNote: referenceAnchorNote(sel.selectedReferences, assets),
      textAppearanceNote: textAppearanceNote(shot, assets, sel.selectedReferences),
      timelineToShotLabels: true,
    })
  })
})
