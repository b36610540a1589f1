// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { type Asset, emptyAsset } from '@/records/projectRecord';
import { offsetAt, pillSpans, rawText, readMentionBox, readWithPills, renderMentionBox, widenToPills } from './mentionDom';
import { matchAnchors } from '@/media/compose';
import { exactMentionMatch, longestName, mentionQueryAt, mentionScore, mentionsKey, rankMentionCandidates, referencedCards } from './mentionRank';

function card(name: string, type = 'character', extra: Partial<Asset> = {}): Asset {
  return { ...emptyAsset(type, name), id: `id-${name}`, ...extra };
}

describe('the query before the caret', () => {
  it.each([
    ['写@林', 3, { at: 1, query: '林' }],
    ['@', 1, { at: 0, query: '' }],
    ['见＠阿青', 4, { at: 1, query: '阿青' }],
    ['a@林', 3, null], // after a letter
    ['9@', 2, null], // after a digit
    ['@林 走', 4, null], // a blank first
    ['@林，走', 4, null], // punctuation first
    ['@林小和', 2, { at: 0, query: '林' }], // up to the caret only
    ['没有', 2, null],
  ])('%s at %i', (text, caret, want) => {
    expect(mentionQueryAt(text, caret)).toEqual(want);
  });
});

describe('scoring and ranking', () => {
  it.each([
    ['林小和', '', 0],
    ['林小和', '林小和', 1000],
    ['Alice', 'alice', 1000],
    ['林小和', '林', 798],
    ['阿青的剑', '青', 600 - 1 - 3],
    ['林小和', '林和', 200 - 1],
    ['林小和', '王', null],
  ])('%s for "%s" scores %s', (name, query, want) => {
    expect(mentionScore(name, query)).toBe(want);
  });

  it('ranks by score, then shorter name, then list order; an alias ranks 30 below an equal name', () => {
    const cards = [card('林小和之剑', 'prop'), card('林小', 'character'), card('小林', 'scene', { aliases: ['林小'] }), card('王')];
    const rows = rankMentionCandidates(cards, '林小');
    expect(rows.map((r) => [r.asset.name, r.score, r.alias])).toEqual([
      ['林小', 1000, undefined],
      ['小林', 970, '林小'],
      ['林小和之剑', 797, undefined],
    ]);
  });

  it('offers every card by type order without a query', () => {
    const cards = [card('剑', 'prop'), card('长街', 'scene'), card('声', 'voice'), card('林'), card('青')];
    expect(rankMentionCandidates(cards, ' ').map((r) => r.asset.name)).toEqual(['林', '青', '长街', '剑', '声']);
  });

  it.each([
    '@林小和走进@长街，又见@林',
    '＠林小 和 @林小和 @林小和',
    'a@林 不算，@ 林 也不算，@王五',
    '@ 长街@长街@剑',
    '没有提到谁',
  ])('finds the cards %j references as the anchor matcher does', (text) => {
    const cards = [card('林'), card('林小'), card('林小和'), card('长街', 'scene'), card(' 剑 ', 'prop'), card('长街', 'prop'), card(''), card('王')];
    const want = matchAnchors(text, cards).map((m) => m.asset);
    expect(referencedCards(text, cards)).toEqual(want);
  });

  it.each([
    ['@林 走', '@林 走了很远，雨还在下', true],
    ['前面@林小', '很久很久以前面@林小', true],
    ['@林小@长街', '@林小 @长街', false], // the second "@" now starts a mention
    ['a@林', ' @林', false],
    ['@林小和', '@林小', false],
    ['@林', '＠林', false],
  ])('keys %j and %j alike only when their references must agree (%s)', (a, b, same) => {
    const cards = [card('林'), card('林小'), card('林小和'), card('长街', 'scene')];
    const n = longestName(cards);
    expect(n).toBe(3);
    expect(mentionsKey(a, n) === mentionsKey(b, n)).toBe(same);
    if (same) expect(referencedCards(b, cards)).toEqual(referencedCards(a, cards));
  });

  it('matches exactly only when no longer name begins with the query', () => {
    const a = card('A');
    expect(exactMentionMatch([a, card('B')], ' A ')).toBe(a);
    expect(exactMentionMatch([a, card('AB')], 'A')).toBeNull();
    expect(exactMentionMatch([a], '')).toBeNull();
  });
});

describe('the box drawn and read back', () => {
  const typeOf = (name: string): string | undefined => ({ 林: 'character', 长街: 'scene' })[name];

  it.each([
    '@林走进@长街\n回头',
    '雨\n\n@未知 的人',
    '@image1 不是引用，＠林 是',
    '<img src=x onerror=alert(1)>@林',
  ])('%s', (text) => {
    const box = document.createElement('div');
    renderMentionBox(box, text, typeOf);
    expect(readMentionBox(box)).toBe(text.replace(/＠/g, '@'));
    expect(box.querySelector('img')).toBeNull();
    for (const pill of Array.from(box.querySelectorAll<HTMLElement>('.mention-pill'))) {
      expect(pill.getAttribute('contenteditable')).toBe('false');
    }
  });

  it('marks pills by the card type, never media tokens', () => {
    const box = document.createElement('div');
    renderMentionBox(box, '@林 @image1 @谁', typeOf);
    const pills = Array.from(box.querySelectorAll<HTMLElement>('.mention-pill'));
    expect(pills.map((p) => [p.textContent, p.dataset.type])).toEqual([
      ['@林', 'character'],
      ['@谁', undefined],
    ]);
  });

  it('reads breaks, blocks, non-breaking spaces and trailing breaks as the editor does', () => {
    const box = document.createElement('div');
    const pill = document.createElement('span');
    pill.className = 'mention-pill';
    pill.dataset.name = '林';
    pill.textContent = '@林';
    const line2 = document.createElement('div');
    line2.append('b\u00a0c');
    const line3 = document.createElement('div');
    line3.append(document.createElement('br'));
    box.append('a ', pill, line2, line3, document.createElement('br'));
    expect(readMentionBox(box)).toBe('a @林\nb c');
  });

  it('counts a pill as "@" + name and a break as one in caret offsets and pill spans', () => {
    const box = document.createElement('div');
    renderMentionBox(box, '中@林小\n@长街 y', typeOf);
    // nodes: "中", pill, br, pill, " y"
    expect(offsetAt(box, box, 2)).toBe(4);
    expect(offsetAt(box, box.childNodes[4]!, 1)).toBe(9);
    const spans = pillSpans(box);
    expect(spans).toEqual([
      { start: 1, end: 4, name: '林小' },
      { start: 5, end: 8, name: '长街' },
    ]);
    expect(widenToPills(spans, { start: 2, end: 6 })).toEqual({ start: 1, end: 8 });
    expect(widenToPills(spans, { start: 0, end: 1 })).toEqual({ start: 0, end: 1 });
  });

  it.each([
    [' 前导', '\u00a0前导'],
    ['末尾 ', '末尾\u00a0'],
    ['两  格', '两 \u00a0格'],
    ['三   格', '三 \u00a0 格'],
    ['   ', '\u00a0 \u00a0'],
    ['行 \n 行', '行\u00a0|br|\u00a0行'],
    ['@林  @长街 ', 'pill| \u00a0|pill|\u00a0'],
    ['中 @林 外', '中 |pill| 外'],
  ])('keeps every space of %j visible in a box that collapses runs of spaces', (text, drawn) => {
    const box = document.createElement('div');
    renderMentionBox(box, text, typeOf);
    const nodes = Array.from(box.childNodes).map((n) => (n.nodeType === 3 ? (n as Text).data : n.nodeName === 'BR' ? 'br' : 'pill'));
    expect(nodes.join('|')).toBe(drawn);
    expect(readMentionBox(box)).toBe(text);
  });

  it('gives every point of a drawn box the offset of the text before it, and reads text and pills in one pass', () => {
    const box = document.createElement('div');
    renderMentionBox(box, '中 @林小\n\n@长街  y@林\n', typeOf);
    const before = (node: Node, offset: number): number => {
      const range = document.createRange();
      range.setStart(box, 0);
      range.setEnd(node, offset);
      return rawText(range.cloneContents()).length;
    };
    const points: [Node, number][] = [];
    for (let i = 0; i <= box.childNodes.length; i++) points.push([box, i]);
    for (const t of Array.from(box.childNodes).filter((n) => n.nodeType === 3)) for (let k = 0; k <= (t as Text).data.length; k++) points.push([t, k]);
    expect(points.length).toBeGreaterThan(15);
    for (const [node, offset] of points) expect(offsetAt(box, node, offset)).toBe(before(node, offset));
    // Inside a pill counts as after it; a box with a block in it is measured the long way.
    const pill = box.querySelector('.mention-pill')!;
    expect(offsetAt(box, pill.firstChild!, 1)).toBe(5);
    box.append(Object.assign(document.createElement('div'), { textContent: '块' }));
    expect(offsetAt(box, box, box.childNodes.length)).toBe(before(box, box.childNodes.length));
    expect(readWithPills(box)).toEqual({ text: readMentionBox(box), spans: pillSpans(box) });
  });

  it('redraws only the changed stretch and leaves the box as a full redraw would', () => {
    const full = (text: string): string => {
      const fresh = document.createElement('div');
      renderMentionBox(fresh, text, typeOf);
      return fresh.innerHTML;
    };
    const box = document.createElement('div');
    renderMentionBox(box, '开头 @林 中间\n@长街 结尾', typeOf);
    const [first, pill] = [box.childNodes[0], box.childNodes[1]];
    // Typed at the end: the head stays as it was.
    renderMentionBox(box, '开头 @林 中间\n@长街 结尾，', typeOf);
    expect(box.innerHTML).toBe(full('开头 @林 中间\n@长街 结尾，'));
    expect(box.childNodes[0]).toBe(first);
    expect(box.childNodes[1]).toBe(pill);
    // Each step redraws over what the one before left, natively edited boxes included.
    const steps = ['开头 @林 中间\n@长街 结尾', '@林 中间\n@长街 结尾', '@林 中间\n@长街 结尾\n', '@林\n', '', '甲\n乙', '@林\n乙', '丙\n乙', '新的 @长街  文本', '新的 @林  文本'];
    for (const text of steps) {
      renderMentionBox(box, text, typeOf);
      expect(box.innerHTML).toBe(full(text));
      expect(readMentionBox(box)).toBe(text.replace(/\n+$/, ''));
    }
    // Every text rewritten around the same pills: the pills stay, the texts change in place.
    renderMentionBox(box, '甲 @林 乙\n@长街 丙', typeOf);
    const kept = Array.from(box.childNodes);
    renderMentionBox(box, '丁丁 @林 戊\n@长街 己己己', typeOf);
    expect(box.innerHTML).toBe(full('丁丁 @林 戊\n@长街 己己己'));
    expect(Array.from(box.childNodes)).toEqual(kept);
    box.append(document.createTextNode('文本'), document.createElement('div'));
    renderMentionBox(box, '新的 @林  文本文本', typeOf);
    expect(box.innerHTML).toBe(full('新的 @林  文本文本'));
    // A card's type changed: the pill is redrawn with its new mark.
    renderMentionBox(box, '新的 @林  文本文本', () => 'prop');
    expect(box.querySelector<HTMLElement>('.mention-pill')?.dataset.type).toBe('prop');
  });
});
