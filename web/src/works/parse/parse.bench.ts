// Parsing and rendering figures (asserts nothing):
//   - a storyboard of 10,000 shots (image and video block each, about 5 MB),
//     and the same doubled, to show the time grows with the text's length;
//   - the decision document of a full palvo plan;
//   - a subtitle file of 5,000 cues.
//   npx vitest bench --run src/works/parse/parse.bench.ts
import { bench, describe } from 'vitest';
import { parseSubtitles, renderDecisionDocument } from '../plan';
import { defaultProjectSpec } from '@/records/projectPlan';
import { parseStoryboardText } from '.';

function storyboard(shots: number): string {
  const blocks: string[] = [];
  for (let n = 1; n <= shots; n++) {
    blocks.push(
      `【分镜-镜${n}】\n旧书店门口，林晚推门而入，午后斜阳穿过玻璃门照在木质书架上，灰尘在光柱里缓缓飘动，中景构图，九宫格分镜图，人物居中偏左，背景虚化，暖色调。${'细节描写，'.repeat(20)}\n〔剧本〕：林晚（轻声）：这里还是老样子。\n〔本组尾帧〕：林晚停在书架前，侧脸被斜阳照亮\n\n` +
        `【镜${n}·8秒】\n出场角色：林晚、老周\n场景：3-1 ｜ 旧书店\n景别/运镜：中景／缓推\n中景缓推，林晚推门走进旧书店，风铃轻响，她抬头环顾四周，老周在柜台后抬起头。${'动作描写，'.repeat(20)}\n〔本镜尾帧〕：林晚侧脸被斜阳照亮\n`,
    );
  }
  return blocks.join('\n');
}

const text = storyboard(10_000);
const doubled = storyboard(20_000);
const cues = Array.from({ length: 5000 }, (_, i) => {
  const t = (ms: number) => new Date(ms).toISOString().slice(11, 23).replace('.', ',');
  return `${i + 1}\n${t(i * 2000)} --> ${t(i * 2000 + 1500)}\n第 ${i + 1} 句旁白，<i>山海之间</i> &amp; 风起云涌`;
}).join('\n\n');
const plan = { ...defaultProjectSpec(), genre: '悬疑', notes: '备注', videoPromptEmployeeRef: { skillPackageId: 'qv', employeeId: 'e' } };

describe(`parseStoryboardText (${(text.length / 1e6).toFixed(1)} M characters)`, () => {
  bench('10,000 shots', () => {
    parseStoryboardText(text);
  }, { iterations: 3 });
  bench('20,000 shots', () => {
    parseStoryboardText(doubled);
  }, { iterations: 3 });
});

describe('plan', () => {
  bench('renderDecisionDocument', () => {
    renderDecisionDocument('雨夜书店', plan);
  });
  bench('parseSubtitles, 5,000 cues', () => {
    parseSubtitles({ fileName: 'a.srt', text: cues });
  });
});
