// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import type { SearchableSession } from '@/agent/sessions/sessionIndexAccess';
import { parseQuery, searchSessions, searchSnippet, textScore } from './sessionSearch';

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

  it('scores a session again once its texts change and counts characters beyond the basic plane whole', () => {
    const entry = s('a', '旧标题', '正文');
    expect(searchSessions([entry], '新标题')[0]!.score).toBeCloseTo(3 * ((8 * 2) / 3));
    entry.title = '新标题';
    entry.search = '新的正文';
    const [hit] = searchSessions([entry], '新标题');
    expect(hit!.score).toBeCloseTo(3 * 144 + (8 * 1) / 3);
    expect(hit!.snippet).toBe('新标题 新的正文');
    // "😀x" shares one of its two characters with "a😀"; a lone half of the pair is still found inside it.
    expect(textScore('a😀', parseQuery('😀x'))).toBe(4);
    expect(textScore('a😀', parseQuery('\ud83dx'))).toBe(4);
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

describe('SearchModal', () => {
  it('selects with wrapping arrows, opens with Enter and closes', async () => {
    const { mount } = await import('@vue/test-utils');
    const SearchModal = (await import('./SearchModal.vue')).default;
    const sessions = [s('a', '分镜一', ''), s('b', '分镜二', ''), s('c', '其他', '提到分镜')];
    const w = mount(SearchModal, { props: { sessions }, global: { directives: { tip: {} } } });
    expect(w.get('.sm-note').text()).toBe('输入关键词，模糊检索全部历史对话，结果按相似度排序。');
    const input = w.get('input');
    await input.setValue('不存在的词');
    expect(w.get('.sm-note').text()).toBe('没有匹配「不存在的词」的对话。');
    await input.setValue('分镜');
    expect(w.findAll('.sm-title').map((t) => t.text())).toEqual(['分镜一', '分镜二', '其他']);
    expect(w.get('.sm-foot').text()).toBe('3 条结果 · ↑↓ 选择 · Enter 打开');
    await input.trigger('keydown', { key: 'ArrowUp' });
    expect(w.get('[aria-selected="true"] .sm-title').text()).toBe('其他');
    await input.trigger('keydown', { key: 'ArrowDown' });
    await input.trigger('keydown', { key: 'ArrowDown' });
    await input.trigger('keydown', { key: 'Enter' });
    expect(w.emitted('open-session')).toEqual([['b']]);
    expect(w.emitted('close')).toHaveLength(1);
    w.unmount();
  });
});
