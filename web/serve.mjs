// SPDX-License-Identifier: MIT
// The site's server (scripts/serve-web runs it; the browser tests serve the
// site with it too): the built site as a static host that sends the
// precompressed files serves it. FILE.br or FILE.gz goes for FILE when the
// browser takes that encoding; every file with its type; the files under
// the build's hash folder (their names change with every build) kept by
// browsers for a year, everything else (index.html, the manifest, the icons,
// the service worker) revalidated on every load, with an ETag to answer 304
// Not Modified. Only GET and HEAD, only inside the folder.
//
// Usage: node serve.mjs FOLDER [PORT [HOST]] (port 8000, host 127.0.0.1 by
// default)
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

export const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.bin': 'application/octet-stream',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
};

// The encodings tried, best first, with the file name ending of each.
const encodings = [['br', '.br'], ['gzip', '.gz']];

// Files in a folder named by a build's hash never change under that name.
const hashedPath = /^\/[0-9a-f]{16}\//;

export function cacheControl(path) {
  return hashedPath.test(path) ? 'public, max-age=31536000, immutable' : 'no-cache';
}

async function body(file, accepted) {
  for (const [encoding, ending] of encodings) {
    if (!accepted.includes(encoding)) continue;
    try {
      return { bytes: await readFile(file + ending), encoding };
    } catch {
      // Not precompressed in this encoding.
    }
  }
  return { bytes: await readFile(file), encoding: null };
}

// Serves folder at host:port (a free port by default); resolves to
// { url, close }. blocked holds names the server answers 404 for, as if
// missing; without precompressed every file goes out as it is.
export function serve(folder, { blocked = new Set(), port = 0, host = '127.0.0.1', precompressed = true } = {}) {
  const root = normalize(resolve(folder));
  const server = createServer(async (request, response) => {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (file !== root && !file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    if (blocked.has(path.slice(1))) {
      response.writeHead(404).end();
      return;
    }
    const accepted = (request.headers['accept-encoding'] || '').split(',').map((e) => e.trim().split(';')[0]);
    try {
      const { bytes, encoding } = await body(file, precompressed ? accepted : []);
      const tag = `"${createHash('sha256').update(bytes).digest('base64url').slice(0, 22)}${encoding ? `-${encoding}` : ''}"`;
      const headers = {
        'Content-Type': types[extname(file)] || 'application/octet-stream',
        'Cache-Control': cacheControl(path),
        ETag: tag,
        Vary: 'Accept-Encoding',
        'X-Content-Type-Options': 'nosniff',
      };
      if (encoding) headers['Content-Encoding'] = encoding;
      if (request.headers['if-none-match'] === tag) {
        response.writeHead(304, headers).end();
        return;
      }
      headers['Content-Length'] = bytes.length;
      response.writeHead(200, headers);
      response.end(request.method === 'HEAD' ? undefined : bytes);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((done, failed) => {
    server.once('error', failed);
    server.listen(port, host, () => {
      done({
        url: `http://${host}:${server.address().port}/`,
        close: () => new Promise((closed) => server.close(closed)),
      });
    });
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const [folder, port = '8000', host = '127.0.0.1'] = process.argv.slice(2);
  if (!folder) {
    process.stderr.write('usage: node serve.mjs FOLDER [PORT [HOST]]\n');
    process.exit(2);
  }
  serve(folder, { port: Number(port), host }).then(
    ({ url }) => process.stdout.write(`Serving ${folder} at ${url}\n`),
    (e) => {
      process.stderr.write(`serve: ${e.message}\n`);
      process.exit(1);
    });
}
