import { describe, expect, it } from 'vitest'
import { withPlan } from '@/records/workPlan'
import {
  type AnchorAsset,
  anchoredAssetIds,
  anchorsWithoutAsset,
  assembleGridPrompt,
  assetDisplayImageKey,
  buildVideoConfig,
  composeVideoPrompt,
  findAnchoredAssets,
  gridIdentityMap,
  pickDurationResolution,
  pickNarrationDuration,
  promptKind,
  referenceAnchorNote,
  removeAnchor,
  selectImageReferences,
  selectVideoReferences,
  shotReferencedAssets,
  STRICT_HEADER,
  textAppearanceNote,
  timelineToShotLabels,
  type VideoCapability,
} from './index'

const asset = (id: string, name: string, type = 'character', extra: Partial<AnchorAsset> = {}): AnchorAsset => ({
  id,
  name,
  type,
  imageKey: `资产/${name}.png`,
  ...extra,
})

const names = (list: AnchorAsset[]) => list.map((a) => a.name)

describe('anchors', () => {
  const lin = asset('a1', '林')
  const linxiao = asset('a2', '林小')
  const room = asset('a3', '客厅', 'scene')

  it.each([
    ['the longer name wins at one position', '@林小和@林', ['林小', '林']],
    ['no anchor right after a Latin letter', 'mail me at lin@林小 please', []],
    ['an anchor right after a full stop or a Chinese character', '推门。@林走进@客厅', ['林', '客厅']],
    ['full-width at sign, each asset once', '＠林看着@林', ['林']],
    ['a name inside a longer mention still matches its prefix', '@林小姐到了', ['林小']],
  ])('%s', (_label, content, expected) => {
    expect(names(findAnchoredAssets({ content }, [lin, linxiao, room]).assets)).toEqual(expected)
  })

  it('a text whose only token is image1 has no anchors and falls back to refIds', () => {
    const shot = { content: '参考 @image1 的构图', refIds: ['a3', 'gone'], lowConfidence: true }
    expect(findAnchoredAssets(shot, [lin, room]).hasAnchors).toBe(false)
    expect(anchoredAssetIds(shot, [lin, room])).toEqual([])
    expect(names(shotReferencedAssets(shot, [lin, room]))).toEqual(['客厅'])
    expect(shot.lowConfidence).toBe(false)
    expect(promptKind(null, { content: shot.content }, 'video')).toBe('multi_reference')
  })

  it('comics read the page prompt and the video prompt; others only the video prompt', () => {
    const shot = { gridPrompt: '@客厅 全景', content: '@林 推门' }
    expect(names(shotReferencedAssets(shot, [lin, room], 'comic'))).toEqual(['客厅', '林'])
    expect(names(shotReferencedAssets(shot, [lin, room], 'palvo'))).toEqual(['林'])
  })

  it('names without a card are listed once; names that begin with a card name are not', () => {
    expect(anchorsWithoutAsset({ content: '@王五 和@王五、@林小姐 @image2 @赵六' }, [lin, linxiao])).toEqual(['王五', '赵六'])
  })

  it('removing an anchor deletes it where it ends and tidies the spaces around punctuation', () => {
    const shot = { content: '@林 走向  @林小 ，@林。', gridPrompt: '@林 看' }
    removeAnchor(shot, '林')
    expect(shot).toEqual({ content: '走向 @林小，。', gridPrompt: '@林 看' })
    const comic = { content: 'x', gridPrompt: '（@林 ）看' }
    removeAnchor(comic, '林', 'comic')
    expect(comic.gridPrompt).toBe('（）看')
  })

  it('the display image is imageKey, else the newest non-empty history entry, else refKey', () => {
    expect(assetDisplayImageKey({ imageKey: ' a.png ', imageKeys: ['b.png'], refKey: 'r.png' })).toBe('a.png')
    expect(assetDisplayImageKey({ imageKey: '', imageKeys: ['b.png', 'c.png', ' '], refKey: 'r.png' })).toBe('c.png')
    expect(assetDisplayImageKey({ imageKeys: [], refKey: 'r.png' })).toBe('r.png')
  })
})

describe('prompt kinds', () => {
  const grid = (n: number[]) => n.map((k) => `【Grid 0${k}】画面`).join('\n')
  it.each([
    [grid([1, 2, 3, 4]), 'grid_storyboard'],
    [grid([1, 2, 3, 4, 5, 6]), 'grid_storyboard'],
    [grid([1, 2, 3, 4, 5]), 'default'],
    ['全能参考：@林 @客厅', 'multi_reference'],
    ['参考 @image3 与 @ video 1', 'multi_reference'],
    ['不要使用首帧图，直接生成', 'default'],
    ['首帧图：人物站在门口', 'first_frame'],
    ['Start from the first frame', 'first_frame'],
    ['do not use the first-frame image', 'default'],
    ['以 @image1 为主', 'multi_reference'],
  ])('%s → %s', (gridPrompt, kind) => {
    expect(promptKind(null, { gridPrompt }, 'image')).toBe(kind)
  })

  it('a video without a kind in its text takes it from the current image meta', () => {
    expect(promptKind(null, { content: '推近', referenceImageMeta: { mode: 'grok_grid_6' } }, 'video')).toBe('grid_storyboard')
    expect(promptKind(null, { content: '推近', referenceImageMeta: { mode: 'tail_frame_capture' } }, 'video')).toBe('first_frame')
    expect(promptKind(null, { content: '推近', referenceImageMeta: { mode: 'manual_upload' } }, 'video')).toBe('default')
  })
})

describe('reference selection', () => {
  const assets = [
    asset('p', '剑', 'prop'),
    asset('c1', '林', 'character', { imageKey: '', imageKeys: ['old.png', 'new.png'] }),
    asset('s', '客厅', 'scene'),
    asset('c2', '王', 'character', { imageKey: '', refKey: '' }),
    asset('v', '林声', 'voice', { audioKey: '声/林.mp3' }),
  ]
  const content = '@剑 @林 @客厅 @王 @林声'
  const image = (over: Partial<VideoCapability> & Record<string, unknown> = {}) => ({
    siteId: 's',
    modelName: 'm',
    singleImage: true,
    multiReference: true,
    maxReferenceImages: 2,
    sizes: ['2K'],
    aspectRatios: ['9:16'],
    ...over,
  })

  it('image references go character, scene, prop within the send limit', () => {
    const r = selectImageReferences({ shot: { content }, assets, capability: image() })
    expect(r.allReferences.map((x) => [x.label, x.blobKey, x.omittedReason ?? 'sent'])).toEqual([
      ['林', 'new.png', 'sent'],
      ['王', '', 'no-media'],
      ['客厅', '资产/客厅.png', 'sent'],
      ['剑', '资产/剑.png', 'model-limit'],
    ])
    expect(r.sendLimit).toBe(2)
    expect(selectImageReferences({ shot: { content }, assets, capability: image({ maxReferenceImages: undefined }), maxAssets: 1 }).sendLimit).toBe(1)
    expect(selectImageReferences({ shot: { content }, assets, capability: image({ multiReference: false, singleImage: false }) }).omittedReferences.map((x) => x.omittedReason)).toEqual([
      'model-unsupported',
      'no-media',
      'model-unsupported',
      'model-unsupported',
    ])
    expect(selectImageReferences({ shot: { content }, assets, capability: null }).sendLimit).toBe(0)
  })

  const video = (modes: unknown[]) => ({ modes })
  const shot = { content: '@林 @客厅 @林声', gridKey: 'grid.png', videoRefKeys: ['grid.png'] }

  it('the mode that takes the most wins: a list of 3 images and 1 audio over a single image', () => {
    const r = selectVideoReferences({ shot, assets, capability: video(['singleImage', ['imageReference:3', 'audioReference:1']]) })
    expect(r.selectedMode).toEqual(['imageReference:3', 'audioReference:1'])
    expect(r.allReferences.map((x) => `${x.id} ${x.origin} ${x.label} ${x.omittedReason ?? 'sent'}`)).toEqual([
      'ref-1 storyboard 本镜分镜图 sent',
      'ref-2 upload-image 上传图 1 duplicate',
      'ref-3 asset 林 sent',
      'ref-4 asset 客厅 sent',
      'ref-5 asset 林声 sent',
    ])
  })

  it('limits mark model-limit or model-unsupported; asset references off keep only own media', () => {
    const r = selectVideoReferences({ shot, assets, capability: video(['singleImage']) })
    expect(r.omittedReferences.map((x) => `${x.label}:${x.omittedReason}`)).toEqual(['上传图 1:duplicate', '林:model-limit', '客厅:model-limit', '林声:model-unsupported'])
    const off = selectVideoReferences({ shot, assets, capability: video([['imageReference:3']]), referenceAssetsEnabled: false })
    expect(off.selectedReferences.map((x) => x.label)).toEqual(['本镜分镜图'])
    expect(off.omittedReferences.filter((x) => x.origin === 'asset').every((x) => x.omittedReason === 'model-unsupported')).toBe(true)
    expect(selectVideoReferences({ shot, assets, capability: null }).selectedMode).toBeNull()
  })

  it('skipping character images marks them text-anchor and lists the character in the appearance note', () => {
    const withPrompt = assets.map((a) => (a.id === 'c1' ? { ...a, imagePrompt: '黑发，白衬衫' } : a))
    const r = selectVideoReferences({ shot, assets: withPrompt, capability: video([['imageReference:4', 'audioReference:1']]), skipCharacterAssetImages: true })
    expect(r.allReferences.find((x) => x.label === '林')?.omittedReason).toBe('text-anchor')
    expect(textAppearanceNote(shot, withPrompt, r.selectedReferences)).toBe(
      '【无图角色外形】\n@林 ＝ 黑发，白衬衫\n画面中出现上列 @角色名 时保持该外形，不换脸、不换装。',
    )
    const note = referenceAnchorNote(r.selectedReferences, withPrompt)
    expect(note.split('\n').slice(3, 6)).toEqual(['第1张图＝本镜首帧参考图（本镜开场画面结构与镜头参考使用）', '第2张图＝@客厅（场景）', '第1段参考音频＝@林声（音色）'])
    expect(referenceAnchorNote([], withPrompt)).toBe('')
  })

  it('uploaded audio is named after the n-th sent character image', () => {
    const refs = [
      { id: 'ref-1', kind: 'image' as const, origin: 'asset' as const, blobKey: 'a', label: '林', assetId: 'c1', selected: true },
      { id: 'ref-2', kind: 'audio' as const, origin: 'upload-audio' as const, blobKey: 'b', label: '上传音频 1', selected: true },
      { id: 'ref-3', kind: 'audio' as const, origin: 'upload-audio' as const, blobKey: 'c', label: '上传音频 2', selected: true },
    ]
    expect(referenceAnchorNote(refs, assets).split('\n').slice(3, 6)).toEqual(['第1张图＝@林（角色）', '第1段参考音频＝@林（角色音色）', '第2段参考音频＝上传音频 2'])
  })
})

describe('grid prompts', () => {
  it('the identity map binds each sent image to its @name, then the style image', () => {
    expect(gridIdentityMap([], false)).toBe('')
    expect(gridIdentityMap([{ name: '林', type: 'character' }, { name: '剑', type: 'prop' }], true).split('\n')).toEqual([
      '【参考图身份映射（严格执行）】',
      '参考图1：角色“林”的身份外观参考；提示词中的 @林 必须对应这张图。',
      '参考图2：道具“剑”的造型细节参考；提示词中的 @剑 必须对应这张图。',
      '参考图3：全局画风参考，仅约束画风，不替代任何角色或场景身份。',
      '角色的脸型、五官、发型、服装和身份特征必须以各自对应参考图为准；场景空间和标志物以对应场景参考图为准。',
      '不得把不同角色参考图的外观互换或混合，不得用画风参考图中的人物替代资产角色。',
    ])
  })

  it('the assembly puts the style line first and the declaration last; a disabled style adds nothing', () => {
    const out = assembleGridPrompt(' 画面 ', { enabled: true, prompt: '水墨' }, { prefix: '前', suffix: ' ', styleReferenceAttached: true })
    expect(out.split('\n\n')).toEqual(['【全局画风】水墨', '前', '画面', expect.stringMatching(/^【画风参考图声明】/)])
    expect(assembleGridPrompt('画面', { enabled: false, prompt: '水墨' })).toBe('画面')
  })
})

describe('video prompts', () => {
  it.each([
    ['0-2秒：推近。2-4秒：拉远', 'Shot 1：推近。Shot 2：拉远'],
    ['分秒运镜：0:00-0:02.5 推近\n0:02.5–0:05，拉远', 'Shot 1：推近\nShot 2：拉远'],
    ['Shot 3: 推近\n镜7：拉远', 'Shot 1：推近\nShot 2：拉远'],
    ['持续2秒后推近', '持续2秒后推近'],
  ])('%j relabels to %j', (text, out) => {
    expect(timelineToShotLabels(text)).toBe(out)
  })

  it('the Chinese word is used when asked', () => {
    expect(timelineToShotLabels('0-2秒：推近', false)).toBe('镜 1：推近')
  })

  const capability: VideoCapability = {
    siteId: 's',
    modelName: 'clip',
    multiReference: true,
    maxImageReferences: 3,
    audioAllowed: true,
    modes: [['imageReference:3']],
    aspectRatios: [],
    durationResolutionMap: [
      { duration: [5, 10], resolution: ['720p', '1080p'] },
      { duration: [8], resolution: ['480p'] },
    ],
  }

  it('the plain family gets the anchor note, the appearance note and the strict header before the body', () => {
    const cfg = buildVideoConfig({
      shot: { content: `${STRICT_HEADER}\n0-2秒：推近｜总时长 4秒｜`, duration: '8秒' },
      project: withPlan({}, { aspectRatio: '1:1' }),
      capability,
      referenceList: [{ type: 'image' }],
      referenceAnchorNote: '【参考素材锚点声明】',
      textAppearanceNote: '【无图角色外形】',
      timelineToShotLabels: true,
      autoShotDuration: true,
      preferredResolution: '1080p',
      prefix: '前缀',
      audioEnabled: true,
    })
    expect(cfg.prompt).toBe(['前缀', '【参考素材锚点声明】', '【无图角色外形】', STRICT_HEADER, 'Shot 1：推近｜'].join('\n\n'))
    expect(cfg).toMatchObject({ duration: 8, resolution: '480p', aspectRatio: '9:16', audio: true, referenceList: [{ type: 'image' }] })
  })

  it('durations: narration slots take the nearest allowed, ties the shorter; none is an error', () => {
    expect(pickNarrationDuration(capability, 9, '1080p')).toEqual({ duration: 8, resolution: '480p' })
    expect(pickNarrationDuration(capability, 7.5)).toEqual({ duration: 8, resolution: '480p' })
    expect(pickNarrationDuration(capability, 6.5)).toEqual({ duration: 5, resolution: '720p' })
    expect(pickDurationResolution(capability, { duration: 10, resolution: '1080p' })).toEqual({ duration: 10, resolution: '1080p' })
    expect(pickDurationResolution(capability, { duration: 8, resolution: '1080p' })).toEqual({ duration: 8, resolution: '480p' })
    expect(pickDurationResolution(capability, { duration: 3 })).toEqual({ duration: 5, resolution: '720p' })
    const shot = { content: '推近', narration: { targetDurationMs: 9600 } }
    expect(buildVideoConfig({ shot, project: {}, capability, fallbackAspectRatio: '16:9' })).toMatchObject({ duration: 10, aspectRatio: '16:9' })
    expect(() => buildVideoConfig({ shot, project: {}, capability: { ...capability, durationResolutionMap: [] } })).toThrow('视频模型 clip 未声明合法的时长/分辨率组合')
    expect(() => buildVideoConfig({ shot: { content: '  ' }, project: {}, capability })).toThrow('缺少视频提示词')
  })

  it('the grok family keeps its time markers and gets the image lines and the one-take line after its heading', () => {
    const body = 'grok_ref2v:\n<IMAGE_0> 是 旧行\n0-2秒：推近'
    const note = ['【参考素材锚点声明】', '', '第1张图＝本镜首帧参考图（本镜开场画面结构与镜头参考使用）', '第2张图＝@林（角色）', '第3张图＝门口（用户上传参考图）', '第4张图＝远景（备用）'].join('\n')
    const cfg = buildVideoConfig({ shot: { content: body }, project: {}, capability, timelineToShotLabels: true, referenceAnchorNote: note, referenceList: [1] })
    expect(cfg.prompt).toBe(
      ['grok_ref2v:', '<IMAGE_0> 是 本镜分镜图', '<IMAGE_1> 是 @林', '<IMAGE_2> 是 用户上传参考图', '<IMAGE_3> 是 远景', 'One take. Pan or push to the speaker. No fade, no dissolve, no crossfade.', '0-2秒：推近'].join('\n'),
    )
  })

  it('the subject family declares each audio against its subject and drops subtitle words', () => {
    const body = [
      'subject_definitions:',
      '<Subject 林> (S1) 青年',
      '<Audio 9> 是 旧的',
      '[reference generation + audio reference]',
      'summary: 对话，无字幕，，',
      'detailed_description:',
      '以<Audio 1>为音色参考<Subject 林> (S1) 说话 (no srt)',
    ].join('\n')
    expect(composeVideoPrompt(body, { audioCount: 1 }).split('\n')).toEqual([
      'subject_definitions:',
      '<Subject 林> (S1) 青年',
      '[reference generation + audio reference]',
      '<Audio 1> 是 <Subject 林> (S1) 的音色参考，保持音色不变。',
      'summary: 对话，',
      '<Audio 1>：reference - 其音色引导 <Subject 林> 的对白，不直接拷贝原信号。',
      'detailed_description:',
      '音色参考 <Audio 1>，<Subject 林> (S1) 说话',
    ])
  })
})
