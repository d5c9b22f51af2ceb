// SPDX-License-Identifier: MIT
// What the browser tests share: the settings, the key scripts, the native
// reader's frames and saves to compare with, the browser and server, and
// the checks of the page's screen read back from its pixels and its text.
//
// Settings, from the environment (tests/CMakeLists.txt sets them):
//   WIREQUILL_SITE      the built site (build-web/site)
//   WIREQUILL_SNAPSHOT  the native wirequill-snapshot
//   WIREQUILL_BINARY    the native wirequill
//   WIREQUILL_TOUR      the tour's key script (tests/fixtures/tour.keys)
//   WIREQUILL_FONT      the PC console font the page's glyphs come from
//   WIREQUILL_WEB_OUT   a folder for the PageOne screenshot and the figures
//   CHROMIUM            the browser (else chromium found on PATH)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { after, before } from 'node:test';
import { gunzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';

import { keyTable } from '../../web/keys.js';
import { serve } from '../../web/serve.mjs';

export function setting(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set`);
  return value;
}

export const site = setting('WIREQUILL_SITE');
export const snapshotTool = setting('WIREQUILL_SNAPSHOT');
export const reader = setting('WIREQUILL_BINARY');
export const tourFile = setting('WIREQUILL_TOUR');
export const fontFile = setting('WIREQUILL_FONT');
export const outFolder = setting('WIREQUILL_WEB_OUT');

// Named keys of the key scripts: the page's own table of key names and codes.
const namedKeys = Object.fromEntries(keyTable.map((k) => [k.name, [k.key, k.codes]]));

// The code page 437 bytes of the few characters outside ASCII the scripts
// type.
const cp437 = { 'Ü': 0x9a, 'é': 0x82 };

// A key script as key presses: { press, codes, text } for each key, where
// text is the key as the snapshot tool's script reads it (bytes).
export function parseScript(script) {
  const keys = [];
  for (let i = 0; i < script.length; ++i) {
    const c = script[i];
    if (c === '{' && script[i + 1] === '{') {
      keys.push({ press: '{', codes: [0x7b], text: Buffer.from('{{') });
      ++i;
    } else if (c === '{') {
      const end = script.indexOf('}', i);
      const name = script.slice(i + 1, end);
      assert.ok(end > i && namedKeys[name], `unknown key {${name}}`);
      const [press, codes] = namedKeys[name];
      keys.push({ press, codes, text: Buffer.from(`{${name}}`) });
      i = end;
    } else {
      const code = c.charCodeAt(0) < 128 ? c.charCodeAt(0) : cp437[c];
      assert.ok(code !== undefined, `no code page 437 byte for ${c}`);
      keys.push({ press: c, codes: [code], text: Buffer.from([code]) });
    }
  }
  return keys;
}

// The tour's keys: lines starting with "#" and line breaks are not keys.
export function tourScript() {
  return readFileSync(tourFile, 'latin1')
    .split('\n')
    .filter((line) => !line.startsWith('#'))
    .join('');
}

// The in-memory console's frames over the keys: the screen at each wait
// for a key, then the screen the run ends on. Run in a scratch folder, as
// its saves land where it runs.
export function expectedFrames(keys, brief) {
  const dir = mkdtempSync(join(tmpdir(), 'wq-web-frames-'));
  try {
    const args = [...(brief ? ['/0'] : []), '--every-key', '-', join(dir, 'out')];
    const run = spawnSync(snapshotTool, args, { cwd: dir, input: Buffer.concat(keys.map((k) => k.text)) });
    assert.equal(run.status, 0, `wirequill-snapshot failed: ${run.stderr}`);
    const bytes = readFileSync(join(dir, 'out.frames'));
    const frames = [];
    for (let at = 0; at < bytes.length; at += 4002) frames.push([...bytes.subarray(at, at + 4002)]);
    assert.equal(frames.length, keys.length + 1, 'one frame for each key and one for the end');
    return frames;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The files the native reader saves in stream mode over the keys.
export function streamModeSaves(keys) {
  const dir = mkdtempSync(join(tmpdir(), 'wq-web-saves-'));
  try {
    const input = Buffer.from(keys.flatMap((k) => k.codes));
    const run = spawnSync(reader, [], { cwd: dir, input, stdio: ['pipe', 'ignore', 'pipe'] });
    assert.equal(run.status, 0, `the reader failed: ${run.stderr}`);
    const files = new Map();
    for (const name of readdirSync(dir)) files.set(name, readFileSync(join(dir, name)));
    return files;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The glyphs straight from the PSF font: 16 rows of 8 pixels a character.
export function fontGlyphs() {
  let data = readFileSync(fontFile);
  if (data[0] === 0x1f && data[1] === 0x8b) data = gunzipSync(data);
  const start = data[0] === 0x36 && data[1] === 0x04 ? 4 : data.readUInt32LE(8);
  return [...data.subarray(start, start + 4096)];
}

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  throw new Error('no chromium on PATH; set CHROMIUM');
}

// Runs in the page: compares the canvas's pixels with what the frame's
// cells must look like on a VGA text screen, in the page's either blink
// phase and with or without the cursor at the frame's cursor. Returns the
// cells that differ, at most a few.
export function differingCells({ frame, glyphs, palette, cursor }) {
  const canvas = document.getElementById('screen');
  const pixels = canvas.getContext('2d').getImageData(0, 0, 720, 400).data;
  const rgbAt = (x, y) => {
    const at = (y * 720 + x) * 4;
    return (pixels[at] << 16) | (pixels[at + 1] << 8) | pixels[at + 2];
  };
  const bad = [];
  for (let line = 0; line < 25; ++line) {
    for (let column = 0; column < 80; ++column) {
      const i = line * 80 + column;
      const ch = frame[i * 2];
      const attr = frame[i * 2 + 1];
      const fg = palette[attr & 15];
      const bg = palette[(attr >> 4) & 7];
      const lineGraphics = ch >= 0xc0 && ch <= 0xdf;
      const hasCursor = cursor && line === frame[4000] - 1 && column === frame[4001] - 1;
      const ways = [];
      for (const textOn of attr & 128 ? [true, false] : [true]) {
        for (const cursorOn of hasCursor ? [true, false] : [false]) ways.push([textOn, cursorOn]);
      }
      const matches = ways.some(([textOn, cursorOn]) => {
        for (let y = 0; y < 16; ++y) {
          const bits = glyphs[ch * 16 + y];
          for (let x = 0; x < 9; ++x) {
            const on = x < 8 ? (bits >> (7 - x)) & 1 : lineGraphics ? bits & 1 : 0;
            const lit = (textOn && on) || (cursorOn && (y === 13 || y === 14));
            if (rgbAt(column * 9 + x, line * 16 + y) !== (lit ? fg : bg)) return false;
          }
        }
        return true;
      });
      if (!matches && bad.length < 5) {
        const seen = new Set();
        for (let y = 0; y < 16; ++y) for (let x = 0; x < 9; ++x) seen.add(rgbAt(column * 9 + x, line * 16 + y));
        bad.push({
          line: line + 1,
          column: column + 1,
          expected: { ch, attr },
          colours: [...seen].map((c) => palette.indexOf(c)),
        });
      }
    }
  }
  return bad;
}

// Runs in the page: watches one cell for a while and counts how often it
// shows its glyph lit (the text or cursor phase on), unlit, or neither.
export function watchCell({ frame, glyphs, palette, index, what }) {
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  const line = Math.floor(index / 80);
  const column = index % 80;
  const ch = frame[index * 2];
  const attr = frame[index * 2 + 1];
  const fg = palette[attr & 15];
  const bg = palette[(attr >> 4) & 7];
  const looks = (phase) => {
    const pixels = context.getImageData(column * 9, line * 16, 9, 16).data;
    for (let y = 0; y < 16; ++y) {
      const bits = glyphs[ch * 16 + y];
      for (let x = 0; x < 9; ++x) {
        const on = x < 8 && (bits >> (7 - x)) & 1;
        const cursorRow = y === 13 || y === 14;
        const lit = what === 'text' ? phase && on : on || (phase && cursorRow);
        const at = (y * 9 + x) * 4;
        if (((pixels[at] << 16) | (pixels[at + 1] << 8) | pixels[at + 2]) !== (lit ? fg : bg)) return false;
      }
    }
    return true;
  };
  const seen = { on: 0, off: 0, neither: 0 };
  return new Promise((done) => {
    let samples = 0;
    const timer = setInterval(() => {
      seen[looks(true) ? 'on' : looks(false) ? 'off' : 'neither'] += 1;
      if (++samples === 25) {
        clearInterval(timer);
        done(seen);
      }
    }, 40);
  });
}

export async function expectBlinking(page, frame, index, what) {
  const seen = await page.evaluate(watchCell, { frame, glyphs: env.glyphs, palette: vga, index, what });
  assert.ok(seen.on > 0 && seen.off > 0 && seen.neither === 0,
    `the ${what} at cell ${index} blinks: ${JSON.stringify(seen)}`);
}

export const vga = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];

// The server, the browser, the font's glyphs and the figures of one test
// file; useBrowser() starts and stops them around its tests.
export const env = { server: null, browser: null, glyphs: null, figures: {} };

export function useBrowser(figuresFile) {
  before(async () => {
    env.server = await serve(site);
    env.glyphs = fontGlyphs();
    env.browser = await chromium.launch({
      executablePath: findChromium(),
      args: [
        '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync',
      ],
    });
    mkdirSync(outFolder, { recursive: true });
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
    writeFileSync(join(outFolder, figuresFile), `${JSON.stringify(env.figures, null, 2)}\n`);
  });
}

// A page on the site with its downloads collected, and the bytes of every
// file it loaded.
// options are the browser context's; prepare(page) runs before the page
// is opened; server is the test's own unless given.
export async function openPage(fragment, options = {}, prepare = null, server = env.server) {
  const context = await env.browser.newContext({ viewport: { width: 1440, height: 900 }, acceptDownloads: true, ...options });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const loaded = [];
  page.on('response', (r) => loaded.push(r.body().then((b) => ({ url: r.url(), bytes: b }), () => null)));
  const downloads = [];
  page.on('download', (d) => downloads.push(d.path().then((p) => ({ name: d.suggestedFilename(), bytes: readFileSync(p) }))));
  if (prepare) await prepare(page);
  await page.goto(server.url + fragment);
  return { page, context, errors, loaded, downloads };
}

export async function pageStatus(page) {
  return page.evaluate(() => ({ ...window.wirequillPage }));
}

// Waits until the reader has waited for its n-th key since the page loaded,
// or has ended.
export async function untilWait(page, n) {
  await page.waitForFunction((count) => {
    const s = window.wirequillPage;
    return s && (s.waits >= count || s.ended);
  }, n);
}

// Presses a key; a character outside the US keyboard's goes in as the key
// event a keyboard layout that has it would send.
export async function press(page, key) {
  if ([...key].length === 1 && key.charCodeAt(0) >= 128) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key, unmodifiedText: key });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key });
    await cdp.detach();
  } else {
    await page.keyboard.press(key);
  }
}

export async function expectScreen(page, frame, what, { cursor = true } = {}) {
  const bad = await page.evaluate(differingCells, { frame, glyphs: env.glyphs, palette: vga, cursor });
  assert.deepEqual(bad, [], `the page's screen differs ${what}`);
}

// Plays the keys from the page's current wait (the waitsBefore-th), checking
// the screen before each key and after the last; the run must end with the
// last key when ends is set, and must not end before it.
// The code point each code-page-437 byte shows as, from the console's own
// table (src/console/cp437.cpp), as the terminal version shows it.
export const cp437Glyphs = (() => {
  const source = readFileSync(new URL('../../src/console/cp437.cpp', import.meta.url), 'utf8');
  const table = source.slice(source.indexOf('cp437_glyphs[256] = {'));
  const points = [...table.slice(0, table.indexOf('};')).matchAll(/0x([0-9A-Fa-f]{4})/g)]
    .map((m) => parseInt(m[1], 16));
  assert.equal(points.length, 256, 'the code page 437 table');
  return points;
})();

// A frame's rows as the text the page should give for them.
export function frameRows(frame) {
  const rows = [];
  for (let line = 0; line < 25; ++line) {
    let row = '';
    for (let column = 0; column < 80; ++column) row += String.fromCodePoint(cp437Glyphs[frame[(line * 80 + column) * 2]]);
    rows.push(row);
  }
  return rows;
}

// The page's text of the screen equals the frame's rows, and its title
// follows the screen: an article's title names its page, a menu's its
// heading, PageOne its name.
export async function expectText(page, frame, what) {
  const { text, title } = await page.evaluate(() => ({
    text: document.getElementById('text').textContent,
    title: document.title,
  }));
  const rows = frameRows(frame);
  assert.equal(text, rows.map((r) => r.trimEnd()).join('\n'), `the page's text ${what}`);
  const all = rows.join('\n');
  const helpOrDialog = /Wirequill Help!|Welcome To Wirequill Magazine|Save this article as|be saved to a file|Sorry, Wirequill/.test(all);
  if (all.includes('<ESC>Quit this article')) {
    assert.match(title, /, page \d+ of \d+ – Wirequill Magazine$/, `the title ${what}`);
  } else if (!helpOrDialog && all.includes('Press a highlighted letter')) {
    assert.equal(title, 'PageOne – Wirequill Magazine', `the title ${what}`);
  } else if (!helpOrDialog && all.includes('Press the letter of your choice')) {
    assert.match(title, /^[A-Z].+ – Wirequill Magazine$/, `the title ${what}`);
  }
}

export async function play(page, keys, frames, { waitsBefore = 1, ends, label }) {
  await untilWait(page, waitsBefore);
  for (let i = 0; i <= keys.length; ++i) {
    const s = await pageStatus(page);
    const last = i === keys.length;
    if (!last || !ends) {
      assert.equal(s.ended, false, `${label}: the run ended before key ${i}`);
      assert.equal(s.waits, waitsBefore + i, `${label}: waits before key ${i}`);
    } else {
      assert.equal(s.ended, true, `${label}: the run goes on after its last key`);
    }
    const what = `${label}, before key ${i} (${keys[i]?.text ?? 'the end'})`;
    await expectScreen(page, frames[i], what, { cursor: !(last && ends) });
    await expectText(page, frames[i], what);
    if (last) break;
    await press(page, keys[i].press);
    await untilWait(page, waitsBefore + i + 1);
  }
}

export function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { keys: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

