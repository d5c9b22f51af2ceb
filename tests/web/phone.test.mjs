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

test('every page of every article: the title is its menu\'s title and page, and every word is read out whole', async () => {
  const { page, context, errors } = await openPage('#/0');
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

test('on a touch screen F2 and the notice: the keyboard goes down and a tap passes the notice', async () => {
  const { page, context, errors } = await openPage('#/0', phone);
  await untilWait(page, 1);
  // #/0 has no F2; a full start does.
  await context.close();
  const full = await openPage('', phone);
  await untilWait(full.page, 1);
  for (const k of ['x', 'y', 'A']) await key(full.page, k);
  await full.page.tap('#bar [data-key=F2]');
  await untilWait(full.page, 5);
  assert.equal((await pageStatus(full.page)).place.overlay, 'notice');
  assert.notEqual(await full.page.evaluate(() => document.activeElement.id), 'typing', 'the notice puts the keyboard down');
  const box = await full.page.locator('#screen').boundingBox();
  await full.page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  await untilWait(full.page, 6);
  assert.equal((await pageStatus(full.page)).place.overlay, 'none', 'a tap passes the notice');
  assert.deepEqual([...errors, ...full.errors], []);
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
