// The six-section video prompt form.
import { describe, expect, it } from 'vitest';
import { checkSectionContract } from './sectionContract';
import { GOOD_PROMPT } from '@tests/support/fixtures/projectToolsFixture';

const edit = (from: string, to: string) => GOOD_PROMPT.replace(from, to);

describe('checkSectionContract', () => {
  it.each([
    ['a complete prompt', GOOD_PROMPT, []],
    ['a missing section', edit('non_diegetic_music: 低沉鼓点', ''), ['sections']],
    ['a repeated section', edit('retention_analysis:', 'summary: 又一次\nretention_analysis:'), ['sections']],
    ['sections out of order', edit('summary: 林夏在码头甩开追兵\nretention_analysis: 开场即追逐', 'retention_analysis: 开场即追逐\nsummary: 林夏在码头甩开追兵'), ['section_order']],
    ['an unclosed tag', edit('回头 <d>', '回头 <Subject 1 <d>'), ['tag_closed']],
    ['an unbalanced <d>', edit('</d>', ''), ['d_balanced']],
    ['a tag not defined', edit('跃上船舷', '跃上 <Video 2>'), ['tag_defined']],
    ['a gap in shot numbers', edit('[Shot 3]', '[Shot 4]'), ['shot_numbering']],
    ['a time after Shot 1', edit('[Shot 1] ', '[Shot 1] At 00:00.500 '), ['shot_timecode']],
    ['a later shot without time', edit('[Shot 2] At 00:02.500 ', '[Shot 2] '), ['shot_timecode']],
    ['times not increasing', edit('At 00:05.000', 'At 00:02.500'), ['shot_timecode']],
  ])('%s', (_case, prompt, rules) => {
    expect(checkSectionContract(prompt).map((v) => v.rule)).toEqual(rules);
  });
});
