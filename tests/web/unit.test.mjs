// SPDX-License-Identifier: MIT
// The page's plain functions under node, no browser: the bytes each key
// press sends, the keys left to the browser, the save names, the readable
// form of a saved file, and what the screen's text says and a tap means.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { downloadName, openRefusal, readableText } from '../../web/files.js';
import { keySequence, keyTable, keysByName, namedKeySequence } from '../../web/keys.js';
import { entryFor, placeDepth, replayKeys } from '../../web/history.js';
import {
  blocksText, changedText, onlyDecoration, placeKind, placeTitle, readingBlocks, spokenText,
} from '../../web/mirror.js';
import { readingViewOn, swipeKey } from '../../web/reading.js';
import { serve } from '../../web/serve.mjs';
import { keyAt, tapKey } from '../../web/touch.js';

const press = (key, mods = {}) => keySequence({ key, code: '', ...mods });

test('each key sends what xterm sends for it', () => {
  const cases = [
    [['Escape'], '\x1b'], [['Enter'], '\r'], [['Backspace'], '\x7f'], [['a'], 'a'], [['A', { shiftKey: true }], 'A'],
    [['Ü'], 'Ü'], [['F1'], '\x1bOP'], [['F2'], '\x1bOQ'], [['F2', { shiftKey: true }], '\x1b[1;2Q'],
    [['PageUp'], '\x1b[5~'], [['PageDown'], '\x1b[6~'], [['Home'], '\x1b[H'], [['End'], '\x1b[F'],
    [['ArrowUp'], '\x1b[A'], [['ArrowLeft', { shiftKey: true }], '\x1b[1;2D'], [['Insert'], '\x1b[2~'],
    [['Delete'], '\x1b[3~'], [['PageDown', { altKey: true }], '\x1b[6;3~'],
    // Alt and a key: ESC first, as a terminal's meta key sends it.
    [['x', { altKey: true, code: 'KeyX' }], '\x1bx'], [['Enter', { altKey: true }], '\x1b\r'],
    [['5', { altKey: true, code: 'Digit5' }], '\x1b5'],
  ];
  for (const [[key, mods], bytes] of cases) assert.equal(press(key, mods), bytes, `${key} ${JSON.stringify(mods)}`);
});

test('keys the reader acts on nowhere, and Ctrl and Cmd combinations, are the browser\'s', () => {
  const browsers = [
    ['Tab'], ['Tab', { shiftKey: true }], ['F3'], ['F4'], ['F5'], ['F6'], ['F7'], ['F8'], ['F9'], ['F10'],
    ['F11'], ['F12'], ['ArrowLeft', { altKey: true }], ['ArrowRight', { altKey: true }],
    ['c', { ctrlKey: true, code: 'KeyC' }], ["'", { ctrlKey: true, code: 'KeyQ' }], ['v', { metaKey: true, code: 'KeyV' }], ['Shift'], ['Unidentified'],
  ];
  for (const [key, mods] of browsers) assert.equal(press(key, mods), null, `${key} ${JSON.stringify(mods)}`);
  // The table says which named keys those are.
  assert.deepEqual(keyTable.filter((k) => !k.reader).map((k) => k.name),
    ['Tab', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12']);
});

test('characters typed with AltGr or Option arrive as typed', () => {
  const cases = [
    // AltGr on Windows is Ctrl and Alt; on Linux the AltGraph modifier.
    ['@', { ctrlKey: true, altKey: true, code: 'KeyQ' }], ['\\', { ctrlKey: true, altKey: true, code: 'Minus' }],
    ['{', { altGraph: true, code: 'Digit7' }], ['~', { altGraph: true, code: 'BracketRight' }],
    // Mac Option: the key gives another character than its own.
    ['|', { altKey: true, code: 'Digit7' }], ['å', { altKey: true, code: 'KeyA' }],
  ];
  for (const [key, mods] of cases) assert.equal(press(key, mods), key, `${key} ${JSON.stringify(mods)}`);
});

test('the key bar\'s keys come from the same table', () => {
  const cases = [['ESC', '\x1b'], ['BS', '\x7f'], ['Enter', '\r'], ['PgDn', '\x1b[6~'], ['F1', '\x1bOP']];
  for (const [name, sequence] of cases) assert.equal(namedKeySequence(name), sequence, name);
  assert.deepEqual(keysByName.get('F2').codes, [0, 60]);
});

test('save names are refused as a disk refuses them, and download under their last part', () => {
  const disk = new Map([['/home/web_user', 'folder'], ['/tmp', 'folder'], ['/home/web_user/note', 'file'], ['/', 'folder'], ['/home', 'folder']]);
  const kindOf = (folder) => disk.get(folder) ?? null;
  const cwd = '/home/web_user';
  const cases = [
    ['a.txt', null], ['./a.txt', null], ['/tmp/a.txt', null], ['../web_user/a.txt', null],
    ['x/', 'EISDIR'], ['nowhere/../a.txt', 'ENOENT'], ['nowhere/a.txt', 'ENOENT'], ['note/a.txt', 'ENOTDIR'],
    ['/tmp/../nowhere/a.txt', 'ENOENT'], ['../../../a.txt', null],
  ];
  for (const [path, refusal] of cases) assert.equal(openRefusal(path, cwd, kindOf), refusal, path);
  assert.equal(downloadName('/home/web_user/Über.txt'), 'Über.txt');
  assert.equal(downloadName('plain.txt'), 'plain.txt');
});

test('a saved DOS file reads as text: its lines, its wrapped lines and its code page 437', () => {
  const glyphs = [...Array(256).keys()];
  glyphs[0x9a] = 0xdc;  // Ü
  glyphs[0xc4] = 0x2500;  // ─
  const dos = Buffer.concat([
    Buffer.from('one\r\r\ntwo\r\n'), Buffer.from([0x9a, 0xc4]), Buffer.from('\r\r\n'),
    Buffer.from(`${'x'.repeat(80)}\ry\r\r\n\ttab\r\r\n`, 'latin1'),
  ]);
  assert.equal(readableText(dos, glyphs), `one\ntwo\nÜ─\n${'x'.repeat(80)}\ny\n\ttab\n`);
});

// A screen of 25 rows from a few lines of text.
function screen(lines) {
  const rows = Array(25).fill(' '.repeat(80));
  for (const [at, text] of Object.entries(lines)) rows[at] = text.padEnd(80);
  return rows;
}

const prompt = '   <D>Pgdown  <U>PgUp  <B>Begin  <L>Last Page   <ESC>Quit this article';
const pageOne = screen({
  9: '░    ♦ W: Writer\'s Block                       ♦ A: Announcements              ░',
  10: '░         stories from the late shift               welcome to issue 2-11      ░',
  20: '                    Press a highlighted letter - F1 for help',
});
const menu = screen({
  0: '  WIREQUILL ∙ Vol. 2 No. 11 ∙ November 1993',
  3: '        ▄███▀▒░    ░▒▓████████EDITOR\'S CORNER',
  8: '                          [A] From the Quill Driver\'s Desk',
  9: '                              The Quill Driver looks back on year two',
  21: '             ──────────┤ Press the letter of your choice ├──────────',
});
const article = (first) => screen({ 0: '═══════', 1: first, 24: prompt });

// A place as the reader tells it.
const at = (kind, more = {}) => ({
  kind, overlay: 'none', section: '', title: '', page: 0, pageCount: 0, route: '', ...more,
});

test('the kind of screen, and the key a tap there sends', () => {
  const kinds = [
    [at('pageone'), 'pageone'], [at('menu', { section: 'Fillers' }), 'menu'], [at('article'), 'article'],
    [at('article', { overlay: 'dialog' }), 'dialog'], [at('article', { overlay: 'help' }), 'help'],
    [at('pageone', { overlay: 'help' }), 'help'], [at('article', { overlay: 'notice' }), 'notice'],
    [at('title'), 'other'], [at('screen'), 'other'], [at('closing'), 'other'], [null, 'other'],
  ];
  for (const [place, kind] of kinds) assert.equal(placeKind(place), kind, JSON.stringify(place));

  const cases = [
    [pageOne, 9, 10, 'W'], [pageOne, 9, 60, 'A'], [pageOne, 10, 60, 'A'], [pageOne, 10, 5, 'W'],
    [pageOne, 11, 60, 'A'], [pageOne, 15, 5, null], [menu, 8, 40, 'A'], [menu, 9, 40, 'A'],
    // The blank row under an item's second line is still its band.
    [menu, 10, 40, 'A'], [menu, 11, 40, null], [menu, 3, 40, null],
  ];
  for (const [rows, line, column, key] of cases) assert.equal(keyAt(rows, line, column), key, `${line}:${column}`);
  assert.equal(tapKey('article', article('x'), { line: 5, column: 60 }), 'D');
  assert.equal(tapKey('article', article('x'), { line: 5, column: 10 }), 'U');
  assert.equal(tapKey('dialog', menu, { line: 5, column: 10 }), null);
  assert.equal(tapKey('notice', menu, { line: 5, column: 10 }), ' ');
  assert.equal(tapKey('other', menu, { line: 5, column: 10 }), ' ');
  assert.equal(tapKey('help', menu, { line: 5, column: 10 }), ' ');
});

test('the title names the place: the article and its page, the screen, the menu', () => {
  const desk = { section: 'Editor\'s Corner', title: 'From the Quill Driver\'s Desk', pageCount: 13 };
  const cases = [
    [at('title'), 'Wirequill Magazine'],
    [at('pageone'), 'PageOne – Wirequill Magazine'],
    [at('menu', { section: 'Editor\'s Corner', route: 'E' }), 'Editor\'s Corner – Wirequill Magazine'],
    [at('article', desk), 'From the Quill Driver\'s Desk, page 1 of 13 – Wirequill Magazine'],
    [at('article', { ...desk, page: 12, overlay: 'help' }), 'From the Quill Driver\'s Desk, page 13 of 13 – Wirequill Magazine'],
    [at('article', { section: 'Some Reviews', page: 1, pageCount: 3 }), 'Some Reviews, page 2 of 3 – Wirequill Magazine'],
    [at('screen', { section: 'BBS Linkstall Ads', title: 'Thunderhead Tower' }), 'Thunderhead Tower – Wirequill Magazine'],
    [at('closing'), 'Wirequill Magazine'],
  ];
  for (const [place, title] of cases) assert.equal(placeTitle(place), title, JSON.stringify(place));
});

test('what a key changed is read out in whole words, without the drawn frames', () => {
  const rows = screen({ 2: '╔════════╗', 3: '║ Hello  ║', 4: '╚════════╝', 6: '  UESDAY, 2:58 AM' });
  const changed = [];
  for (let line = 2; line <= 4; ++line) for (let column = 0; column < 10; ++column) changed.push(line * 80 + column);
  assert.equal(changedText(rows, changed), 'Hello');
  assert.equal(changedText(rows, [3 * 80 + 2]), 'Hello');
  assert.equal(changedText(rows, [6 * 80 + 5, 6 * 80 + 6]), 'UESDAY,');
  for (const text of ['░▒▓ ── ■ ☻', '║   ║', '']) assert.ok(onlyDecoration(text), text);
  assert.ok(!onlyDecoration('■ a'));
});

// A page's rows, as the reading view takes them.
const page = [
  '═══════════════════════════════════════════════',
  '  THE PHONE BILL THAT ATE TANSEY',
  '═══════════════════════════════════════════════',
  'by Mister Ohm, Split Rail BBS',
  '',
  'It came in a long envelope the second week of the month, and',
  'it was the size of a small paperback.  Seven hundred and forty',
  'dollars.',
  '   A new paragraph starts indented, and its lines run on to',
  'the next one.',
  '▄▄▄▄▄▄▄▄▄▄▄▄',
  'BOARD             NODE      NUMBER',
  'The Roost         3:210/1   555-0193',
  '■ Deadfall Junction is the hub.',
];

test('the reading view joins prose into paragraphs and keeps columns as they stand', () => {
  assert.deepEqual(readingBlocks(page), [
    { kind: 'p', text: 'THE PHONE BILL THAT ATE TANSEY' },
    { kind: 'p', text: 'by Mister Ohm, Split Rail BBS' },
    { kind: 'p', text: 'It came in a long envelope the second week of the month, and it was the size of ' +
      'a small paperback.  Seven hundred and forty dollars.' },
    { kind: 'p', text: 'A new paragraph starts indented, and its lines run on to the next one.' },
    { kind: 'pre', lines: ['BOARD             NODE      NUMBER', 'The Roost         3:210/1   555-0193'] },
    { kind: 'p', text: 'Deadfall Junction is the hub.' },
  ]);
  // Every word of the page, in order, and nothing cut.
  const words = (text) => text.split(/\s+/u).filter((w) => w && !onlyDecoration(w)).map((w) => w.replace(/[■═▄]/gu, ''));
  assert.deepEqual(words(blocksText(readingBlocks(page))), words(page.join('\n')));
});

test('what is read out: a new page as the reading view has it, a pop-up as it opens, nothing as it closes', () => {
  const place = (more) => at('article', { title: 'Bill', route: 'VB', pageCount: 4, ...more });
  const rows = screen(Object.fromEntries(page.map((r, i) => [i, r])));
  rows[24] = prompt.padEnd(80);
  const all = [...Array(2000).keys()];
  assert.equal(spokenText(place({ page: 0 }), place({ page: 1 }), rows, 24, all), blocksText(readingBlocks(page)));
  assert.equal(spokenText(place({}), place({}), rows, 24, []), '', 'nothing changed, nothing read');
  const help = screen({ 4: '                 ╔══ Wirequill Help! ══╗', 5: '                 ║ While reading an article; ║' });
  assert.equal(spokenText(place({}), place({ overlay: 'help' }), help, 24, all), 'Wirequill Help!\nWhile reading an article;');
  assert.equal(spokenText(place({ overlay: 'help' }), place({}), rows, 24, all), '', 'help closed over the same page');
  const dialog = screen({ 7: '             Save this article as :', 8: '             ( ESC to abort )' });
  assert.equal(spokenText(place({}), place({ overlay: 'dialog' }), dialog, 10, all), 'Save this article as :\n( ESC to abort )');
  assert.equal(spokenText(place({ overlay: 'dialog' }), place({ overlay: 'dialog' }), screen({ 10: '                    x' }), 10, [10 * 80 + 20]), 'x');
});

test('the history: a level an entry, the keys that replay an entry\'s place', () => {
  const recipe = at('screen', { route: 'FAB' });
  assert.equal(placeDepth(at('pageone')), 0);
  assert.equal(placeDepth(recipe), 3);
  assert.equal(placeDepth(at('article', { route: 'VC', overlay: 'help' })), 3);
  const article = at('article', { route: 'VC', page: 3, pageCount: 7 });
  assert.deepEqual(entryFor(article, 1), { wirequill: 1, depth: 1, route: 'V', page: 0, started: true });
  assert.deepEqual(entryFor(article, 2), { wirequill: 1, depth: 2, route: 'VC', page: 3, started: true });
  assert.deepEqual(replayKeys(entryFor(article, 2), false), [' ', ' ', 'V', 'C', 'D', 'D', 'D']);
  assert.deepEqual(replayKeys(entryFor(article, 1), true), ['V']);
  assert.deepEqual(replayKeys(entryFor(at('pageone'), 0), true), []);
  assert.equal(replayKeys(entryFor(at('title'), 0), false), null, 'the title screens keep no place');
  assert.equal(replayKeys(null, false), null);
});

test('the reading view: on by default on a narrow screen, the reader\'s choice kept; a swipe pages', () => {
  const cases = [[null, 390, true], [null, 1440, false], ['off', 390, false], ['on', 1440, true]];
  for (const [choice, width, on] of cases) assert.equal(readingViewOn(choice, width), on, `${choice} ${width}`);
  assert.equal(swipeKey(300, 100, 100, 120), 'D');
  assert.equal(swipeKey(100, 100, 300, 90), 'U');
  assert.equal(swipeKey(100, 100, 130, 100), null, 'too short');
  assert.equal(swipeKey(100, 100, 200, 300), null, 'a scroll');
});

// One request to the server: { status, headers, body }.
function fetchRaw(url, { method = 'GET', headers = {} } = {}) {
  return new Promise((done, failed) => {
    const r = request(url, { method, headers }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => done({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    r.on('error', failed);
    r.end();
  });
}

test('the site server: types, precompressed files, a long life for the hash folder, revalidation for the rest', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'wq-serve-'));
  const hashed = '0123456789abcdef';
  mkdirSync(join(dir, 'site', hashed), { recursive: true });
  const files = {
    'index.html': '<!doctype html>', 'index.html.br': 'BR', 'sw.js': 'self', 'manifest.webmanifest': '{}',
    'icon-192.png': 'PNG', [`${hashed}/reader.js`]: 'js', [`${hashed}/wirequill.wasm`]: 'wasm',
    [`${hashed}/glyphs.bin`]: 'bin', [`${hashed}/glyphs.bin.gz`]: 'GZ',
  };
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, 'site', name), text);
  writeFileSync(join(dir, 'secret.txt'), 'outside');
  const server = await serve(join(dir, 'site'));
  try {
    const cases = [
      ['', 'text/html; charset=utf-8', 'no-cache', 'br', 'BR'],
      ['index.html', 'text/html; charset=utf-8', 'no-cache', 'br', 'BR'],
      ['sw.js', 'text/javascript; charset=utf-8', 'no-cache', undefined, 'self'],
      ['manifest.webmanifest', 'application/manifest+json; charset=utf-8', 'no-cache', undefined, '{}'],
      ['icon-192.png', 'image/png', 'no-cache', undefined, 'PNG'],
      [`${hashed}/reader.js`, 'text/javascript; charset=utf-8', 'public, max-age=31536000, immutable', undefined, 'js'],
      [`${hashed}/wirequill.wasm`, 'application/wasm', 'public, max-age=31536000, immutable', undefined, 'wasm'],
      [`${hashed}/glyphs.bin`, 'application/octet-stream', 'public, max-age=31536000, immutable', 'gzip', 'GZ'],
    ];
    for (const [path, type, cache, encoding, body] of cases) {
      const r = await fetchRaw(server.url + path, { headers: { 'Accept-Encoding': 'gzip, deflate, br' } });
      assert.equal(r.status, 200, path);
      assert.equal(r.headers['content-type'], type, path);
      assert.equal(r.headers['cache-control'], cache, path);
      assert.equal(r.headers['content-encoding'], encoding, path);
      assert.equal(r.body.toString(), body, path);
      // Asked again with its tag: not modified.
      const again = await fetchRaw(server.url + path, { headers: { 'Accept-Encoding': 'gzip, deflate, br', 'If-None-Match': r.headers.etag } });
      assert.equal(again.status, 304, `${path} again`);
    }
    assert.equal((await fetchRaw(`${server.url}index.html`)).body.toString(), '<!doctype html>', 'no encoding taken');
    assert.equal((await fetchRaw(`${server.url}..%2fsecret.txt`)).status, 403, 'nothing outside the folder');
    assert.equal((await fetchRaw(`${server.url}missing.js`)).status, 404);
    assert.equal((await fetchRaw(server.url, { method: 'POST' })).status, 405);
    const head = await fetchRaw(`${server.url}sw.js`, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.body.length, 0);
  } finally {
    await server.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
