import { describe, expect, it } from 'vitest'
import { stripDiagramConfig } from '../../src/shared/markdown/diagrams'
import { zoomBy } from '../../src/shared/markdown/diagramZoom'
import { scaledSize, splitDataUrl } from '../../src/assistant/imageAttachment'
import { MARKDOWN_MAX_CHARS, markdownToHtml, PLAIN_MAX_CHARS } from '../../src/shared/markdown/renderMarkdown'
import { styleAllowed, urlAllowed } from '../../src/shared/markdown/sanitize'
import { shortLine, splitThinking } from '../../src/shared/markdown/thinkBlocks'
import { noteLines } from '../../src/assistant/workTimeline'

// The sanitiser itself is exercised in Chromium (tests/browser/rendering-safety.test.mjs):
// the test DOM here does not parse HTML the way a browser does.
const render = (md: string) => markdownToHtml(md, 'Thinking')
const dom = (html: string) => {
  const el = document.createElement('div')
  el.innerHTML = html
  return el
}

describe('Markdown maths', () => {
  it.each([
    ['inline formula', 'area $x^2$ here', { inline: 1, display: 0, text: 'area' }],
    ['a number between dollars stays text', 'costs $5$ now', { inline: 0, display: 0, text: '$5$' }],
    ['blank content stays text', 'a $ $ b', { inline: 0, display: 0, text: '$ $' }],
    ['display formula on its own lines', '$$\n\\frac{a}{b}\n$$', { inline: 0, display: 1, text: '' }],
    ['display formula on one stretch', '$$\\sum_i i$$\nnext', { inline: 0, display: 1, text: 'next' }],
    ['$$ not closed at line end is no block', '$$a$$ b', { inline: 0, display: 0, text: '' }],
    ['maths inside code stays code', '`$x^2$`', { inline: 0, display: 0, text: '$x^2$' }],
    ['bad formula shows the error in the output', '$\\frac{$', { inline: 0, display: 0, text: '' }],
  ])('%s', (_name, md, want) => {
    const el = dom(render(md))
    expect(el.querySelectorAll('.katex').length - el.querySelectorAll('.katex-display').length).toBe(want.inline)
    expect(el.querySelectorAll('.katex-display').length).toBe(want.display)
    if (want.text) expect(el.textContent).toContain(want.text)
  })

  it('labels a formula with its source for screen readers', () => {
    const html = render('see $x^2 < y$')
    expect(html).toContain('<span class="katex" role="img" aria-label="x^2 &lt; y">')
  })

  it('keeps GitHub tables and turns single line breaks into breaks', () => {
    const el = dom(render('a\nb\n\n| x | y |\n|---|---|\n| 1 | 2 |'))
    expect(el.querySelector('br')).not.toBeNull()
    expect(el.querySelectorAll('td').length).toBe(2)
  })
})

describe('thinking blocks', () => {
  it('renders a non-empty block collapsed before the answer, an empty one not at all', () => {
    const full = dom(render('<think>weighing options</think>Answer'))
    const details = full.querySelector('details.assistant-think.chat-thinking-block')
    expect(details?.hasAttribute('open')).toBe(false)
    expect(details?.querySelector('.chat-thinking-label')?.textContent).toBe('Thinking')
    expect(details?.querySelector('.assistant-think-body')?.textContent).toBe('weighing options')
    expect(full.textContent).toContain('Answer')
    const empty = dom(render('<THINK>  </think>Answer'))
    expect(empty.querySelector('details')).toBeNull()
    expect(empty.textContent?.trim()).toBe('Answer')
  })

  it('text before a closing tag with no opening one is a block (templates that open it in the prompt)', () => {
    const el = dom(render('weighing options</think>\n\nAnswer'))
    expect(el.querySelector('.assistant-think-body')?.textContent).toBe('weighing options')
    expect(el.textContent?.trim().endsWith('Answer')).toBe(true)
    expect(splitThinking('so</think>Shown')).toEqual({ visible: 'Shown', thinking: ['so'] })
  })

  it('restores escaped tags and escapes the content', () => {
    const el = dom(render('&lt; think &gt;<b>x</b>&lt;/think&gt;Done'))
    expect(el.querySelector('.assistant-think-body')?.textContent).toBe('<b>x</b>')
    expect(el.querySelector('.assistant-think-body b')).toBeNull()
  })

  it.each([
    ['plain', 'hello', 'hello', []],
    ['block between text', 'a<think> t1 </think>b', 'ab', ['t1']],
    ['open-ended block', 'a< think >rest', 'a', ['rest']],
    ['two blocks', '<think>x</think>m<think>y</think>', 'm', ['x', 'y']],
  ])('splits a work note: %s', (_n, text, visible, thinking) => {
    expect(splitThinking(text)).toEqual({ visible, thinking })
  })

  it('cuts work-log lines at 50 characters', () => {
    const long = 'word '.repeat(24)
    expect(shortLine(long)).toBe(`${long.slice(0, 50).trimEnd()}...`)
    expect(shortLine('  a \n b ')).toBe('a b')
    expect(noteLines({ id: '1', type: 'note', text: '<think>only</think>' })).toEqual({ line: '', thinking: ['only'] })
  })
})

describe('very long or deeply nested answers', () => {
  it.each([
    ['longer than the Markdown limit', '**word** '.repeat(MARKDOWN_MAX_CHARS / 9 + 1)],
    ['nested deeper than the parser can go', `${'>'.repeat(5000)} deep`],
  ])('%s: shown as plain text', (_n, text) => {
    const el = dom(render(text))
    const plain = el.querySelector('.assistant-plain-text')
    expect(plain?.textContent).toBe(text)
    expect(el.querySelector('strong, blockquote')).toBeNull()
  })

  it('a text beyond the plain limit is cut with a mark of how much is left out', () => {
    const text = `${'<b>x</b>\n'.repeat(PLAIN_MAX_CHARS / 9 + 10)}`
    const shown = dom(render(text)).querySelector('.assistant-plain-text')?.textContent ?? ''
    expect(shown.startsWith('<b>x</b>\n<b>x</b>')).toBe(true)
    expect(shown.endsWith(`[… ${text.length - PLAIN_MAX_CHARS} …]`)).toBe(true)
  })
})

describe('sanitiser style rule', () => {
  it.each([
    ['color: red; font-weight: bold', true],
    ['height: 1.2em; vertical-align: -0.25em', true],
    ['background:url(https://x/y.png)', false],
    ['background:u\\72l(https://x/y.png)', false],
    ['background: \\75 rl(https://x)', false],
    ['background-image: image-set("https://x/a.png" 1x)', false],
    ['background-image: -webkit-image-set(url(a) 1x)', false],
    ['background: u/**/rl(https://x)', false],
    ['background: url/**/(https://x)', false],
    ['content: cross-fade(a, b)', false],
    ['width: expression(alert(1))', false],
  ])('%s allowed: %s', (value, ok) => {
    expect(styleAllowed(value)).toBe(ok)
  })
})

describe('sanitiser URL rule', () => {
  it.each([
    ['a', 'href', 'https://x', true],
    ['a', 'href', 'mailto:a@b', true],
    ['a', 'href', 'ftp://x', false],
    ['a', 'href', 'JavaScript:1', false],
    ['use', 'href', '#local', true],
    ['use', 'xlink:href', 'https://x/y.svg', false],
    ['img', 'src', 'data:image/png;base64,AAAA', true],
    ['img', 'src', 'data:image/svg+xml;base64,AAAA', false],
    ['img', 'src', 'https://x/y.png', false],
  ])('url on <%s %s="%s"> allowed: %s', (tag, attr, value, ok) => {
    expect(urlAllowed(tag, attr, value)).toBe(ok)
  })
})

describe('diagram sources and zoom', () => {
  it.each([
    ['init directive', '%%{init: {"theme":"dark","themeCSS":"*{}"}}%%\ngraph TD\nA-->B', 'graph TD\nA-->B'],
    ['multi-line directive', '%%{\n init: {}\n}%%\ngraph LR\nA-->B', 'graph LR\nA-->B'],
    ['front matter config', '---\nconfig:\n  themeCSS: "x"\n---\nflowchart TD\nA-->B', 'flowchart TD\nA-->B'],
    ['plain comment kept', '%% note\ngraph TD', '%% note\ngraph TD'],
  ])('strips %s', (_n, src, want) => {
    expect(stripDiagramConfig(src)).toBe(want)
  })

  it('leaves no directive opener behind', () => {
    expect(stripDiagramConfig('%%{%%{init:{}}%%}%%\ngraph TD')).not.toContain('%%{')
    expect(stripDiagramConfig('%%{init: {"theme":"dark"}\ngraph TD')).not.toContain('%%{')
  })

  it('zooms between 0.4 and 5', () => {
    let z = 1
    for (let i = 0; i < 40; i++) z = zoomBy(z, 0.2)
    expect(z).toBe(5)
    for (let i = 0; i < 40; i++) z = zoomBy(z, -0.2)
    expect(z).toBe(0.4)
    expect(zoomBy(1, 0.1)).toBe(1.1)
  })
})

describe('image preparation', () => {
  it.each([
    [1200, 800, null],
    [4000, 3000, { width: 1600, height: 1200 }],
    [1, 5000, { width: 1, height: 1600 }],
    [800, 600, null],
  ])('%i x %i', (w, h, want) => {
    expect(scaledSize(w, h, 1600)).toEqual(want)
  })
  it('splits data URLs', () => {
    expect(splitDataUrl(' data:image/jpeg;base64,AAA= ')).toEqual({ mediaType: 'image/jpeg', dataBase64: 'AAA=' })
    expect(splitDataUrl('data:image/png,AAA')).toBeNull()
    expect(splitDataUrl('hello')).toBeNull()
  })
})
