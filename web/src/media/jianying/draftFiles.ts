// The six files of a Jianying draft folder, built as compact JSON texts.
// The editor that reads them cannot run here, so the records are written
// field by field in the editor's order: object literals keep their key order
// through JSON.stringify. Misspelt keys ("marterials", `file_Path`,
// `metetype`) and odd values (`draft_is_from_deeplink` "false", `os`
// "windows") belong to the format and stay as they are.

/** Ids and clock of one draft; tests pass fixed ones. */
export interface DraftContext {
  /** A new random version-4 UUID text, any letter case. */
  newId(): string;
  /** Milliseconds since the Unix epoch. */
  nowMs(): number;
}

/** A version-4 UUID from the platform's source, else from Math.random. */
export function randomUuid(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const hex = (n: number): string =>
    Array.from({ length: n }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  const variant = (8 + Math.floor(Math.random() * 4)).toString(16);
  return `${hex(8)}-${hex(4)}-4${hex(3)}-${variant}${hex(3)}-${hex(12)}`;
}

export const defaultDraftContext: DraftContext = { newId: randomUuid, nowMs: () => Date.now() };

const upperId = (ctx: DraftContext): string => ctx.newId().toUpperCase();
const lowerId = (ctx: DraftContext): string => ctx.newId().toLowerCase();

/** Paths inside the files always use the slash. */
export const slashPath = (p: string): string => p.replace(/\\/g, '/');

/** Whole microseconds of a duration in seconds. */
export const STILL_MATERIAL_US = 10_800_000_000;

const platformRecord = () => ({
  app_id: 3704,
  app_source: 'lv',
  app_version: '5.5.0',
  device_id: '0000000000000000000000000000000a',
  hard_disk_id: '0000000000000000000000000000000b',
  mac_address: '0000000000000000000000000000000c',
  os: 'windows',
  os_version: '10.0.19045',
});

const MATERIAL_LISTS = [
  'ai_translates', 'audio_balances', 'audio_effects', 'audio_fades', 'audio_track_indexes', 'audios', 'beats',
  'canvases', 'chromas', 'color_curves', 'digital_humans', 'drafts', 'effects', 'flowers', 'green_screens',
  'handwrites', 'hsl', 'images', 'log_color_wheels', 'loudnesses', 'manual_deformations', 'masks',
  'material_animations', 'material_colors', 'placeholders', 'plugin_effects', 'primary_color_wheels',
  'realtime_denoises', 'shapes', 'smart_crops', 'smart_relights', 'sound_channel_mappings', 'speeds', 'stickers',
  'tail_leaders', 'text_templates', 'texts', 'time_marks', 'transitions', 'video_effects', 'video_trackings',
  'videos', 'vocal_beautifys', 'vocal_separations',
] as const;
type MaterialList = (typeof MATERIAL_LISTS)[number];
type Rec = Record<string, unknown>;

const responsiveLayout = () => ({
  enable: false,
  horizontal_pos_layout: 0,
  size_layout: 0,
  target_follow: '',
  vertical_pos_layout: 0,
});
const clipOf = (y: number) => ({
  alpha: 1,
  flip: { horizontal: false, vertical: false },
  rotation: 0,
  scale: { x: 1, y: 1 },
  transform: { x: 0, y },
});

/** A clip or still placed on the timeline. */
export interface DraftMedia {
  /** Absolute path, any separator. */
  path: string;
  /** The file's name as shown in the editor. */
  name: string;
  width: number;
  height: number;
  /** Material length in microseconds (a still: STILL_MATERIAL_US). */
  durationUs: number;
  still: boolean;
  hasAudio: boolean;
}

export interface VideoClip {
  media: DraftMedia;
  sourceUs: number;
  startUs: number;
  durationUs: number;
  speed?: number;
  volume?: number;
}

export interface SubtitleCue {
  startMs: number;
  endMs: number;
  text: string;
}

export interface SubtitleStyle {
  fontSize: number;
  textColor: string;
  borderColor: string;
  borderWidth: number;
  verticalPosition: number;
  alignment: number;
}

export const DEFAULT_SUBTITLE_STYLE: SubtitleStyle = {
  fontSize: 5,
  textColor: '#FFFFFFFF',
  borderColor: '#000000FF',
  borderWidth: 0.05,
  verticalPosition: -0.8,
  alignment: 1,
};

/** The fill colour of a text colour: the first three hex pairs over 255, three decimals; unreadable gives white. */
export function textFillRgb(color: string): [number, number, number] {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(color.trim());
  if (!m) return [1, 1, 1];
  const ch = (h: string): number => Math.round((parseInt(h, 16) / 255) * 1000) / 1000;
  return [ch(m[1]!), ch(m[2]!), ch(m[3]!)];
}

/** The text materials and text segments of a list of subtitle cues; zero-length cues are skipped. */
export function buildSubtitleTrack(
  cues: readonly SubtitleCue[],
  ctx: DraftContext,
  style: Partial<SubtitleStyle> = {},
): { materials: Rec[]; segments: Rec[] } {
  const s = { ...DEFAULT_SUBTITLE_STYLE, ...style };
  const materials: Rec[] = [];
  const segments: Rec[] = [];
  for (const cue of cues) {
    const length = Math.max(0, Math.round(cue.endMs - cue.startMs));
    if (length === 0) continue;
    const content = {
      text: cue.text,
      styles: [
        {
          range: [0, cue.text.length * 2],
          fill: { content: { solid: { color: textFillRgb(s.textColor) } } },
          font: { id: '', path: '' },
          size: s.fontSize,
          bold: false,
          italic: false,
          underline: false,
        },
      ],
      layer_weight: 1,
      effect: [],
    };
    const material = {
      id: lowerId(ctx),
      type: 'text',
      content: JSON.stringify(content),
      font_name: '',
      font_size: s.fontSize,
      text_color: s.textColor,
      border_color: s.borderColor,
      border_width: s.borderWidth,
      has_shadow: false,
      shadow_color: '#000000FF',
      shadow_distance: 8,
      background_color: '#00000000',
      text_alignment: s.alignment,
      vertical: false,
    };
    materials.push(material);
    segments.push({
      cartoon: false,
      clip: clipOf(s.verticalPosition),
      common_keyframes: [],
      enable_adjust: false,
      extra_material_refs: [],
      group_id: '',
      id: lowerId(ctx),
      is_placeholder: false,
      keyframe_refs: [],
      last_nonzero_volume: 1,
      material_id: material.id,
      render_index: 14000,
      responsive_layout: responsiveLayout(),
      reverse: false,
      source_timerange: null,
      speed: 1,
      target_timerange: { duration: length * 1000, start: Math.max(0, Math.round(cue.startMs)) * 1000 },
      template_id: '',
      template_scene: 'default',
      track_attribute: 0,
      track_render_index: 0,
      uniform_scale: { on: true, value: 1 },
      visible: true,
      volume: 1,
    });
  }
  return { materials, segments };
}

/** Where the draft goes and what it is called. */
export interface DraftPlace {
  draftDir: string;
  draftRoot: string;
  draftName: string;
}

/**
 * Collects the materials and tracks of one draft and writes them out as the
 * six files. Every record gets a fresh id from the context.
 */
export class DraftAssembler {
  private readonly materials = new Map<MaterialList, Rec[]>(MATERIAL_LISTS.map((k) => [k, []]));
  private readonly tracks: Rec[] = [];
  private readonly library: Rec[] = [];

  constructor(private readonly ctx: DraftContext = defaultDraftContext) {}

  private list(name: MaterialList): Rec[] {
    return this.materials.get(name)!;
  }

  /** A video material and its library entry; answers the material's id. */
  private addVideoMaterial(m: DraftMedia): string {
    const id = upperId(this.ctx);
    this.list('videos').push({
      aigc_type: 'none',
      audio_fade: null,
      cartoon_path: '',
      category_id: '',
      category_name: 'local',
      check_flag: 63487,
      crop: {
        lower_left_x: 0,
        lower_left_y: 1,
        lower_right_x: 1,
        lower_right_y: 1,
        upper_left_x: 0,
        upper_left_y: 0,
        upper_right_x: 1,
        upper_right_y: 0,
      },
      crop_ratio: 'free',
      crop_scale: 1,
      duration: m.durationUs,
      extra_type_option: 0,
      formula_id: '',
      freeze: null,
      gameplay: null,
      has_audio: m.hasAudio,
      height: m.height,
      id,
      intensifies_audio_path: '',
      intensifies_path: '',
      is_ai_generate_content: false,
      is_copyright: false,
      is_unified_beauty_mode: false,
      local_id: '',
      local_material_id: '',
      material_id: '',
      material_name: m.name,
      material_url: '',
      matting: {
        flag: 0,
        has_use_quick_brush: false,
        has_use_quick_eraser: false,
        interactiveTime: [],
        path: '',
        strokes: [],
      },
      media_path: '',
      object_locked: null,
      origin_material_id: '',
      path: slashPath(m.path),
      picture_from: 'none',
      picture_set_category_id: '',
      picture_set_category_name: '',
      request_id: '',
      reverse_intensifies_path: '',
      reverse_path: '',
      smart_motion: null,
      source: 0,
      source_platform: 0,
      stable: { matrix_path: '', stable_level: 0, time_range: { duration: 0, start: 0 } },
      team_id: '',
      type: m.still ? 'photo' : 'video',
      video_algorithm: {
        algorithms: [],
        deflicker: null,
        motion_blur_config: null,
        noise_reduction: null,
        path: '',
        quality_enhance: null,
        time_range: null,
      },
      width: m.width,
    });
    // The time is read anew for each library entry.
    const nowMs = this.ctx.nowMs();
    const seconds = Math.floor(nowMs / 1000);
    this.library.push({
      create_time: seconds,
      duration: m.durationUs,
      extra_info: m.name,
      file_Path: slashPath(m.path),
      height: m.height,
      id: lowerId(this.ctx),
      import_time: seconds,
      import_time_ms: Math.round(nowMs) * 1000,
      item_source: 1,
      md5: '',
      metetype: m.still ? 'photo' : 'video',
      roughcut_time_range: { duration: m.durationUs, start: 0 },
      sub_time_range: { duration: -1, start: -1 },
      type: 0,
      width: m.width,
    });
    return id;
  }

  /** A video segment with its material and companion materials; answers the segment. */
  addVideoClip(clip: VideoClip): Rec {
    const materialId = this.addVideoMaterial(clip.media);
    const refs: string[] = [];
    const speedGiven = clip.speed !== undefined && Number.isFinite(clip.speed) && clip.speed > 0;
    const speed = speedGiven ? (clip.speed as number) : 1;
    if (speedGiven && speed !== 1) {
      const id = upperId(this.ctx);
      this.list('speeds').push({ id, type: 'speed', mode: 0, speed, curve_speed: null });
      refs.push(id);
    }
    const canvas = upperId(this.ctx);
    this.list('canvases').push({
      id: canvas,
      type: 'canvas_color',
      album_image: '',
      blur: 0,
      color: '',
      image: '',
      image_id: '',
      image_name: '',
      source_platform: 0,
      team_id: '',
    });
    const channel = upperId(this.ctx);
    this.list('sound_channel_mappings').push({
      id: channel,
      type: 'none',
      audio_channel_mapping: 0,
      is_config_open: false,
    });
    const animation = upperId(this.ctx);
    this.list('material_animations').push({ id: animation, type: 'sticker_animation', animations: [] });
    refs.push(canvas, channel, animation);
    return {
      cartoon: false,
      clip: clipOf(0),
      common_keyframes: [],
      enable_adjust: true,
      enable_color_curves: true,
      enable_color_match_adjust: false,
      enable_color_wheels: true,
      enable_lut: true,
      enable_smart_color_adjust: false,
      extra_material_refs: refs,
      group_id: '',
      hdr_settings: { intensity: 1, mode: 1, nits: 1000 },
      id: upperId(this.ctx),
      intensifies_audio: false,
      is_placeholder: false,
      is_tone_modify: false,
      keyframe_refs: [],
      last_nonzero_volume: 1,
      material_id: materialId,
      render_index: 0,
      responsive_layout: responsiveLayout(),
      reverse: false,
      source_timerange: { duration: clip.sourceUs, start: 0 },
      speed,
      target_timerange: { duration: clip.durationUs, start: clip.startUs },
      template_id: '',
      template_scene: 'default',
      track_attribute: 0,
      track_render_index: 0,
      uniform_scale: { on: true, value: 1 },
      visible: true,
      volume: clip.volume !== undefined && Number.isFinite(clip.volume) ? clip.volume : 1,
    };
  }

  /** An audio material and its segment of the given length (µs); answers the segment. */
  addAudio(path: string, name: string, durationUs: number): Rec {
    const id = upperId(this.ctx);
    this.list('audios').push({
      app_id: 0,
      category_id: '',
      category_name: 'local',
      check_flag: 3,
      copyright_limit_type: 'none',
      duration: durationUs,
      effect_id: '',
      formula_id: '',
      id,
      local_material_id: id,
      music_id: id,
      name,
      path: slashPath(path),
      source_platform: 0,
      type: 'extract_music',
      wave_points: [],
    });
    const d = Math.max(1, Math.round(durationUs));
    return {
      enable_adjust: true,
      enable_color_correct_adjust: false,
      enable_color_curves: true,
      enable_color_match_adjust: false,
      enable_color_wheels: true,
      enable_lut: true,
      enable_smart_color_adjust: false,
      last_nonzero_volume: 1,
      reverse: false,
      track_attribute: 0,
      track_render_index: 0,
      visible: true,
      id: upperId(this.ctx),
      material_id: id,
      target_timerange: { start: 0, duration: d },
      common_keyframes: [],
      keyframe_refs: [],
      source_timerange: { start: 0, duration: d },
      speed: 1,
      volume: 1,
      extra_material_refs: [],
      is_tone_modify: false,
    };
  }

  /** A subtitle track of the cues; answers the number of text segments. */
  addSubtitles(cues: readonly SubtitleCue[], style: Partial<SubtitleStyle> = {}): number {
    const { materials, segments } = buildSubtitleTrack(cues, this.ctx, style);
    this.list('texts').push(...materials);
    if (segments.length > 0) this.addTrack('text', segments);
    return segments.length;
  }

  addTrack(type: 'video' | 'audio' | 'text', segments: Rec[]): void {
    this.tracks.push({
      attribute: 0,
      flag: 0,
      id: upperId(this.ctx),
      segments,
      is_default_name: true,
      name: '',
      type,
    });
  }

  private content(canvas: { width: number; height: number }, durationUs: number): string {
    const materials: Rec = {};
    for (const k of MATERIAL_LISTS) materials[k] = this.list(k);
    return JSON.stringify({
      canvas_config: { height: canvas.height, ratio: 'original', width: canvas.width },
      color_space: 0,
      config: {
        adjust_max_index: 1,
        attachment_info: [],
        combination_max_index: 1,
        export_range: null,
        extract_audio_last_index: 1,
        lyrics_recognition_id: '',
        lyrics_sync: true,
        lyrics_taskinfo: [],
        maintrack_adsorb: true,
        material_save_mode: 0,
        original_sound_last_index: 1,
        record_audio_last_index: 1,
        sticker_max_index: 1,
        subtitle_recognition_id: '',
        subtitle_sync: true,
        subtitle_taskinfo: [],
        system_font_list: [],
        video_mute: false,
        zoom_info_params: null,
      },
      cover: null,
      create_time: 0,
      duration: durationUs,
      extra_info: null,
      fps: 30,
      free_render_index_mode_on: false,
      group_container: null,
      id: upperId(this.ctx),
      keyframe_graph_list: [],
      keyframes: {
        adjusts: [],
        audios: [],
        effects: [],
        filters: [],
        handwrites: [],
        stickers: [],
        texts: [],
        videos: [],
      },
      last_modified_platform: platformRecord(),
      materials,
      mutable_config: null,
      name: '',
      new_version: '103.0.0',
      platform: platformRecord(),
      relationships: [],
      render_index_track_mode_on: true,
      retouch_cover: null,
      source: 'default',
      static_cover_image_path: '',
      time_marks: null,
      tracks: this.tracks,
      update_time: 0,
      version: 360000,
    });
  }

  private metaInfo(place: DraftPlace, durationUs: number): string {
    const nowUs = Math.round(this.ctx.nowMs()) * 1000;
    return JSON.stringify({
      cloud_package_completed_time: '',
      draft_cloud_capcut_purchase_info: '',
      draft_cloud_last_action_download: false,
      draft_cloud_materials: [],
      draft_cloud_purchase_info: '',
      draft_cloud_template_id: '',
      draft_cloud_tutorial_info: '',
      draft_cloud_videocut_purchase_info: '',
      draft_cover: 'draft_cover.jpg',
      draft_deeplink_url: '',
      draft_enterprise_info: {
        draft_enterprise_extra: '',
        draft_enterprise_id: '',
        draft_enterprise_name: '',
        enterprise_material: [],
      },
      draft_fold_path: slashPath(place.draftDir),
      draft_id: upperId(this.ctx),
      draft_is_ai_packaging_used: false,
      draft_is_ai_shorts: false,
      draft_is_ai_translate: false,
      draft_is_article_video_draft: false,
      draft_is_from_deeplink: 'false',
      draft_is_invisible: false,
      draft_materials: [
        { type: 0, value: this.library },
        ...[1, 2, 3, 6, 7, 8].map((type) => ({ type, value: [] })),
      ],
      draft_materials_copied_info: [],
      draft_name: place.draftName,
      draft_new_version: '',
      draft_removable_storage_device: '',
      draft_root_path: slashPath(place.draftRoot),
      draft_segment_extra_info: [],
      draft_timeline_materials_size_: 0,
      draft_type: '',
      tm_draft_cloud_completed: '',
      tm_draft_cloud_modified: 0,
      tm_draft_create: nowUs,
      tm_draft_modified: nowUs,
      tm_draft_removed: 0,
      tm_duration: durationUs,
    });
  }

  private virtualStore(): string {
    return JSON.stringify({
      draft_materials: [],
      draft_virtual_store: [
        {
          type: 0,
          value: [
            {
              creation_time: 0,
              display_name: '',
              filter_type: 0,
              id: '',
              import_time: 0,
              import_time_us: 0,
              sort_sub_type: 0,
              sort_type: 0,
            },
          ],
        },
        { type: 1, value: this.library.map((e) => ({ child_id: e.id, parent_id: '' })) },
        { type: 2, value: [] },
      ],
    });
  }

  /** The six files in writing order. */
  files(place: DraftPlace, canvas: { width: number; height: number }, durationUs: number): DraftFile[] {
    return [
      { name: 'draft_content.json', text: this.content(canvas, durationUs) },
      { name: 'draft_meta_info.json', text: this.metaInfo(place, durationUs) },
      { name: 'draft_virtual_store.json', text: this.virtualStore() },
      { name: 'draft_agency_config.json', text: AGENCY_CONFIG_TEXT },
      { name: 'attachment_pc_common.json', text: ATTACHMENT_TEXT },
      { name: 'key_value.json', text: '{}' },
    ];
  }
}

export interface DraftFile {
  name: string;
  text: string;
}

export const AGENCY_CONFIG_TEXT = '{"marterials":null,"use_converter":false,"video_resolution":720}';
export const ATTACHMENT_TEXT =
  '{"ai_packaging_infos":[],"ai_packaging_report_info":{"caption_id_list":[],"task_id":"","text_style":"","tos_id":"","video_category":""},"commercial_music_category_ids":[],"pc_feature_flag":0,"recognize_tasks":[],"template_item_infos":[],"unlock_template_ids":[]}';
