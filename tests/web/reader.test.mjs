// SPDX-License-Identifier: MIT
// The web page beyond the desktop keyboard, in headless Chromium: a phone
// read by taps, the key bar and the soft keyboard's field; a slow network;
// the failures and what they say; the keys left to the browser; the
// screen's scale; and the figures of the page's targets (load time, key to
// paint, idle cost), written to WIREQUILL_WEB_OUT/reader-figures.json.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  env, expectScreen, expectText, expectedFrames, frameRows, openPage, pageStatus, parseScript,
  site, streamModeSaves, summary, untilWait, useBrowser, watchCell, vga,
} from './support.mjs';
import { serve } from '../../web/serve.mjs';

useBrowser('reader-figures.json');
const figures = env.figures;

const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 };

// The page point of a cell's middle (cells from 0).
async function cellPoint(page, line, column) {
  const box = await page.locator('#screen').boundingBox();
  return { x: box.x + ((column + 0.5) * box.width) / 80, y: box.y + ((line + 0.5) * box.height) / 25 };
}

// The cell where text first shows on a frame, as { line, column }.
function findOnFrame(frame, text) {
  const rows = frameRows(frame);
  const line = rows.findIndex((r) => r.includes(text));
  assert.ok(line >= 0, `"${text}" on the screen`);
  return { line, column: [...rows[line].slice(0, rows[line].indexOf(text))].length };
}

const screenView = (page) => page.addInitScript(() => localStorage.setItem('wirequill-reading-view', 'off'));

async function tapCell(page, line, column) {
  const { x, y } = await cellPoint(page, line, column);
  await page.touchscreen.tap(x, y);
}

test('a phone reads the issue by taps, the key bar and the soft keyboard, and saves what stream mode saves', async () => {
  // Each step is a key of the script and the way the phone gives it.
  const name = 'p-a.txt';
  const steps = [
    [' ', 'a tap passes the first title screen', (page) => tapCell(page, 12, 40)],
    [' ', 'a tap passes the second', (page) => tapCell(page, 3, 10)],
    ['E', 'a tap on the Editor\'s Corner item', null],
    ['A', 'a tap on its first article', null],
    ['D', 'a tap on the right pages forward', (page) => tapCell(page, 12, 70)],
    ['U', 'a tap on the left pages back', (page) => tapCell(page, 12, 5)],
    ['{PgDn}', 'the key bar\'s PgDn', (page) => page.tap('#bar [data-key=PgDn]')],
    ['{F1}', 'the key bar\'s F1', (page) => page.tap('#bar [data-key=F1]')],
    [' ', 'a tap closes help', (page) => tapCell(page, 10, 40)],
    ['{F2}', 'the key bar\'s F2', (page) => page.tap('#bar [data-key=F2]')],
    ...[...name].map((c) => [c, `the name typed in the soft keyboard's field (${c})`,
      (page) => page.keyboard.type(c)]),
    ['{Enter}', 'the key bar\'s Enter', (page) => page.tap('#bar [data-key=Enter]')],
    ['{ESC}', 'the key bar\'s Esc', (page) => page.tap('#bar [data-key=ESC]')],
    ['{ESC}', 'the key bar\'s Esc again', (page) => page.tap('#bar [data-key=ESC]')],
    ['I', 'I typed in the field', (page) => page.keyboard.type('I')],
  ];
  const script = steps.map(([key]) => key).join('');
  const keys = parseScript(script);
  const frames = expectedFrames(keys, false);
  // The item taps are found on the screens they are made on.
  steps[2][2] = (page) => {
    const at = findOnFrame(frames[2], '♦ E:');
    return tapCell(page, at.line, at.column + 6);
  };
  steps[3][2] = (page) => {
    const at = findOnFrame(frames[3], '[A]');
    return tapCell(page, at.line + 1, at.column + 10);  // the item's second line
  };

  // The screen itself, not the reading view, for taps on its cells.
  const { page, context, errors, downloads } = await openPage('', phone, screenView);
  await untilWait(page, 1);
  // Portrait: every column inside the viewport.
  const box = await page.locator('#screen').boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 390 && box.width > 300, `the screen fits: ${JSON.stringify(box)}`);
  assert.ok(await page.isVisible('#bar [data-key=PgDn]'), 'the key bar shows');
  for (let i = 0; i <= steps.length; ++i) {
    const what = `on the phone, before step ${i} (${steps[i]?.[1] ?? 'the end'})`;
    const s = await pageStatus(page);
    if (i < steps.length) assert.equal(s.waits, 1 + i, `${what}: waits`);
    else assert.equal(s.ended, true, `${what}: ended`);
    await expectScreen(page, frames[i], what, { cursor: i < steps.length });
    await expectText(page, frames[i], what);
    if (i === steps.length) break;
    await steps[i][2](page);
    await untilWait(page, 2 + i);
    const focused = () => page.evaluate(() => document.activeElement.id);
    if (steps[i][0] === '{F2}') {
      // F2 raised the soft keyboard; a tap in the dialog keeps it up and
      // types nothing; the bar offers only the keys the dialog takes.
      assert.equal(await focused(), 'typing', 'F2 raises the soft keyboard');
      await tapCell(page, 8, 30);
      await page.waitForTimeout(200);
      assert.equal((await pageStatus(page)).waits, 2 + i, 'a tap in the save dialog types nothing');
      assert.equal(await focused(), 'typing', 'a tap in the dialog keeps the keyboard up');
      const shown = await page.$$eval('#bar button', (all) => all.filter((b) => b.offsetParent).map((b) => b.dataset.key || b.id));
      assert.deepEqual(shown, ['ESC', 'Enter', 'BS', 'keyboard']);
    }
    if (steps[i][0] === '{Enter}') {
      assert.notEqual(await focused(), 'typing', 'the keyboard goes down after the save');
      // The link to the saved text stands above the bar, in view.
      await page.waitForSelector('#saved-text', { state: 'visible' });
      const link = await page.locator('#saved-text').boundingBox();
      const barBox = await page.locator('#bar').boundingBox();
      assert.ok(link.y >= 0 && link.y + link.height <= barBox.y, `the link above the bar: ${JSON.stringify([link, barBox])}`);
    }
    // The article's title names the page the taps turned to.
    if (steps[i][0] === 'A' || steps[i][0] === 'D' || steps[i][0] === 'U') {
      const number = steps[i][0] === 'D' ? 2 : 1;
      assert.equal(await page.title(), `From the Quill Driver's Desk, page ${number} of 13 – Wirequill Magazine`);
    }
  }
  const got = await Promise.all(downloads);
  const native = streamModeSaves(keys);
  assert.deepEqual(got.map((d) => d.name), [name]);
  assert.ok(got[0].bytes.equals(native.get(name)), `the bytes of ${name}`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('under #/0 the key bar pages with D, U, B and L and has no F1 or F2', async () => {
  const keys = parseScript('ED');
  const frames = expectedFrames(keys, true);
  const { page, context, errors } = await openPage('#/0', phone);
  await untilWait(page, 1);
  assert.equal(await page.isVisible('#bar [data-key=F1]'), false);
  assert.equal(await page.isVisible('#bar [data-key=F2]'), false);
  await page.keyboard.press('E');
  await untilWait(page, 2);
  await page.tap('#bar [data-key=PgDn]');
  await untilWait(page, 3);
  await expectScreen(page, frames[2], 'after PgDn on the bar under #/0');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the saved article can be read as text in the browser', async () => {
  const { page, context, errors, downloads } = await openPage('');
  await untilWait(page, 1);
  for (const [i, key] of ['x', 'y', 'E', 'A', 'F2', 'e', '.', 't', 'x', 't', 'Enter'].entries()) {
    await page.keyboard.press(key);
    await untilWait(page, i + 2);
  }
  await page.waitForSelector('#saved-text', { state: 'visible' });
  const text = await page.evaluate(async () => (await fetch(document.getElementById('saved-text').href)).text());
  const [saved] = await Promise.all(downloads);
  assert.equal(saved.name, 'e.txt');
  // The DOS file's lines, CR CR LF each, as lines; its code page 437 as
  // Unicode.
  const dos = saved.bytes.toString('latin1');
  assert.ok(dos.includes('\r\r\n'));
  assert.ok(!text.includes('\r'));
  assert.ok(text.includes("FROM THE QUILL DRIVER'S DESK\n"));
  assert.deepEqual(errors, []);
  await context.close();
});

// Opens #/0 over a network of the given speed (bits a second) and 300 ms
// of latency; returns the time to PageOne, the encodings the files came
// in, and the layout shifts after the first paint.
async function slowLoad(bitsPerSecond, server) {
  const frames = expectedFrames([], true);
  const encodings = {};
  const { page, context, errors } = await openPage('#/0', {}, async (p) => {
    const cdp = await p.context().newCDPSession(p);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 300, downloadThroughput: bitsPerSecond / 8, uploadThroughput: bitsPerSecond / 8,
    });
    p.on('response', (r) => {
      encodings[new URL(r.url()).pathname.slice(1) || 'index.html'] = r.headers()['content-encoding'] || 'none';
    });
    await p.addInitScript(() => {
      window.layoutShifts = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.layoutShifts.push({
            value: entry.value,
            moved: entry.sources.map((m) => `${m.node?.id || m.node?.nodeName || '?'} ${JSON.stringify(m.previousRect)} -> ${JSON.stringify(m.currentRect)}`),
          });
        }
      }).observe({ type: 'layout-shift', buffered: true });
    });
  }, server);
  // The loading line shows while the program arrives.
  await page.waitForSelector('#loading', { state: 'visible' });
  assert.equal(await page.isVisible('#keys'), false, 'no key line while loading');
  await untilWait(page, 1);
  await expectScreen(page, frames[0], 'PageOne after the slow load');
  const pageOneMs = (await pageStatus(page)).firstWaitMs;
  const shifts = await page.evaluate(() => window.layoutShifts);
  assert.deepEqual(errors, []);
  await context.close();
  return { pageOneMs, encodings, shifts };
}

test('a slow network (1.5 Mbit/s, 300 ms) reaches PageOne under #/0, with no layout shift', async () => {
  const target = await slowLoad(1.5e6, env.server);
  figures.slowLoadToPageOneMs = target.pageOneMs;
  figures.slowLoadEncodings = target.encodings;
  figures.slowLoadLayoutShift = target.shifts.reduce((a, b) => a + b.value, 0);
  assert.deepEqual(target.shifts, [], 'nothing moves once the page shows');
  assert.ok(Object.values(target.encodings).every((e) => e === 'br' || e === 'gzip'), 'every file came compressed');
  // Beside it: the same line from a server that sends the files as they
  // are, and a slower line.
  const plain = await serve(site, { precompressed: false });
  try {
    const uncompressed = await slowLoad(1.5e6, plain);
    figures.slowLoadUncompressedToPageOneMs = uncompressed.pageOneMs;
    assert.deepEqual(uncompressed.shifts, []);
  } finally {
    await plain.close();
  }
  const slower = await slowLoad(4e5, env.server);
  figures.load400kbitToPageOneMs = slower.pageOneMs;
  assert.deepEqual(slower.shifts, []);
});

test('keys typed while the page loads reach the reader, where its type-ahead rules apply', async () => {
  // Typed before the first title screen is up: the title screen's wait
  // discards them, so the first key after it counts.
  const keys = parseScript('xy');
  const frames = expectedFrames(keys, false);
  const { page, context } = await openPage('', {}, async (p) => {
    await p.route('**/wirequill.wasm', async (route) => {
      await new Promise((done) => setTimeout(done, 500));
      await route.continue();
    });
  });
  await page.waitForSelector('#loading', { state: 'visible' });
  await page.keyboard.press('q');
  await untilWait(page, 1);
  await expectScreen(page, frames[0], 'the first title screen, the early key discarded');
  await context.close();
});

test('failures say what happened and what to do', async () => {
  // Opened from disk.
  {
    const context = await env.browser.newContext();
    const page = await context.newPage();
    await page.goto(`file://${join(site, 'index.html')}`);
    await page.waitForSelector('#failed', { state: 'visible' });
    const message = await page.textContent('#failed');
    assert.match(message, /Opened from a file/);
    assert.match(message, /scripts\/serve-web/);
    assert.equal(await page.isVisible('#keys'), false);
    await context.close();
  }
  // A network failure, then Retry fetches again.
  {
    let failing = true;
    let asked = 0;
    const { page, context } = await openPage('#/0', {}, (p) => p.route('**/wirequill.wasm', (route) => {
      asked += 1;
      return failing ? route.abort('internetdisconnected') : route.continue();
    }));
    await page.waitForSelector('#failed', { state: 'visible' });
    assert.match(await page.textContent('#failed'), /wirequill\.wasm did not arrive.*try again/s);
    assert.equal(await page.isVisible('#keys'), false);
    const before = asked;
    failing = false;
    await page.click('#retry');
    await untilWait(page, 1);
    assert.ok(asked > before, 'Retry fetched the program again');
    assert.ok(await page.isVisible('#keys'), 'the key line once the reader runs');
    await context.close();
  }
  // The page's own script blocked: no key line is offered.
  {
    const { page, context } = await openPage('', {}, (p) => p.route('**/reader.js', (route) => route.abort()));
    await page.waitForSelector('#failed', { state: 'visible' });
    assert.match(await page.textContent('#failed'), /reader\.js did not arrive/);
    assert.equal(await page.isVisible('#keys'), false);
    await context.close();
  }
  // No WebAssembly.
  {
    const { page, context } = await openPage('', {}, (p) => p.addInitScript(() => {
      delete window.WebAssembly;
    }));
    await page.waitForSelector('#failed', { state: 'visible' });
    assert.match(await page.textContent('#failed'), /cannot run WebAssembly/);
    await context.close();
  }
});

test('keys the reader acts on nowhere are the browser\'s; AltGr characters arrive as typed', async () => {
  const { page, context, errors, downloads } = await openPage('');
  await untilWait(page, 1);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen');
  // Tab, Shift+Tab, F3, Alt+Left and Alt+Right pass no title screen.
  for (const key of ['F3', 'F7', 'Alt+ArrowLeft', 'Alt+ArrowRight']) {
    await page.keyboard.press(key);
  }
  await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'screen', 'Tab moves the focus on');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen', 'Shift+Tab moves it back');
  await page.waitForTimeout(200);
  assert.equal((await pageStatus(page)).waits, 1, 'none of them reached the reader');
  // E A F2, then "a", AltGr and Q giving "@" (a German layout), "b.txt".
  const cdp = await context.newCDPSession(page);
  let waits = 1;
  async function key(k) {
    await page.keyboard.press(k);
    await untilWait(page, ++waits);
  }
  for (const k of ['x', 'y', 'E', 'A', 'F2', 'a']) await key(k);
  await cdp.send('Input.dispatchKeyEvent', {
    type: 'keyDown', modifiers: 3, key: '@', code: 'KeyQ', text: '@', unmodifiedText: 'q',
    windowsVirtualKeyCode: 81,
  });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', modifiers: 3, key: '@', code: 'KeyQ', windowsVirtualKeyCode: 81 });
  await untilWait(page, ++waits);
  for (const k of ['b', '.', 't', 'x', 't', 'Enter']) await key(k);
  const got = await Promise.all(downloads);
  assert.deepEqual(got.map((d) => d.name), ['a@b.txt']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Esc acts as soon as it is pressed: key to paint beside R\'s', async () => {
  const { page, context, errors } = await openPage('');
  await untilWait(page, 1);
  let waits = 1;
  const paint = { Escape: [], r: [] };
  const draw = { Escape: [], r: [] };
  async function key(k) {
    const before = (await pageStatus(page)).keyToPaintMs.length;
    await page.keyboard.press(k);
    await untilWait(page, ++waits);
    await page.waitForFunction((n) => window.wirequillPage.keyToPaintMs.length > n, before);
    const s = await pageStatus(page);
    if (paint[k]) {
      paint[k].push(s.keyToPaintMs[before]);
      draw[k].push(s.keyToDrawMs[before]);
    }
  }
  await key('x');
  await key('y');
  for (let i = 0; i < 40; ++i) {
    // Both leave the Editor's Corner menu for PageOne.
    await key('E');
    await key('Escape');
    await key('E');
    await key('r');
  }
  figures.escToPaintMs = summary(paint.Escape);
  figures.rToPaintMs = summary(paint.r);
  figures.escToDrawMs = summary(draw.Escape);
  figures.rToDrawMs = summary(draw.r);
  figures.escOverR = figures.escToPaintMs.median / figures.rToPaintMs.median;
  // Esc waited out no timeout: the reader never waited for a key with one.
  assert.equal((await pageStatus(page)).timedWaits, 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the screen scales crisply: whole device pixels at 2x and more, smooth below', async () => {
  const sizes = [
    [{ width: 800, height: 600 }, 1], [{ width: 1280, height: 720 }, 1], [{ width: 1440, height: 900 }, 1],
    [{ width: 1920, height: 1080 }, 1], [{ width: 1280, height: 800 }, 2], [{ width: 390, height: 844 }, 3],
    [{ width: 844, height: 390 }, 3],
  ];
  for (const [viewport, deviceScaleFactor] of sizes) {
    const { page, context } = await openPage('', { viewport, deviceScaleFactor });
    await untilWait(page, 1);
    const shown = await page.evaluate(() => {
      const canvas = document.getElementById('screen');
      const box = canvas.getBoundingClientRect();
      return { width: box.width, height: box.height, left: box.left, rendering: canvas.style.imageRendering };
    });
    const device = (shown.width * deviceScaleFactor) / 720;
    const what = `at ${viewport.width}x${viewport.height}, ${deviceScaleFactor}x: ${JSON.stringify(shown)}`;
    assert.ok(shown.left >= 0 && shown.left + shown.width <= viewport.width + 0.01, `inside the window ${what}`);
    if (device >= 2) {
      assert.ok(Math.abs(device - Math.round(device)) < 1e-6, `a whole scale ${what}`);
      assert.equal(shown.rendering, 'pixelated', what);
    } else {
      assert.equal(shown.rendering, 'auto', what);
    }
    await context.close();
  }
});

test('idle, the page costs little beside a still canvas; nothing blinks under reduced motion', async () => {
  const cdp = await env.browser.newBrowserCDPSession();
  const cpu = async () => {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    return processInfo.reduce((n, p) => n + p.cpuTime, 0);
  };
  async function idle(page) {
    await page.waitForTimeout(1000);
    const start = await cpu();
    await page.waitForTimeout(10000);
    return (await cpu()) - start;
  }
  {
    const { page, context } = await openPage('#/0');
    await untilWait(page, 1);
    figures.idleCpuSeconds = await idle(page);
    await context.close();
  }
  // The still canvas page, and the same page with only a cursor-sized
  // block turned on and off at the cursor's rate: what any blink costs the
  // browser, the least a page that blinks can cost.
  const still = `<body style="margin:0;background:#000;display:flex;justify-content:center">
    <canvas id="c" width="720" height="400" style="width:1440px;height:800px"></canvas>
    <script>const g = document.getElementById('c').getContext('2d'); g.fillStyle = '#aaa';
    g.fillRect(0, 0, 720, 400);</script>`;
  const blinking = `<div id="b" style="position:absolute;left:720px;top:400px;width:18px;height:4px;
    background:#aaa"></div><script>const b = document.getElementById('b');
    setInterval(() => { b.style.visibility = b.style.visibility ? '' : 'hidden'; }, 8000 / 70);</script>`;
  for (const [name, html] of [['stillCanvasCpuSeconds', still], ['blinkFloorCpuSeconds', still + blinking]]) {
    const context = await env.browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.setContent(`${html}</body>`);
    figures[name] = await idle(page);
    await context.close();
  }
  figures.idleCpuOverStill = figures.idleCpuSeconds / figures.stillCanvasCpuSeconds;
  figures.idleCpuOverBlinkFloor = figures.idleCpuSeconds / figures.blinkFloorCpuSeconds;
  await cdp.detach();

  // Under reduced motion the cursor shows steadily.
  const frames = expectedFrames([], true);
  const { page, context } = await openPage('#/0', { reducedMotion: 'reduce' });
  await untilWait(page, 1);
  const index = (frames[0][4000] - 1) * 80 + frames[0][4001] - 1;
  const seen = await page.evaluate(watchCell, { frame: frames[0], glyphs: env.glyphs, palette: vga, index, what: 'cursor' });
  assert.deepEqual(seen, { on: 25, off: 0, neither: 0 }, 'the cursor does not blink');
  await context.close();
});

test('the text view shows the screen as text to select and find in, and reads out what a key changed', async () => {
  const keys = parseScript('xyE');
  const frames = expectedFrames(keys, false);
  const { page, context, errors } = await openPage('');
  await untilWait(page, 1);
  for (const [i, k] of ['x', 'y', 'E'].entries()) {
    await page.keyboard.press(k);
    await untilWait(page, i + 2);
  }
  // The live region reads the new screen's lines, not its drawn frames.
  const said = await page.textContent('#said');
  const menuRows = frameRows(frames[3]);
  const itemA = menuRows.find((r) => r.includes('[A]')).replace(/^.*\[A\]/u, '[A]').replace(/[^\w'\]]*$/u, '');
  const itemB = menuRows.find((r) => r.includes('[B]')).trim().slice(4);
  assert.ok(said.split('\n').some((l) => l.includes(itemA)), `the menu's items read out: ${said}`);
  assert.ok(said.split('\n').every((l) => !/^[\s─-▟]*$/u.test(l)), `only lines to read: ${said}`);
  assert.equal(await page.title(), "Editor's Corner – Wirequill Magazine");
  await page.click('#view');
  assert.equal(await page.isVisible('#screen'), false);
  assert.ok(await page.isVisible('#text'));
  const box = await page.locator('#text').boundingBox();
  assert.ok(box.width > 400 && box.height > 200, `the text view is shown: ${JSON.stringify(box)}`);
  // Find works on it, and keys still reach the reader.
  assert.ok(await page.evaluate((text) => window.find(text), itemB));
  await page.keyboard.press('Escape');
  await untilWait(page, 5);
  await expectText(page, frames[2], 'after Esc in the text view');
  await page.click('#view');
  assert.ok(await page.isVisible('#screen'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a blink puts only the blinking cells and the cursor; a hidden tab is not drawn on', async () => {
  const keys = parseScript('E');
  const frames = expectedFrames(keys, true);
  const { page, context, errors } = await openPage('#/0', {}, (p) => p.addInitScript(() => {
    window.puts = [];
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (...args) {
      window.puts.push(args.slice(1));
      return put.apply(this, args);
    };
    let hidden = false;
    Object.defineProperty(document, 'hidden', { get: () => hidden });
    window.setHidden = (on) => {
      hidden = on;
      document.dispatchEvent(new Event('visibilitychange'));
    };
  }));
  await untilWait(page, 1);
  // Idle on PageOne: each put is one cell's row of cells at most.
  await page.evaluate(() => { window.puts = []; });
  await page.waitForTimeout(1000);
  const idlePuts = await page.evaluate(() => window.puts);
  assert.ok(idlePuts.length > 0, 'the cursor blinks');
  for (const [, , x, y, w, h] of idlePuts) {
    assert.ok(h === 16 && x % 9 === 0 && y % 16 === 0 && w % 9 === 0 && w < 720, `a put of ${w}x${h}`);
  }
  // Hidden: nothing is put, even for a new frame; shown again, the frame is.
  await page.evaluate(() => window.setHidden(true));
  await page.evaluate(() => { window.puts = []; });
  await page.keyboard.press('E');
  await untilWait(page, 2);
  await page.waitForTimeout(500);
  assert.deepEqual(await page.evaluate(() => window.puts), [], 'nothing drawn in a hidden tab');
  await page.evaluate(() => window.setHidden(false));
  await expectScreen(page, frames[1], 'after the tab shows again');
  assert.deepEqual(errors, []);
  await context.close();
});
