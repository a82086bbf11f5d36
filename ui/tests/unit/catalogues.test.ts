import { describe, expect, it } from 'vitest';
import { createI18n } from 'vue-i18n';
import fixture from '../fixtures/catalogue-verbatim.json';
import { PARAMS, escapeMessage, ownKeys } from '../../scripts/build-catalogues.mjs';
import enUS from '../../src/shared/locales/en-US';
import zhCN from '../../src/shared/locales/zh-CN';
import { currentLocale, installCatalogues, setLocale, translate } from '../../src/shared/i18n';
import { errorCodeText } from '../../src/shared/errorText';
import { readStoredLocale } from '../../src/services/localeSetting';

type Tree = { [key: string]: string | Tree };
const catalogues = { 'en-US': enUS as Tree, 'zh-CN': zhCN as Tree } as const;
type Locale = keyof typeof catalogues;
const locales = Object.keys(catalogues) as Locale[];
const fixed = fixture as { keys: string[]; texts: Record<string, Record<Locale, string>> };

function leaves(tree: Tree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === 'string' ? [prefix + name] : leaves(value, `${prefix}${name}.`),
  );
}

function makeI18n(messages: Record<string, Tree>) {
  return createI18n({
    legacy: false,
    locale: 'zh-CN',
    fallbackLocale: 'en-US',
    messages,
    missingWarn: false,
    fallbackWarn: false,
  });
}

const i18n = makeI18n(catalogues);
// Every parameter given as its own placeholder, so a text renders back to its source form.
const echo = Object.fromEntries(PARAMS.map((p) => [p, `{${p}}`]));
const render = (locale: Locale, key: string, params: Record<string, unknown> = echo) =>
  i18n.global.t(key, params, { locale });
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('catalogue keys', () => {
  it.each(locales)('%s holds exactly the listed keys, each a non-empty text', (locale) => {
    const keys = leaves(catalogues[locale]);
    // The listed keys and this program's own error codes and texts.
    expect([...keys].sort()).toEqual([...fixed.keys, ...ownKeys()].sort());
    expect(keys).toHaveLength(702);
    for (const key of keys) expect(render(locale, key).trim(), key).not.toBe('');
  });

  it('has the 17 sections with their sizes in both languages', () => {
    const sizes = {
      app: 2, common: 11, assistant: 47, search: 12, locale: 2, nav: 9, thought: 36, roamPage: 2,
      roam: 14, stats: 57, notesPage: 43, reader: 166, assistantErrors: 69, library: 50,
      finished: 17, account: 34, settings: 131,
    };
    for (const locale of locales) {
      const got = Object.fromEntries(
        Object.entries(catalogues[locale]).map(([s, t]) => [s, leaves(t as Tree).length]),
      );
      expect(got, locale).toEqual(sizes);
    }
  });
});

describe('catalogue texts', () => {
  it.each(locales)('%s renders every fixed text word for word', (locale) => {
    const keys = Object.keys(fixed.texts);
    expect(keys.length).toBeGreaterThan(100);
    for (const key of keys) expect(render(locale, key), key).toBe(fixed.texts[key][locale]);
  });

  it('uses the same known parameters in both languages', () => {
    for (const key of fixed.keys) {
      const en = placeholders(render('en-US', key));
      expect(en.every((p) => PARAMS.includes(p)), `${key}: ${en}`).toBe(true);
      expect(placeholders(render('zh-CN', key)), key).toEqual(en);
    }
  });

  it('keeps Chinese out of the English catalogue', () => {
    const han = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;
    const own = ['locale.zhCN', 'thought.assistant.placeholderInput', 'reader.assistant.inputPlaceholder'];
    const stray = fixed.keys.filter((k) => !own.includes(k) && han.test(render('en-US', k)));
    expect(stray).toEqual([]);
  });

  it('writes Chinese texts with Chinese punctuation', () => {
    // An ASCII comma, colon, question mark or bracket touching a Han character, or an ASCII quote.
    const ascii = /[\u4e00-\u9fff][,.:;?!()]|[,:;?!(]\s*[\u4e00-\u9fff]|"/;
    const stray = fixed.keys.filter((k) => ascii.test(render('zh-CN', k)));
    expect(stray).toEqual([]);
  });

  it('names the product zinth in both languages', () => {
    for (const locale of locales) expect(render(locale, 'app.name')).toBe('zinth');
  });

  it.each([
    ['zh-CN', 'library.upload.failedItem', { title: '三体', reason: '转换失败' }, '《三体》导入失败：转换失败'],
    ['en-US', 'library.upload.failedItem', { title: 'Dune', reason: 'Conversion failed' }, '“Dune” import failed: Conversion failed'],
    ['en-US', 'stats.heatmap.monthLabel', { month: 3 }, '3'],
    ['zh-CN', 'stats.heatmap.monthLabel', { month: 3 }, '3月'],
    ['zh-CN', 'stats.milestones.finishBookNth', { title: '三体', n: 2 }, '第 2 次完成《三体》'],
    ['en-US', 'notesPage.citation.source', { book: 'Dune', chapter: 'Part I', page: ' · Page 4' }, '— “Dune” Part I · Page 4'],
  ] as const)('%s %s fills its parameters', (locale, key, params, want) => {
    expect(render(locale, key, params)).toBe(want);
  });
});

describe('message escaping', () => {
  it.each([
    ['Ask me @ home', 'Ask me @ home'],
    ['a | b', 'a | b'],
    ['{count} of {unknown}', '7 of {unknown}'],
    ['{ count } and {}', '{ count } and {}'],
    ['“{title}” (#{n})', '“Dune” (#2)'],
  ])('renders %j literally around its parameters', (text, want) => {
    const one = makeI18n({ 'en-US': { m: escapeMessage(text) } });
    expect(one.global.t('m', { count: 7, title: 'Dune', n: 2 }, { locale: 'en-US' })).toBe(want);
  });
});

describe('switching the language', () => {
  it('loads the English texts on first use, and a switch made while they load gives way to a later one', async () => {
    await installCatalogues('zh-CN')
    expect(translate('common.cancel')).toBe('取消')
    // English is still loading when Chinese is chosen again: Chinese stays, on screen and stored.
    await Promise.all([setLocale('en-US'), setLocale('zh-CN')])
    expect([currentLocale(), document.documentElement.lang, await readStoredLocale()]).toEqual(['zh-CN', 'zh-CN', 'zh-CN'])
    await setLocale('en-US')
    expect([translate('common.cancel'), document.documentElement.lang, await readStoredLocale()]).toEqual(['Cancel', 'en-US', 'en-US'])
  })
})

describe('fixed texts of the engines', () => {
  it.each([
    ['（未生成可用回答）', '(No usable answer was generated)', '（未生成可用回答）'],
    ['向量化失败 (413): 向量化返回格式不正确', 'Vectorization failed (413): The embedding service answered in an unexpected format', '向量化失败 (413): 向量化返回格式不正确'],
    ['向量化失败: upstream said no', 'Vectorization failed: upstream said no', '向量化失败: upstream said no'],
    ['向量化失败: 向量维度不匹配：期望 1024，实际 768', 'Vectorization failed: Vector dimension mismatch: expected 1024, got 768', '向量化失败: 向量维度不匹配：期望 1024，实际 768'],
    ['无法向量化：内容被接口拦截（请更换向量服务或调整配置）', "Can't vectorize: the embedding service refused the content (use another embedding service or change its settings)", '无法向量化：内容被接口拦截（请更换向量服务或调整配置）'],
    ['向量化失败: 向量化失败: x', 'Vectorization failed: 向量化失败: x', '向量化失败: 向量化失败: x'],
    [
      'endpoint_unreachable: http://127.0.0.1:9/v1',
      'The model server at http://127.0.0.1:9/v1 does not answer. Check that it is running and its address in Settings › Model providers.',
      '模型服务 http://127.0.0.1:9/v1 没有响应。请确认它已启动，并在 设置 › 模型服务商 中检查地址。',
    ],
    [
      'endpoint_not_found: http://h/x/chat/completions',
      'http://h/x/chat/completions answered “not found”: no chat service is at this path. Check the address in Settings › Model providers (it usually ends in /v1).',
      'http://h/x/chat/completions 返回“未找到”：这个路径上没有聊天服务。请在 设置 › 模型服务商 中检查地址（通常以 /v1 结尾）。',
    ],
    ['unknown_code: http://h', 'unknown_code: http://h', 'unknown_code: http://h'],
  ])('%s is worded in the chosen language', async (text, en, zh) => {
    await setLocale('en-US')
    expect(errorCodeText(text)).toBe(en)
    await setLocale('zh-CN')
    expect(errorCodeText(text)).toBe(zh)
  })
})
