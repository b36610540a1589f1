// Speed of building a draft's six files (asserts nothing; goal: a 500-shot
// draft with a subtitle per shot in under 50 ms).
//   npx vitest bench --run src/media/jianying/draftFiles.bench.ts
import { bench, describe } from 'vitest';
import { DraftAssembler } from './draftFiles';

function build500(): number {
  const d = new DraftAssembler();
  const segments = [];
  for (let i = 0; i < 500; i++) {
    const still = i % 3 === 0;
    segments.push(
      d.addVideoClip({
        media: { path: `/works/w/assets/shot_${i}.mp4`, name: `shot_${i}.mp4`, width: 1080, height: 1920, durationUs: still ? 10_800_000_000 : 5_000_000, still, hasAudio: !still },
        sourceUs: 5_000_000,
        startUs: i * 5_000_000,
        durationUs: 5_000_000,
        speed: i % 7 === 0 ? 1.25 : 1,
        volume: 1,
      }),
    );
  }
  d.addTrack('video', segments);
  d.addSubtitles(Array.from({ length: 500 }, (_, i) => ({ startMs: i * 5000, endMs: i * 5000 + 4000, text: `第${i}句旁白` })));
  const files = d.files({ draftDir: '/drafts/bench', draftRoot: '/drafts', draftName: 'bench' }, { width: 1080, height: 1920 }, 2_500_000_000);
  return files.reduce((n, f) => n + f.text.length, 0);
}

describe('draft files', () => {
  bench('six files of a 500-shot draft', () => {
    build500();
  });
});
