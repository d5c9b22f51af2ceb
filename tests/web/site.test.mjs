// SPDX-License-Identifier: MIT
// The site as a whole, in headless Chromium: it opens with no network after
// a first visit (its service worker keeps it, in a cache named by the
// build), and axe finds nothing wrong with the page at its main stops, on
// a desktop and on a phone.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  env, expectScreen, expectedFrames, openPage, pageStatus, site, untilWait, useBrowser,
} from './support.mjs';

useBrowser('site-figures.json');

const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3 };

// The build's hash: the folder index.html loads its files from.
const build = /src="([0-9a-f]{16})\/reader\.js"/.exec(readFileSync(join(site, 'index.html'), 'utf8'))[1];

async function key(page, k) {
  const before = (await pageStatus(page)).waits;
  await page.keyboard.press(k);
  await untilWait(page, before + 1);
}

test('after a first visit the issue opens with no network, from a cache named by the build', async () => {
  const frames = expectedFrames([], true);
  const { page, context, errors } = await openPage('#/0', {}, (p) => p.addInitScript(() => {
    // A cache an earlier build left: the new worker drops it.
    caches.open('wirequill-00000000000000ff');
  }));
  await untilWait(page, 1);
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.waitForFunction(async (name) => {
    const names = await caches.keys();
    return names.length === 1 && names[0] === name;
  }, `wirequill-${build}`);
  await context.setOffline(true);
  await page.reload();
  await untilWait(page, 1);
  await expectScreen(page, frames[0], 'PageOne, offline');
  assert.equal(await page.evaluate(() => !!navigator.serviceWorker.controller), true, 'served by the worker');
  // The manifest is there to add the issue to a home screen.
  const manifest = await page.evaluate(async () => (await fetch('manifest.webmanifest')).json());
  assert.equal(manifest.start_url, './');
  assert.deepEqual(manifest.icons.map((i) => i.sizes), ['192x192', '512x512']);
  assert.deepEqual(errors, []);
  await context.close();
});

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// axe's violations on the page as it stands, as "rule: targets" lines.
async function axeViolations(page) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

test('axe finds no violation on a desktop and on a phone, at PageOne, a page, help, the dialog and the end', async () => {
  const found = {};
  for (const [device, options] of [['desktop', {}], ['phone', phone]]) {
    const { page, context, errors } = await openPage('', options);
    await untilWait(page, 1);
    const stops = [
      ['the title screen', []], ['PageOne', ['x', 'y']], ['a menu', ['V']], ['a page', ['C', 'd']],
      ['help', ['F1']], ['the dialog', [' ', 'F2']], ['the end', ['Escape', 'Escape', 'i']],
    ];
    for (const [stop, keys] of stops) {
      for (const k of keys) {
        if (k === 'i') await page.keyboard.press(k);
        else await key(page, k);
      }
      if (stop === 'the end') await page.waitForFunction(() => window.wirequillPage.ended);
      const violations = await axeViolations(page);
      if (violations.length) found[`${device}, ${stop}`] = violations;
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
  env.figures.axe = found;
  assert.deepEqual(found, {});
});
