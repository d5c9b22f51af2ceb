// SPDX-License-Identifier: MIT
// Lays out the built site for caching: the program, the front end's modules
// and the font move into a folder named by the build's hash (a hash of
// their bytes), which a server can let browsers keep for good; index.html,
// the web app manifest, the icons and the service worker keep their names
// and are asked again (revalidated). Writes the manifest; index.html is
// rewritten to name the moved files, and the service worker takes the hash
// and the list of files it keeps. Prints the hash.
//
// Usage: node lay-out-site.mjs SITE SW-TEMPLATE
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [site, template] = process.argv.slice(2);
if (!site || !template) {
  process.stderr.write('usage: node lay-out-site.mjs SITE SW-TEMPLATE\n');
  process.exit(2);
}
// The web app manifest: the issue added to a home screen opens on its own.
const manifest = {
  name: 'Wirequill Magazine, November 1993',
  short_name: 'Wirequill',
  description: 'One issue of a DOS-era e-magazine, read on its own 80x25 text screen.',
  start_url: './',
  scope: './',
  display: 'standalone',
  background_color: '#000000',
  theme_color: '#000000',
  icons: [
    { src: 'icon-192.png', sizes: '192x192', type: 'image/png', purpose: 'any' },
    { src: 'icon-512.png', sizes: '512x512', type: 'image/png', purpose: 'any maskable' },
  ],
};
writeFileSync(join(site, 'manifest.webmanifest'), `${JSON.stringify(manifest, null, 2)}\n`);

const stays = new Set(['index.html', 'manifest.webmanifest', 'sw.js']);
const names = readdirSync(site).filter((n) => !stays.has(n) && !n.startsWith('icon-')).sort();
const hash = createHash('sha256');
for (const name of names) hash.update(name).update(readFileSync(join(site, name)));
const build = hash.digest('hex').slice(0, 16);

mkdirSync(join(site, build));
for (const name of names) renameSync(join(site, name), join(site, build, name));

let index = readFileSync(join(site, 'index.html'), 'utf8');
for (const name of names) {
  index = index.replaceAll(`href="${name}"`, `href="${build}/${name}"`)
    .replaceAll(`src="${name}"`, `src="${build}/${name}"`);
}
writeFileSync(join(site, 'index.html'), index);

const icons = readdirSync(site).filter((n) => n.startsWith('icon-')).sort();
const kept = ['./', 'manifest.webmanifest', ...icons, ...names.map((n) => `${build}/${n}`)];
const worker = readFileSync(template, 'utf8')
  .replace("'__BUILD__'", JSON.stringify(build))
  .replace('[/* __FILES__ */]', JSON.stringify(kept));
writeFileSync(join(site, 'sw.js'), worker);
process.stdout.write(`${build}\n`);
