#!/usr/bin/env node
// Builds the UI message catalogues (ui/src/shared/locales/{zh-CN,en-US}.ts).
//
//   node scripts/build-catalogues.mjs extract <design-notes.md>
//       Reads the catalogue section of the design notes (path given on the
//       command line) and writes tests/fixtures/catalogue-verbatim.json: the
//       full key list and every text the notes give word for word.
//   node scripts/build-catalogues.mjs build
//       Merges the fixture with scripts/catalogue-texts.tsv (the texts written
//       for this program, one "key<TAB>en-US<TAB>zh-CN" line each) and
//       scripts/catalogue-own-texts.tsv (the same for this program's own
//       error codes, which the notes' key list does not hold) and writes both
//       catalogue modules.
//
// Both steps check that every key has exactly one text in each language.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const fixturePath = path.join(uiRoot, 'tests/fixtures/catalogue-verbatim.json');
const authoredPath = path.join(uiRoot, 'scripts/catalogue-texts.tsv');
const ownPath = path.join(uiRoot, 'scripts/catalogue-own-texts.tsv');
const outDir = path.join(uiRoot, 'src/shared/locales');
const LOCALES = ['en-US', 'zh-CN'];

// Parameter names a text may use; any other brace is literal.
export const PARAMS = [
  'count', 'model', 'ctx', 'tool', 'done', 'total', 'title', 'year', 'prev', 'month', 'days',
  'sessions', 'minutes', 'n', 'hours', 'page', 'book', 'chapter', 'index', 'reason', 'date',
  'seconds', 'slot', 'version', 'message', 'email', 'status', 'expected', 'actual', 'address',
];

function fail(msg) {
  console.error(`build-catalogues: ${msg}`);
  process.exit(1);
}

function extract(notesPath) {
  const md = fs.readFileSync(notesPath, 'utf8');
  const start = md.indexOf(': UI message catalogues\n');
  if (start < 0) fail('catalogue section not found in the notes');
  const end = md.indexOf('\n# ', start);
  const section = md.slice(start, end < 0 ? undefined : end);
  const keysAt = section.indexOf('*The keys.*');
  const textsAt = section.indexOf('*Telling texts.*');
  if (keysAt < 0 || textsAt < 0) fail('key list or text tables not found');

  const keys = [];
  for (const line of section.slice(keysAt, textsAt).split('\n')) {
    const m = line.match(/^ {2}- `([^`]+)`: (.+)$/);
    if (!m) continue;
    for (const leaf of m[2].split(',')) keys.push(`${m[1]}.${leaf.trim()}`);
  }
  const texts = {};
  for (const line of section.slice(textsAt).split('\n')) {
    const m = line.match(/^\| `([^`]+)` \| "(.*)" \| "(.*)" \|$/);
    if (!m) continue;
    if (texts[m[1]]) fail(`text given twice: ${m[1]}`);
    texts[m[1]] = { 'en-US': m[2], 'zh-CN': m[3] };
  }
  if (new Set(keys).size !== keys.length) fail('duplicate key in the key list');
  for (const k of Object.keys(texts)) if (!keys.includes(k)) fail(`text for unknown key ${k}`);
  fs.mkdirSync(path.dirname(fixturePath), { recursive: true });
  fs.writeFileSync(fixturePath, `${JSON.stringify({ keys, texts }, null, 2)}\n`);
  console.log(`${keys.length} keys, ${Object.keys(texts).length} verbatim texts -> ${path.relative(uiRoot, fixturePath)}`);
}

function readTexts(file) {
  const name = path.basename(file);
  const out = {};
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
    if (!line.trim() || line.startsWith('#')) return;
    const cols = line.split('\t');
    if (cols.length !== 3) fail(`${name}:${i + 1}: expected 3 tab-separated columns`);
    const [key, en, zh] = cols;
    if (out[key]) fail(`${name}:${i + 1}: ${key} given twice`);
    if (!en || !zh) fail(`${name}:${i + 1}: empty text`);
    out[key] = { 'en-US': en, 'zh-CN': zh };
  });
  return out;
}

/** The program's own keys beyond the notes' key list, in their file's order. */
export function ownKeys() {
  return Object.keys(readTexts(ownPath));
}

// Plain text -> message source: real parameters stay, the message syntax
// characters become literal interpolations.
export function escapeMessage(text) {
  const names = new Set(PARAMS);
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '{') {
      const m = text.slice(i).match(/^\{([A-Za-z]+)\}/);
      if (m && names.has(m[1])) {
        out += m[0];
        i += m[0].length - 1;
        continue;
      }
    }
    out += '{}@|'.includes(ch) ? `{'${ch}'}` : ch;
  }
  return out;
}

function setPath(obj, key, value) {
  const parts = key.split('.');
  let node = obj;
  for (const p of parts.slice(0, -1)) {
    node[p] ??= {};
    if (typeof node[p] !== 'object') fail(`key ${key} collides with a text`);
    node = node[p];
  }
  if (parts.at(-1) in node) fail(`key ${key} given twice`);
  node[parts.at(-1)] = value;
}

function build() {
  const { keys: listed, texts } = JSON.parse(fs.readFileSync(fixturePath, 'utf8'));
  const authored = readTexts(authoredPath);
  for (const k of Object.keys(authored)) {
    if (!listed.includes(k)) fail(`catalogue-texts.tsv names unknown key ${k}`);
    if (texts[k]) fail(`catalogue-texts.tsv repeats the fixed text of ${k}`);
  }
  const own = readTexts(ownPath);
  for (const k of Object.keys(own)) {
    if (listed.includes(k)) fail(`catalogue-own-texts.tsv names the listed key ${k}`);
    authored[k] = own[k];
  }
  const keys = [...listed, ...Object.keys(own)];
  const missing = keys.filter((k) => !texts[k] && !authored[k]);
  if (missing.length) fail(`no text for ${missing.length} key(s): ${missing.join(', ')}`);
  for (const locale of LOCALES) {
    const messages = {};
    for (const k of keys) setPath(messages, k, escapeMessage((texts[k] ?? authored[k])[locale]));
    const body =
      `// Generated by scripts/build-catalogues.mjs from tests/fixtures/catalogue-verbatim.json\n` +
      `// and scripts/catalogue-texts.tsv with scripts/catalogue-own-texts.tsv; edit those and run the script again.\n` +
      // One default-exported object literal: the build precompiles it as it stands.
      `export default ${JSON.stringify(messages, null, 2)};\n`;
    fs.writeFileSync(path.join(outDir, `${locale}.ts`), body);
  }
  console.log(`${keys.length} keys: ${Object.keys(texts).length} fixed texts, ${Object.keys(authored).length} written texts`);
}

const [cmd, arg] = process.argv.slice(2);
if (cmd === 'extract' && arg) extract(arg);
else if (cmd === 'build') build();
else if (process.argv[1] === fileURLToPath(import.meta.url)) {
  fail('usage: build-catalogues.mjs extract <design-notes.md> | build');
}
