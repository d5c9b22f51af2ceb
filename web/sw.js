// SPDX-License-Identifier: MIT
// The service worker: keeps the whole site after the first visit, so the
// issue opens with no network and can be added to a phone's home screen.
// The build writes the build's hash and the site's files in below; the
// cache is named by the hash, so a new build fills a cache of its own and
// the old one is dropped once the new worker takes over. The page itself
// (index.html) is asked of the network first, so a new build is found as
// soon as it is published; everything else comes from the cache (its names
// change with every build).
const build = '__BUILD__';
const files = [/* __FILES__ */];
const cacheName = `wirequill-${build}`;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(
    names.filter((n) => n.startsWith('wirequill-') && n !== cacheName).map((n) => caches.delete(n)))));
});

// The page: the network's when it answers, else the one kept.
async function page(request) {
  const cache = await caches.open(cacheName);
  try {
    const response = await fetch(request);
    if (response.ok) {
      await cache.put('./', response.clone());
      return response;
    }
    return (await cache.match('./')) || response;
  } catch {
    return (await cache.match('./')) || Response.error();
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  if (request.mode === 'navigate') {
    event.respondWith(page(request));
    return;
  }
  event.respondWith(caches.open(cacheName)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((kept) => kept || fetch(request)));
});
