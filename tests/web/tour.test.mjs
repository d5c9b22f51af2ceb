// SPDX-License-Identifier: MIT
// The web build in a real browser: headless Chromium loads the built site
// from a local static server and plays key scripts through real key
// presses. After every key the test reads the screen back from the
// canvas's pixels and compares every cell (glyph, colours, blinking) with
// the in-memory console's frame for the same key (wirequill-snapshot
// --every-key); the files the page downloads are compared with the files
// the native reader saves in stream mode over the same keys, and the page's
// text of the screen with the frame's rows.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { gzipSync } from 'node:zlib';

import {
  env, expectBlinking, expectScreen, expectedFrames, openPage, outFolder, pageStatus, parseScript,
  play, streamModeSaves, summary, tourScript, untilWait, useBrowser,
} from './support.mjs';

useBrowser('figures.json');
const figures = env.figures;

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
  // The last screen stays, dimmed; the key line offered no F1 or F2.
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById('screen')).filter), 'none');
  assert.equal(await page.locator('#keys .extended').first().isVisible(), false);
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
