// A static file server on the loopback interface for the browser test: the
// built site, as a static host that sends the precompressed files serves
// it (FILE.br or FILE.gz for FILE, when the browser takes that encoding).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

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

// Serves folder on 127.0.0.1 at a free port; resolves to { url, close }.
// blocked holds names the server answers 404 for, as if missing.
export function serve(folder, { blocked = new Set() } = {}) {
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
      const { bytes, encoding } = await body(file, accepted);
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
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}
