import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import HtmlPreviewFrame from './HtmlPreviewFrame.vue';
import MarkdownView from './MarkdownView.vue';
import { clearRenderedParts, independentParts, isFileLike, renderMarkdown, renderMarkdownWhole, stripThinking } from './markdown';

// What may come out of the renderer: these elements, each with only these
// attributes; anything else in the DOM means hostile text came through live.
const ALLOWED: Record<string, readonly string[]> = {
  P: [], BR: [], H1: [], H2: [], H3: [], H4: [], H5: [], H6: [], STRONG: [], EM: [], S: [], HR: [], BLOCKQUOTE: [], PRE: [],
  UL: [], OL: ['start'], LI: ['class'], CODE: ['class'], DIV: ['class'], TABLE: [], THEAD: [], TBODY: [], TR: [], TH: ['class'], TD: ['class'],
  A: ['class', 'href', 'target', 'rel'],
  BUTTON: ['type', 'class', 'data-file', 'title'],
  INPUT: ['type', 'class', 'disabled', 'checked'],
};

function dom(html: string): HTMLElement {
  const el = document.createElement('div');
  el.innerHTML = html;
  return el;
}

/** Every element and attribute that is not allowed, as "TAG" or "TAG@attr=value". */
function liveParts(html: string): string[] {
  const found: string[] = [];
  for (const e of dom(html).querySelectorAll('*')) {
    const allowed = ALLOWED[e.tagName];
    if (!allowed) {
      found.push(e.tagName);
      continue;
    }
    for (const a of [...e.attributes]) {
      const ok =
        allowed.includes(a.name) &&
        (a.name !== 'href' || /^https?:\/\//i.test(a.value)) &&
        (e.tagName !== 'INPUT' || a.name !== 'type' || a.value === 'checkbox');
      if (!ok) found.push(`${e.tagName}@${a.name}=${a.value}`);
    }
    if (e.tagName === 'INPUT' && !e.hasAttribute('disabled')) found.push('INPUT without disabled');
  }
  return found;
}

describe('the Markdown renderer', () => {
  it.each([
    ['tags and link targets', '<img src=x onerror="alert(1)"> [a](javascript:alert(1)) [b](https://example.com/?q=1&r="2") [c](app://localhost/)'],
    ['a script block', '<script>alert(1)</script>\n\n<style>body{display:none}</style>'],
    ['a frame after reasoning', '<think>x</think><iframe src="javascript:alert(1)"></iframe>'],
    ['titles, references and autolinks', '[x](javascript:alert(1) "t") [y][r] <javascript:alert(2)> <a href="javascript:alert(3)">z</a>\n\n[r]: vbscript:msgbox'],
    ['entities', '&lt;script&gt;alert(1)&lt;/script&gt; &#60;img src=x onerror=alert(1)&#62;'],
    ['odd link targets', '[a](  //evil.example ) [b](data:text/html,<script>alert(1)</script>) [c](HTTPS://ok.example/x)'],
    ['a file chip named like markup', '见 `<img src=x onerror=alert(1)>.md` 与 `"><svg onload=alert(1)>.png`'],
    ['a fence info string', '```"><script>alert(1)</script>\ncode\n```'],
    [
      'a table holding scripts',
      '| 镜号 | <b onclick="alert(1)">画面</b> |\n|:-:|--:|\n| <script>alert(1)</script> | [x](javascript:alert(2)) |\n| <img src=x onerror=alert(3)> | `<svg onload=alert(4)>` |',
    ],
    [
      'nested lists holding scripts',
      '- <b onclick="alert(1)">x</b>\n  - [ ] <script>alert(2)</script>\n    1. [z](javascript:alert(3))\n       - ![i](javascript:alert(4))\n- [x] <img src=x onerror=alert(5)>',
    ],
  ])('lets nothing live through: %s', (_name, text) => {
    const html = renderMarkdown(text);
    expect(liveParts(html)).toEqual([]);
    // Hostile markup stays readable as text.
    expect(dom(html).textContent).not.toBe('');
  });

  it('has a check that sees live parts', () => {
    expect(liveParts('<p><img src=x><a href="javascript:x" onclick="y">z</a><input type="text"></p>')).toEqual([
      'IMG',
      'A@href=javascript:x',
      'A@onclick=y',
      'INPUT@type=text',
      'INPUT without disabled',
    ]);
  });

  it('keeps only http(s) links live and shows the others as their label', () => {
    const el = dom(renderMarkdown('[a](javascript:alert(1)) [b](https://example.com/?q=1&r="2") [c](app://localhost/) <https://x.example/p>'));
    expect([...el.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.className])).toEqual([
      ['a', null, 'md-link md-dead'],
      ['b', 'https://example.com/?q=1&r=%222%22', 'md-link'],
      ['c', null, 'md-link md-dead'],
      ['https://x.example/p', 'https://x.example/p', 'md-link'],
    ]);
    expect(el.querySelector('a[href]')!.getAttribute('rel')).toBe('noopener noreferrer');
  });

  it('renders the block forms and inline marks', () => {
    const md = ['# 标题', '第一行', '第二行 **粗** ~~删~~ *斜* `x<y`', '', '- 甲', '- 乙', '', '1. 一', '> 引用', '---', '```ts', 'let a = "<b>";', '```'].join('\n');
    expect(renderMarkdown(md).replace(/\n(?!<\/code>)/g, '')).toBe(
      '<h1>标题</h1><p>第一行<br>第二行 <strong>粗</strong> <s>删</s> <em>斜</em> <code>x&lt;y</code></p>' +
        '<ul><li>甲</li><li>乙</li></ul><ol><li>一</li></ol><blockquote><p>引用</p></blockquote><hr>' +
        '<pre><code class="lang-ts">let a = &quot;&lt;b&gt;&quot;;\n</code></pre>',
    );
    expect(renderMarkdown('snake_case_name and a_b')).toBe('<p>snake_case_name and a_b</p>\n');
    // Prose conventions of models: a rule right under text, and indented text.
    expect(renderMarkdown('说明\n---\n    缩进的正文')).toBe('<p>说明</p>\n<hr>\n<p>缩进的正文</p>\n');
  });

  it('renders tables, nested lists, numbered lists from their start, and task items', () => {
    const el = dom(
      renderMarkdown(
        [
          '| 镜号 | 景别 | 时长 |',
          '|:--|:-:|--:|',
          '| 1 | 远景 | 3s |',
          '',
          '3. 推门',
          '4. 收伞',
          '   - 特写',
          '     - [x] 已拍',
          '     - [ ] 补拍',
        ].join('\n'),
      ),
    );
    expect([...el.querySelectorAll('th')].map((c) => [c.textContent, c.className])).toEqual([
      ['镜号', 'md-align-left'],
      ['景别', 'md-align-center'],
      ['时长', 'md-align-right'],
    ]);
    expect([...el.querySelectorAll('td')].map((c) => c.textContent)).toEqual(['1', '远景', '3s']);
    expect(el.querySelector('.md-table > table')).not.toBeNull();
    const ol = el.querySelector('ol')!;
    expect(ol.getAttribute('start')).toBe('3');
    expect(el.querySelector('ol > li > ul > li > ul')).not.toBeNull();
    const tasks = [...el.querySelectorAll('li.md-task-item')];
    expect(tasks.map((li) => [li.textContent!.trim(), (li.querySelector('input.md-task') as HTMLInputElement).checked])).toEqual([
      ['已拍', true],
      ['补拍', false],
    ]);
    expect(renderMarkdown('[x] 不在列表里')).toBe('<p>[x] 不在列表里</p>\n');
  });

  it.each([
    ['lists, quotes and a table between blank lines', '- a\n- b\n\n段落\n\n> 引\n\n> 用\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n尾', 6],
    ['a loose list and numbering across a paragraph', '1. 一\n\n2. 二\n\n   续\n\n中间\n\n3. 三\n4. 四', 2],
    ['a fence holding blank lines and column-0 text', '前\n\n```\n代码\n\n不是段落\n\n- 也不是列表\n```\n\n后', 2],
    ['a longer fence closed only by its own length', '````md\n```\n\n内\n````\n\n外', 2],
    ['a fence inside a list item', '- 步骤\n\n  ```sh\n  npm run\n\n  build\n  ```\n\n说明\n\n再说', 1],
    ['an unclosed fence inside a list item', '- x\n  ```\n  code\n\nplain\n```\n\nmore\n```', 1],
    ['link definitions used before them', '[甲][r]\n\n段\n\n[r]: https://example.com/', 1],
    ['tasks, a rule under text and a heading', '- [ ] 待办\n\n说明\n---\n\n# 标题\n\n- [x] 完成', 3],
    ['line ends of another system', '- a\r\n\r\nb\r\n\r\n> c\r\n', 3],
  ])('renders %s the same in parts as in one pass', (_name, text, parts) => {
    expect(independentParts(text.replace(/\r\n/g, '\n'))).toHaveLength(parts);
    clearRenderedParts();
    const whole = renderMarkdownWhole(text);
    expect(renderMarkdown(text)).toBe(whole);
    // Again from remembered parts, and while the text grows line by line.
    expect(renderMarkdown(text)).toBe(whole);
    const lines = text.split('\n');
    for (let n = 1; n <= lines.length; n++) {
      const prefix = lines.slice(0, n).join('\n');
      expect(renderMarkdown(prefix)).toBe(renderMarkdownWhole(prefix));
    }
  });

  it('drops reasoning blocks, an unclosed one to the end', () => {
    expect(stripThinking('前<think>想</think>中<Reasoning a="1">推\n理')).toBe('前中');
    expect(renderMarkdown('<thinking>x</thinking>答案')).toBe('<p>答案</p>\n');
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
