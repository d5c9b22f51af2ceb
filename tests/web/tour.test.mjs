// The web build in a real browser: headless Chromium loads the built site
// from a local static server and plays key scripts through real key
// presses. After every key the test reads the screen back from the
// canvas's pixels and compares every cell (glyph, colours, blinking) with
// the in-memory console's frame for the same key (wirequill-snapshot
// --every-key); the files the page downloads are compared with the files
// the native reader saves in stream mode over the same keys.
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
import { after, before, test } from 'node:test';
import { gunzipSync, gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';

import { serve } from './server.mjs';

function setting(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set`);
  return value;
}

const site = setting('WIREQUILL_SITE');
const snapshotTool = setting('WIREQUILL_SNAPSHOT');
const reader = setting('WIREQUILL_BINARY');
const tourFile = setting('WIREQUILL_TOUR');
const fontFile = setting('WIREQUILL_FONT');
const outFolder = setting('WIREQUILL_WEB_OUT');

// Named keys of the key scripts: the key the browser presses, and the key
// codes the reader gets (an extended key is 0 and its scan code).
const namedKeys = {
  ESC: ['Escape', [27]], Enter: ['Enter', [13]], BS: ['Backspace', [8]], Tab: ['Tab', [9]],
  F1: ['F1', [0, 59]], F2: ['F2', [0, 60]], F3: ['F3', [0, 61]], F4: ['F4', [0, 62]],
  F5: ['F5', [0, 63]], F6: ['F6', [0, 64]], F7: ['F7', [0, 65]], F8: ['F8', [0, 66]],
  F9: ['F9', [0, 67]], F10: ['F10', [0, 68]], F11: ['F11', [0, 133]], F12: ['F12', [0, 134]],
  Home: ['Home', [0, 71]], Up: ['ArrowUp', [0, 72]], PgUp: ['PageUp', [0, 73]],
  Left: ['ArrowLeft', [0, 75]], Right: ['ArrowRight', [0, 77]], End: ['End', [0, 79]],
  Down: ['ArrowDown', [0, 80]], PgDn: ['PageDown', [0, 81]], Ins: ['Insert', [0, 82]],
  Del: ['Delete', [0, 83]],
};

// The code page 437 bytes of the few characters outside ASCII the scripts
// type.
const cp437 = { 'Ü': 0x9a, 'é': 0x82 };

// A key script as key presses: { press, codes, text } for each key, where
// text is the key as the snapshot tool's script reads it (bytes).
function parseScript(script) {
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
function tourScript() {
  return readFileSync(tourFile, 'latin1')
    .split('\n')
    .filter((line) => !line.startsWith('#'))
    .join('');
}

// The in-memory console's frames over the keys: the screen at each wait
// for a key, then the screen the run ends on. Run in a scratch folder, as
// its saves land where it runs.
function expectedFrames(keys, brief) {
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
function streamModeSaves(keys) {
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
function fontGlyphs() {
  let data = readFileSync(fontFile);
  if (data[0] === 0x1f && data[1] === 0x8b) data = gunzipSync(data);
  const start = data[0] === 0x36 && data[1] === 0x04 ? 4 : data.readUInt32LE(8);
  return [...data.subarray(start, start + 4096)];
}

function findChromium() {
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
function differingCells({ frame, glyphs, palette, cursor }) {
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
function watchCell({ frame, glyphs, palette, index, what }) {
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

async function expectBlinking(page, frame, index, what) {
  const seen = await page.evaluate(watchCell, { frame, glyphs, palette: vga, index, what });
  assert.ok(seen.on > 0 && seen.off > 0 && seen.neither === 0,
    `the ${what} at cell ${index} blinks: ${JSON.stringify(seen)}`);
}

const vga = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];

let server;
let browser;
let glyphs;
const figures = {};

before(async () => {
  server = await serve(site);
  glyphs = fontGlyphs();
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  mkdirSync(outFolder, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  writeFileSync(join(outFolder, 'figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
});

// A page on the site with its downloads collected, and the bytes of every
// file it loaded.
async function openPage(fragment) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const loaded = [];
  page.on('response', (r) => loaded.push(r.body().then((b) => ({ url: r.url(), bytes: b }), () => null)));
  const downloads = [];
  page.on('download', (d) => downloads.push(d.path().then((p) => ({ name: d.suggestedFilename(), bytes: readFileSync(p) }))));
  await page.goto(server.url + fragment);
  return { page, context, errors, loaded, downloads };
}

async function pageStatus(page) {
  return page.evaluate(() => ({ ...window.wirequillPage }));
}

// Waits until the reader has waited for its n-th key since the page loaded,
// or has ended.
async function untilWait(page, n) {
  await page.waitForFunction((count) => {
    const s = window.wirequillPage;
    return s && (s.waits >= count || s.ended);
  }, n);
}

// Presses a key; a character outside the US keyboard's goes in as the key
// event a keyboard layout that has it would send.
async function press(page, key) {
  if ([...key].length === 1 && key.charCodeAt(0) >= 128) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key, unmodifiedText: key });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key });
    await cdp.detach();
  } else {
    await page.keyboard.press(key);
  }
}

async function expectScreen(page, frame, what, { cursor = true } = {}) {
  const bad = await page.evaluate(differingCells, { frame, glyphs, palette: vga, cursor });
  assert.deepEqual(bad, [], `the page's screen differs ${what}`);
}

// Plays the keys from the page's current wait (the waitsBefore-th), checking
// the screen before each key and after the last; the run must end with the
// last key when ends is set, and must not end before it.
async function play(page, keys, frames, { waitsBefore = 1, ends, label }) {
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
    await expectScreen(page, frames[i], `${label}, before key ${i} (${keys[i]?.text ?? 'the end'})`,
      { cursor: !(last && ends) });
    if (last) break;
    await press(page, keys[i].press);
    await untilWait(page, waitsBefore + i + 1);
  }
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { keys: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

test('the tour shows every screen as the in-memory console does, and saves what stream mode saves', async () => {
  const keys = parseScript(tourScript());
  const frames = expectedFrames(keys, false);
  const { page, context, errors, loaded, downloads } = await openPage('');
  await play(page, keys, frames, { ends: true, label: 'the tour' });
  // The last screen's blinking text blinks.
  const end = frames[keys.length];
  const blinking = [...Array(2000).keys()].find((i) => end[i * 2 + 1] & 128 && end[i * 2] > 32);
  assert.ok(blinking !== undefined, 'the last screen has blinking text');
  await expectBlinking(page, end, blinking, 'text');

  // PageOne, for the README: the screen after the two title screens.
  // (Taken again here, on a fresh start from the offer to read it again.)
  await page.click('#again');
  await untilWait(page, keys.length + 1);
  await expectScreen(page, frames[0], 'after starting again: the first title screen');
  await page.keyboard.press('x');
  await untilWait(page, keys.length + 2);
  await page.keyboard.press('y');
  await untilWait(page, keys.length + 3);
  await expectScreen(page, frames[2], 'after starting again: PageOne');
  // The cursor blinks where the console's cursor is.
  await expectBlinking(page, frames[2], (frames[2][4000] - 1) * 80 + frames[2][4001] - 1, 'cursor');
  await page.screenshot({ path: join(outFolder, 'pageone.png') });

  // Every save of the tour downloaded, byte for byte as stream mode saves it.
  const saved = streamModeSaves(keys);
  const got = await Promise.all(downloads);
  assert.equal(got.length, saved.size, 'one download for each save');
  for (const { name, bytes } of got) {
    assert.ok(saved.has(name), `a download named ${name} that stream mode did not save`);
    assert.ok(bytes.equals(saved.get(name)), `the bytes of ${name}`);
  }
  assert.ok(saved.size >= 20, `the tour saves its articles (${saved.size})`);

  // Figures, never asserted: what the page loads, and how fast keys show.
  const files = (await Promise.all(loaded)).filter(Boolean);
  figures.loaded = files.map(({ url, bytes }) => ({
    file: new URL(url).pathname.slice(1) || 'index.html',
    bytes: bytes.length,
    gzip: gzipSync(bytes, { level: 9 }).length,
  }));
  figures.loadedBytes = figures.loaded.reduce((n, f) => n + f.bytes, 0);
  figures.loadedGzipBytes = figures.loaded.reduce((n, f) => n + f.gzip, 0);
  const s = await pageStatus(page);
  const notEsc = (_, i) => keys[i] && keys[i].press !== 'Escape';
  figures.firstScreenMs = s.firstWaitMs;
  figures.keyToDrawMs = summary(s.keyToDrawMs.filter(notEsc));
  figures.keyToPaintMs = summary(s.keyToPaintMs.filter(notEsc));
  figures.escToPaintMs = summary(s.keyToPaintMs.filter((_, i) => keys[i]?.press === 'Escape'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('#/0 starts in brief mode at PageOne, and I ends the run at once', async () => {
  const keys = parseScript('SA{F1}{F2}{ESC}{ESC}I');
  const frames = expectedFrames(keys, true);
  const { page, context, errors } = await openPage('#/0');
  await play(page, keys, frames, { ends: true, label: 'brief mode' });
  figures.loadToPageOneMs = (await pageStatus(page)).firstWaitMs;
  assert.ok(await page.isVisible('text=The issue has ended.'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('save names: the part after the last "/", code page 437 as Unicode, and refused names', async () => {
  // E A is saved under ./Über.txt; "x/" and "nowhere/../x.txt" cannot be
  // opened (a folder; a folder that does not exist), as on a disk.
  const keys = parseScript('xyEA{F2}./Über.txt{Enter}{F2}x/{Enter}qA{F2}nowhere/../x.txt{Enter}q{ESC}I');
  const frames = expectedFrames(keys, false);
  const { page, context, errors, downloads } = await openPage('');
  await play(page, keys, frames, { ends: true, label: 'save names' });
  const got = await Promise.all(downloads);
  assert.deepEqual(got.map((d) => d.name), ['Über.txt']);
  const tourSave = streamModeSaves(parseScript('xyEA{F2}e-a.txt{Enter}{ESC}{ESC}I')).get('e-a.txt');
  assert.ok(got[0].bytes.equals(tourSave), 'the bytes of Über.txt');
  assert.deepEqual(errors, []);
  await context.close();
});
