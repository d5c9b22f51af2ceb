// SPDX-License-Identifier: MIT
// The page told by the reader where it is, in headless Chromium: the tab
// title and what is read out over every page of every article; the save
// dialog and the notice on a touch screen; Back as Esc, level by level;
// a reload that keeps the reader's place.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  env, expectScreen, expectedFrames, frameRows, openPage, pageStatus, parseScript, untilWait, useBrowser,
} from './support.mjs';

useBrowser('phone-figures.json');

const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 };

// Presses a key and waits for the reader to wait again.
async function key(page, k) {
  const before = (await pageStatus(page)).waits;
  await page.keyboard.press(k);
  await untilWait(page, before + 1);
  return pageStatus(page);
}

// The words of a text, with the glyphs that only draw taken out.
const drawn = /[\u2190-\u21ff\u2302\u2500-\u25ff\u2600-\u266f\u203c]/gu;
function words(text) {
  return text.replace(drawn, ' ').split(/\s+/u).filter(Boolean);
}

// The title a menu's row gives key: the ASCII text after "[K]", up to a gap
// of two blanks.
function menuTitle(rows, letter) {
  for (const row of rows) {
    const at = row.indexOf(`[${letter}]`);
    if (at < 0) continue;
    const m = /^ *([\x20-\x7e]*?)(?: {2}|[^\x20-\x7e]|$)/u.exec(row.slice(at + 3));
    return m[1].trim();
  }
  return null;
}

async function screenRows(page) {
  return (await page.textContent('#text')).split('\n');
}

// Runs in the page: the reading view's words, whether any of them is cut
// over two lines, the paragraphs' font size and whether the view runs
// wider than the screen.
function readingViewShown() {
  const view = document.getElementById('reading');
  const cut = [];
  const words = [];
  for (const block of view.querySelectorAll('p, pre')) {
    // Each word as a range over the block's text nodes: two boxes for one
    // word is a word cut over two lines.
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    const nodes = [];
    let all = '';
    while (walker.nextNode()) {
      nodes.push({ node: walker.currentNode, from: all.length });
      all += walker.currentNode.data;
    }
    const at = (offset) => {
      let i = nodes.length - 1;
      while (i > 0 && nodes[i].from > offset) --i;
      return [nodes[i].node, offset - nodes[i].from];
    };
    for (const m of all.matchAll(/\S+/gu)) {
      words.push(m[0]);
      if (block.tagName !== 'P') continue;
      const range = document.createRange();
      range.setStart(...at(m.index));
      range.setEnd(...at(m.index + m[0].length - 1));
      range.setEnd(range.endContainer, range.endOffset + 1);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size > 1) cut.push(m[0]);
    }
  }
  const wide = [...view.children].filter((c) => c.tagName === 'P' && c.scrollWidth > c.clientWidth + 1)
    .map((c) => c.textContent.slice(0, 60));
  const p = view.querySelector('p');
  return {
    visible: view.offsetParent !== null,
    words,
    cut,
    fontSize: p ? getComputedStyle(p).fontSize : null,
    wider: view.scrollWidth > view.clientWidth + 1 ? wide : null,
  };
}

test('every page of every article on a phone: the title is its menu\'s title and page, every word is read out whole, and the reading view shows every word uncut at the browser\'s own size', async () => {
  const { page, context, errors } = await openPage('#/0', phone);
  await untilWait(page, 1);
  let pages = 0;
  const problems = [];
  // Reads an article from its first page to past its last.
  async function readArticle(title, route, leavesTo = 'menu') {
    let s = await pageStatus(page);
    const count = s.place.pageCount;
    for (let p = 0; p < count; ++p) {
      assert.equal(s.place.page, p, `${route} page`);
      const expected = `${title}, page ${p + 1} of ${count} – Wirequill Magazine`;
      const got = await page.title();
      if (got !== expected) problems.push(`${route} title: ${got} (not ${expected})`);
      const rows = await screenRows(page);
      const pageWords = words(rows.slice(0, 24).filter((r) => !r.includes('<ESC>Quit this article')).join('\n'));
      const said = words(await page.textContent('#said'));
      if (said.join(' ') !== pageWords.join(' ')) problems.push(`${route} page ${p + 1}: read out "${said.join(' ')}"`);
      const view = await page.evaluate(readingViewShown);
      if (!view.visible) problems.push(`${route} page ${p + 1}: no reading view`);
      if (view.words.join(' ') !== pageWords.join(' ')) problems.push(`${route} page ${p + 1}: the reading view shows "${view.words.join(' ')}"`);
      if (view.cut.length > 0) problems.push(`${route} page ${p + 1}: words cut: ${view.cut.join(' ')}`);
      if (view.fontSize && view.fontSize !== '16px') problems.push(`${route} page ${p + 1}: font size ${view.fontSize}`);
      if (view.wider) problems.push(`${route} page ${p + 1}: the reading view runs wider than the phone: ${view.wider}`);
      ++pages;
      s = await key(page, 'd');
    }
    assert.equal(s.place.kind, leavesTo, `${route}: past the last page, one level up`);
  }
  async function readMenu(route) {
    const rows = await screenRows(page);
    for (const letter of 'ABCDEFGHJKLMNOPSTUVWXYZ') {
      const s = await key(page, letter);
      if (s.place.route === route) continue;  // no such item
      const title = menuTitle(rows, letter) || s.place.section;
      if (s.place.kind === 'article') {
        await readArticle(title, s.place.route);
      } else if (s.place.kind === 'menu') {
        await readMenu(s.place.route);
        await key(page, 'r');
      } else {
        assert.equal(await page.title(), `${title} – Wirequill Magazine`);
        await key(page, ' ');
      }
    }
  }
  for (const letter of 'WAFBRSNVHE') {
    const s = await key(page, letter);
    if (s.place.kind === 'article') {
      await readArticle(s.place.title, letter, 'pageone');
      continue;
    }
    assert.equal(await page.title(), `${s.place.section} – Wirequill Magazine`);
    await readMenu(letter);
    await key(page, 'r');
  }
  assert.deepEqual(problems, []);
  assert.ok(pages >= 243, `every page read (${pages})`);
  env.figures.articlePagesRead = pages;
  assert.deepEqual(errors, []);
  await context.close();
});

test('on a touch screen: the bar\'s keys 44 px high; F2 at the notice puts the keyboard down, and a tap passes the notice', async () => {
  const full = await openPage('', phone);
  await untilWait(full.page, 1);
  // The bar's keys are tap targets of 44 CSS px at least.
  const heights = await full.page.$$eval('#bar button', (all) => all.filter((b) => b.offsetParent).map((b) => b.getBoundingClientRect().height));
  assert.ok(heights.length >= 8 && heights.every((h) => h >= 44), `the bar's keys: ${heights}`);
  for (const k of ['x', 'y', 'A']) await key(full.page, k);
  await full.page.tap('#bar [data-key=F2]');
  await untilWait(full.page, 5);
  assert.equal((await pageStatus(full.page)).place.overlay, 'notice');
  assert.notEqual(await full.page.evaluate(() => document.activeElement.id), 'typing', 'the notice puts the keyboard down');
  const box = await full.page.locator('#screen').boundingBox();
  await full.page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  await untilWait(full.page, 6);
  assert.equal((await pageStatus(full.page)).place.overlay, 'none', 'a tap passes the notice');
  assert.deepEqual(full.errors, []);
  await full.context.close();
});

test('Back is Esc, a level at a time, and a level left by a key takes its entry with it', async () => {
  const { page, context, errors } = await openPage('#/0');
  await untilWait(page, 1);
  const where = async () => {
    const p = (await pageStatus(page)).place;
    return `${p.kind} ${p.route} ${p.overlay}`;
  };
  const back = async (expected) => {
    const before = (await pageStatus(page)).waits;
    await page.goBack({ waitUntil: 'commit' }).catch(() => {});
    await untilWait(page, before + 1);
    await page.waitForFunction((e) => {
      const p = window.wirequillPage.place;
      return `${p.kind} ${p.route} ${p.overlay}` === e;
    }, expected);
  };
  for (const k of ['F', 'A', 'B']) await key(page, k);
  assert.equal(await where(), 'screen FAB none');
  await back('menu FA none');
  await back('menu F none');
  await key(page, 'C');
  await key(page, 'd');
  await key(page, 'Escape');  // the article left by a key
  assert.equal(await where(), 'menu F none');
  await back('pageone  none');
  // From an article's second page, Back to its menu and to PageOne.
  for (const k of ['V', 'C', 'd']) await key(page, k);
  await back('menu V none');
  await back('pageone  none');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a reload keeps the reader\'s place, reached by the reader\'s own keys', async () => {
  const keys = parseScript('  VCDD');
  const frames = expectedFrames(keys, false);
  const { page, context, errors } = await openPage('');
  await untilWait(page, 1);
  for (const k of ['x', 'y', 'V', 'C', 'd', 'd']) await key(page, k);
  await expectScreen(page, frames[6], 'page 3 of Echo Mail Dues');
  await page.reload();
  await page.waitForFunction(() => window.wirequillPage?.place?.page === 2 && window.wirequillPage.waits >= 1);
  await expectScreen(page, frames[6], 'page 3 of Echo Mail Dues after the reload');
  assert.equal(await page.title(), 'Echo Mail Dues: Who Pays the Hub?, page 3 of 7 – Wirequill Magazine');
  // Back from there is still Esc: to the menu.
  await page.goBack({ waitUntil: 'commit' }).catch(() => {});
  await page.waitForFunction(() => window.wirequillPage.place.kind === 'menu');
  assert.deepEqual(errors, []);
  await context.close();
});

const screenView = (page) => page.addInitScript(() => localStorage.setItem('wirequill-reading-view', 'off'));

test('a pinch zoom of 2.5 enlarges the screen on the glass 2.5 times; the reading view can be switched off', async () => {
  const { page, context, errors } = await openPage('#/0', phone, screenView);
  await untilWait(page, 1);
  const before = await page.evaluate(() => document.getElementById('screen').getBoundingClientRect().width);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setPageScaleFactor', { pageScaleFactor: 2.5 });
  await page.waitForFunction(() => Math.abs(window.visualViewport.scale - 2.5) < 0.01);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const after = await page.evaluate(() => ({
    width: document.getElementById('screen').getBoundingClientRect().width,
    scale: window.visualViewport.scale,
  }));
  // A glyph on the glass: its CSS width times the page's scale.
  const glyphBefore = before / 80;
  const glyphAfter = (after.width / 80) * after.scale;
  assert.ok(glyphAfter >= 2 * glyphBefore, `the glyphs grew from ${glyphBefore} to ${glyphAfter} px on the glass`);
  await cdp.send('Emulation.setPageScaleFactor', { pageScaleFactor: 1 });
  // The switch: the reading view on again, then off, kept for the next visit.
  await key(page, 'V');
  await key(page, 'C');
  assert.equal(await page.isVisible('#screen'), true);
  await page.tap('#reading-switch');
  assert.equal(await page.isVisible('#reading'), true);
  assert.equal(await page.isVisible('#screen'), false);
  await page.tap('#reading-switch');
  assert.equal(await page.isVisible('#screen'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('wirequill-reading-view')), 'off');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the reading view pages by taps and swipes through the reader', async () => {
  const { page, context, errors } = await openPage('#/0', phone);
  await untilWait(page, 1);
  await key(page, 'V');
  await key(page, 'C');
  const box = await page.locator('#reading').boundingBox();
  const waits = (await pageStatus(page)).waits;
  await page.touchscreen.tap(box.x + box.width * 0.8, box.y + box.height / 2);
  await untilWait(page, waits + 1);
  assert.equal((await pageStatus(page)).place.page, 1, 'a tap on the right half pages forward');
  // A swipe to the right pages back.
  await page.evaluate(() => {
    const view = document.getElementById('reading');
    const touch = (x) => new Touch({ identifier: 1, target: view, clientX: x, clientY: 300 });
    view.dispatchEvent(new TouchEvent('touchstart', { touches: [touch(60)], changedTouches: [touch(60)], bubbles: true }));
    view.dispatchEvent(new TouchEvent('touchend', { touches: [], changedTouches: [touch(300)], bubbles: true }));
  });
  await untilWait(page, waits + 2);
  assert.equal((await pageStatus(page)).place.page, 0, 'a swipe to the right pages back');
  await page.tap('#bar [data-key=PgDn]');
  await untilWait(page, waits + 3);
  assert.equal((await pageStatus(page)).place.page, 1, 'the key bar pages');
  assert.deepEqual(errors, []);
  await context.close();
});

test('on its side the screen takes the whole height with the bar beside it; the keyboard scrolls the dialog into view', async () => {
  const sideways = { ...phone, viewport: { width: 844, height: 390 } };
  const { page, context, errors } = await openPage('', sideways, screenView);
  await untilWait(page, 1);
  const screen = await page.locator('#screen').boundingBox();
  const bar = await page.locator('#bar').boundingBox();
  assert.ok(screen.height >= 390 - 10, `the whole height: ${JSON.stringify(screen)}`);
  assert.ok(bar.x >= screen.x + screen.width - 0.5, `the bar beside the screen: ${JSON.stringify(bar)}`);
  for (const k of ['x', 'y', 'E', 'A']) await key(page, k);
  await page.tap('#bar [data-key=F2]');
  await untilWait(page, 6);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'typing');
  // The soft keyboard takes the lower half: the screen keeps its size and
  // the dialog's rows stand in what is left.
  await page.setViewportSize({ width: 844, height: 190 });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const kept = await page.locator('#screen').boundingBox();
  assert.ok(Math.abs(kept.height - screen.height) < 0.5, `the screen keeps its size: ${JSON.stringify(kept)}`);
  const rowHeight = kept.height / 25;
  const dialogTop = kept.y + 5 * rowHeight;
  const dialogBottom = kept.y + 15 * rowHeight;
  assert.ok(dialogTop >= -0.5 && dialogBottom <= 190.5, `the dialog's rows in view: ${dialogTop}-${dialogBottom}`);
  assert.deepEqual(errors, []);
  await context.close();
});
