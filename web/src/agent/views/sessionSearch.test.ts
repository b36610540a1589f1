// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { type SearchableSession, parseQuery, searchSessions, searchSnippet, textScore } from './sessionSearch';

const s = (id: string, title: string, search = '', kind = 'chat'): SearchableSession => ({ id, kind, title, search });

describe('session search', () => {
  it('ranks a whole-query title match above a content-only match', () => {
    const hits = searchSessions(
      [s('content', '周报', '今天讨论了分镜脚本的节奏'), s('title', '分镜脚本修改', ''), s('none', 'xyz', 'qqq')],
      '  分镜脚本 ',
    );
    expect(hits.map((h) => h.session.id)).toEqual(['title', 'content']);
    expect(hits[0]!.score).toBeGreaterThan(hits[1]!.score);
  });

  it('finds a title holding only one of two words, case-insensitively', () => {
    const hits = searchSessions([s('a', 'Storyboard 草稿'), s('b', 'zzz')], 'STORYBOARD 音乐');
    expect(hits.map((h) => h.session.id)).toEqual(['a']);
    // "音乐" shares no character with "zzz", "对话" or the empty search text.
    expect(textScore('storyboard 草稿', parseQuery('storyboard 音乐'))).toBe(24);
  });

  it('scores partial terms by the share of their characters and weighs the kind label', () => {
    expect(textScore('abc', parseQuery('abx'))).toBeCloseTo((8 * 2) / 3);
    expect(textScore('分镜', parseQuery('分镜'))).toBe(144);
    const [agent, chat] = searchSessions([s('chat', 't', '', 'chat'), s('agent', 't', '', 'agent')], '智创');
    expect([agent!.session.id, agent!.kindLabel, agent!.score]).toEqual(['agent', '智创', 288]);
    expect(chat).toBeUndefined();
  });

  it('answers nothing for a blank query and at most 60 hits', () => {
    const many = Array.from({ length: 80 }, (_, i) => s(String(i), `会话 ${i}`));
    expect(searchSessions(many, '   ')).toEqual([]);
    expect(searchSessions(many, '会话')).toHaveLength(60);
    expect(searchSessions(many, '会话')[0]!.session.id).toBe('0');
  });

  it('cuts the snippet around the first occurrence with ellipses and collapsed line feeds', () => {
    const long = 'a'.repeat(40) + '\n\n关键字' + 'b'.repeat(60);
    const snip = searchSnippet(s('x', '标题', long), parseQuery('关键字'));
    expect(snip).toBe('…' + 'a'.repeat(29) + ' 关键字' + 'b'.repeat(50) + '…');
    expect(searchSnippet(s('x', '短标题', '正文'), parseQuery('不在'))).toBe('短标题 正文');
    expect(searchSnippet(s('x', 't', 'x 第二词 y'), parseQuery('无 第二词'))).toBe('t x 第二词 y');
  });
});
