// SPDX-License-Identifier: MIT
// A static file server on the loopback interface for the browser test: the
// built site, as a static host that sends the precompressed files serves
// it (FILE.br or FILE.gz for FILE, when the browser takes that encoding).
// Run on its own, it serves a folder for reading: node server.mjs FOLDER
// [PORT] (8000 by default).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.bin': 'application/octet-stream',
};

// The encodings tried, best first, with the file name ending of each.
const encodings = [['br', '.br'], ['gzip', '.gz']];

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

// Serves folder on 127.0.0.1 at port (a free one by default); resolves to
// { url, close }. blocked holds names the server answers 404 for, as if
// missing; without precompressed every file goes out as it is.
export function serve(folder, { blocked = new Set(), port = 0, precompressed = true } = {}) {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    const file = normalize(join(folder, path.endsWith('/') ? `${path}index.html` : path));
    if (!file.startsWith(normalize(folder))) {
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
      const headers = {
        'Content-Type': types[extname(file)] || 'application/octet-stream',
        'Content-Length': bytes.length,
        Vary: 'Accept-Encoding',
      };
      if (encoding) headers['Content-Encoding'] = encoding;
      response.writeHead(200, headers);
      response.end(bytes);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const [folder, port = '8000'] = process.argv.slice(2);
  if (!folder) {
    process.stderr.write('usage: node server.mjs FOLDER [PORT]\n');
    process.exit(2);
  }
  serve(resolve(folder), { port: Number(port) }).then(({ url }) => process.stdout.write(`${url}\n`));
}
