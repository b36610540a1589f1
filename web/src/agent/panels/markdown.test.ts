import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import HtmlPreviewFrame from './HtmlPreviewFrame.vue';
import MarkdownView from './MarkdownView.vue';
import { isFileLike, renderMarkdown, stripThinking } from './markdown';

describe('the Markdown renderer', () => {
  it('escapes HTML and links only http(s) targets', () => {
    const html = renderMarkdown('<img src=x onerror="alert(1)"> [a](javascript:alert(1)) [b](https://example.com/?q=1&r="2") [c](app://localhost/)');
    expect(html).not.toContain('<img');
    expect(html).toContain('&lt;img src=x onerror=&quot;alert(1)&quot;&gt;');
    expect(html).toContain('<a class="md-link md-dead">a</a>');
    expect(html).toContain('<a class="md-link md-dead">c</a>');
    expect(html).not.toContain('href="javascript');
    expect(html).toContain('<a class="md-link" href="https://example.com/?q=1&amp;r=&quot;2&quot;" target="_blank" rel="noopener noreferrer">b</a>');
    // The DOM agrees: no element but paragraphs and the links was made.
    const el = document.createElement('div');
    el.innerHTML = html;
    expect([...el.querySelectorAll('*')].map((e) => e.tagName)).toEqual(['P', 'A', 'A', 'A']);
  });

  it('renders the block forms and inline marks', () => {
    const md = ['# 标题', '第一行', '第二行 **粗** ~~删~~ *斜* `x<y`', '', '- 甲', '* 乙', '1. 一', '> 引用', '---', '```ts', 'let a = "<b>";', ''].join('\n');
    expect(renderMarkdown(md)).toBe(
      '<h1>标题</h1><p>第一行<br>第二行 <strong>粗</strong> <del>删</del> <em>斜</em> <code>x&lt;y</code></p>' +
        '<ul><li>甲</li><li>乙</li></ul><ol><li>一</li></ol><blockquote>引用</blockquote><hr>' +
        '<pre><code class="lang-ts">let a = &quot;&lt;b&gt;&quot;;\n</code></pre>',
    );
    expect(renderMarkdown('snake_case_name and a_b')).toBe('<p>snake_case_name and a_b</p>');
  });

  it('drops reasoning blocks, an unclosed one to the end', () => {
    expect(stripThinking('前<think>想</think>中<Reasoning a="1">推\n理')).toBe('前中');
    expect(renderMarkdown('<thinking>x</thinking>答案')).toBe('<p>答案</p>');
  });

  it('turns file-like code spans into chips that the view reports', async () => {
    expect([isFileLike('a/b/计划.md'), isFileLike('x.exe'), isFileLike('a\nb.md'), isFileLike('x'.repeat(198) + '.md')]).toEqual([true, false, false, false]);
    const wrapper = mount(MarkdownView, { props: { text: '见 `outputs/剧本/第1集.md` 与 `npm run`' } });
    const chip = wrapper.get('button.md-file');
    expect(chip.text()).toBe('第1集.md');
    expect(chip.attributes('title')).toBe('点击打开：outputs/剧本/第1集.md');
    await chip.trigger('click');
    expect(wrapper.emitted('file-click')).toEqual([['outputs/剧本/第1集.md']]);
    expect(wrapper.find('code').text()).toBe('npm run');
  });
});

describe('the HTML preview frame', () => {
  it('loads only a local file, sandboxed without the same origin', () => {
    const file = 'asset://localhost/' + encodeURIComponent('/home/a/work/site/index.html');
    const frame = mount(HtmlPreviewFrame, { props: { src: file } }).get('iframe');
    expect(frame.attributes('sandbox')).toBe('allow-scripts allow-popups allow-forms');
    expect(frame.attributes('src')).toBe(file);
    expect(frame.attributes('srcdoc')).toBeUndefined();
    // The page's origin, its bridge and every other address are never framed.
    for (const src of ['app://localhost/index.html', 'ipc://localhost/fs_read_text', 'asset://localhost.evil/x.html', 'https://example.com/', 'about:srcdoc', '']) {
      const w = mount(HtmlPreviewFrame, { props: { src } });
      expect(w.find('iframe').exists(), src).toBe(false);
      expect(w.text()).toBe('（此地址不能在预览中打开）');
    }
  });
});
