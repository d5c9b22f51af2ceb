// SPDX-License-Identifier: MIT
// Lighthouse over the built site on a phone, as its mobile preset emulates
// one (a mid-range phone on a slow 4G line): serves the site with
// scripts/serve-web's server, opens it in Chromium and prints the four
// category scores, writing the whole report beside them.
//
// Usage: node lighthouse.mjs SITE OUT.json   (CHROMIUM names the browser)
import { writeFileSync } from 'node:fs';
import * as chromeLauncher from 'chrome-launcher';
import lighthouse from 'lighthouse';

import { serve } from '../../web/serve.mjs';

const [site, out] = process.argv.slice(2);
if (!site || !out) {
  process.stderr.write('usage: node lighthouse.mjs SITE OUT.json\n');
  process.exit(2);
}
const server = await serve(site);
const chrome = await chromeLauncher.launch({
  chromePath: process.env.CHROMIUM || '/usr/bin/chromium',
  // As root (a CI machine) Chromium starts only without its sandbox.
  chromeFlags: ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});
try {
  const result = await lighthouse(`${server.url}#/0`, { port: chrome.port, output: 'json', logLevel: 'error' }, {
    extends: 'lighthouse:default',
    settings: { formFactor: 'mobile' },
  });
  writeFileSync(out, result.report);
  const scores = Object.fromEntries(Object.values(result.lhr.categories).map((c) => [c.id, Math.round(c.score * 100)]));
  const failing = Object.values(result.lhr.audits)
    .filter((a) => a.score !== null && a.score < 0.9 && a.scoreDisplayMode !== 'informative' && a.scoreDisplayMode !== 'manual')
    .map((a) => `${a.id} (${a.score})`);
  process.stdout.write(`Lighthouse ${result.lhr.lighthouseVersion} on a phone: ${JSON.stringify(scores)}\n`);
  if (failing.length) process.stdout.write(`below 0.9: ${failing.join(', ')}\n`);
  const low = Object.entries(scores).filter(([, s]) => s < 95);
  process.exitCode = low.length ? 1 : 0;
} finally {
  await chrome.kill();
  await server.close();
}
