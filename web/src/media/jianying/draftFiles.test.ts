import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import golden from './fixtures/golden-draft.json';
import { AGENCY_CONFIG_TEXT, DraftAssembler, buildSubtitleTrack, textFillRgb, type DraftContext } from './draftFiles';
import { prepareDraftFolder, writeDraftFiles } from './draftWriter';

const fixture = useTestHost({ scope: 'file' });

/** Lower-case ids with letters in every group, so the written case shows. */
function fixedContext(): DraftContext {
  let n = 0;
  return {
    newId: () => `${(++n).toString(16).padStart(8, '0')}-abcd-4ef0-9abc-${'deadbeef'.padEnd(12, 'f')}`,
    nowMs: () => 1_700_000_000_123,
  };
}

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/gi;

/** Replaces ids by their order of first appearance, "ID-n" when written upper case and "id-n" when lower. */
function normaliseIds(texts: string[]): string[] {
  const seen = new Map<string, number>();
  return texts.map((t) =>
    t.replace(UUID, (m) => {
      const key = m.toLowerCase();
      if (!seen.has(key)) seen.set(key, seen.size + 1);
      return (m === m.toLowerCase() ? 'id-' : 'ID-') + seen.get(key);
    }),
  );
}

function sampleDraft(ctx: DraftContext) {
  const d = new DraftAssembler(ctx);
  const video = d.addVideoClip({
    media: { path: 'D:\\works\\w1\\shot_001.mp4', name: 'shot_001.mp4', width: 1280, height: 720, durationUs: 4_000_000, still: false, hasAudio: true },
    sourceUs: 4_000_000,
    startUs: 0,
    durationUs: 2_000_000,
    speed: 2,
    volume: 0,
  });
  d.addTrack('video', [video]);
  d.addTrack('audio', [d.addAudio('/drafts/漫剧/ksp_draft/narration_audio.mp3', '配音.mp3', 2_500_000)]);
  d.addSubtitles([{ startMs: 100.4, endMs: 1900, text: '你好' }]);
  return d.files({ draftDir: '/drafts/漫剧', draftRoot: '/drafts', draftName: '漫剧' }, { width: 1280, height: 720 }, 2_500_000);
}

describe('draft files', () => {
  it('writes the six files byte for byte as the format fixes them', async () => {
    const dir = await prepareDraftFolder(fixture.dir, '漫剧');
    await writeDraftFiles(dir, sampleDraft(fixedContext()));
    const names = ['draft_content.json', 'draft_meta_info.json', 'draft_virtual_store.json', 'draft_agency_config.json', 'attachment_pc_common.json', 'key_value.json'];
    const raw = names.map((n) => readFileSync(path.join(dir, n)));
    for (const [i, bytes] of raw.entries()) {
      expect(bytes[0], names[i]).not.toBe(0xef); // no byte-order mark
      execFileSync('python3', ['-m', 'json.tool', path.join(dir, names[i]!)], { stdio: 'pipe' });
    }
    const [content, meta, store] = normaliseIds(raw.slice(0, 3).map((b) => b.toString('utf8')));
    const g = golden as Record<string, unknown>;
    expect(content).toBe(JSON.stringify(g['draft_content.json']));
    expect(meta).toBe(JSON.stringify(g['draft_meta_info.json']));
    expect(store).toBe(JSON.stringify(g['draft_virtual_store.json']));
    expect(raw[3]!.toString('utf8')).toBe('{"marterials":null,"use_converter":false,"video_resolution":720}');
    expect(raw[3]!.toString('utf8')).toBe(AGENCY_CONFIG_TEXT);
    expect(raw[4]!.toString('utf8')).toBe(
      '{"ai_packaging_infos":[],"ai_packaging_report_info":{"caption_id_list":[],"task_id":"","text_style":"","tos_id":"","video_category":""},"commercial_music_category_ids":[],"pc_feature_flag":0,"recognize_tasks":[],"template_item_infos":[],"unlock_template_ids":[]}',
    );
    expect(raw[5]!.toString('utf8')).toBe('{}');
  });

  it('gives every record a new id on each export', () => {
    const ids = (files: { text: string }[]) => new Set(files.flatMap((f) => f.text.match(UUID) ?? []).map((s) => s.toLowerCase()));
    const a = ids(sampleDraft({ newId: () => crypto.randomUUID(), nowMs: Date.now }));
    const b = ids(sampleDraft({ newId: () => crypto.randomUUID(), nowMs: Date.now }));
    expect(a.size).toBe(16);
    expect([...a].filter((x) => b.has(x))).toEqual([]);
  });

  it('leaves speeds empty when no clip changes speed', () => {
    const d = new DraftAssembler(fixedContext());
    const media = { path: '/w/a.png', name: 'a.png', width: 1, height: 1, durationUs: 10_800_000_000, still: true, hasAudio: false };
    const seg = d.addVideoClip({ media, sourceUs: 3_000_000, startUs: 0, durationUs: 3_000_000, speed: 1 });
    const nan = d.addVideoClip({ media, sourceUs: 3_000_000, startUs: 0, durationUs: 3_000_000, speed: Number.NaN, volume: Number.NaN });
    d.addTrack('video', [seg, nan]);
    const content = JSON.parse(d.files({ draftDir: '/d', draftRoot: '/', draftName: 'd' }, { width: 1, height: 1 }, 1)[0]!.text);
    expect(content.materials.speeds).toEqual([]);
    expect(nan).toMatchObject({ speed: 1, volume: 1 });
    expect((seg.extra_material_refs as string[]).length).toBe(3);
    expect(content.materials.videos[0].type).toBe('photo');
  });

  it('builds subtitle ranges in UTF-16 units and skips empty cues', () => {
    const { materials, segments } = buildSubtitleTrack(
      [
        { startMs: 0, endMs: 1000, text: '你好' },
        { startMs: 1000, endMs: 1000.4, text: 'skipped' },
        { startMs: -5, endMs: 500, text: '😀a' },
      ],
      fixedContext(),
    );
    expect(segments).toHaveLength(2);
    expect(JSON.parse(materials[0]!.content as string).styles[0].range).toEqual([0, 4]);
    expect(JSON.parse(materials[1]!.content as string).styles[0].range).toEqual([0, 6]);
    expect(segments[1]!.target_timerange).toEqual({ duration: 505_000, start: 0 });
  });

  it.each([
    ['#FFFFFFFF', [1, 1, 1]],
    ['336699', [0.2, 0.4, 0.6]],
    ['#12345', [1, 1, 1]],
    ['red', [1, 1, 1]],
  ] as const)('reads the fill colour of %s', (color, rgb) => {
    expect(textFillRgb(color)).toEqual(rgb);
  });
});
