// SPDX-License-Identifier: MIT
// Writes the home-screen icons: a "W" of the console font, bright white on
// VGA blue, its pixels as square blocks, as PNG files of the sizes asked.
//
// Usage: node make-icons.mjs GLYPHS.bin OUTDIR SIZE...
import { writeFileSync } from 'node:fs';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const [glyphsPath, outDir, ...sizes] = process.argv.slice(2);
if (!glyphsPath || !outDir || sizes.length === 0) {
  process.stderr.write('usage: node make-icons.mjs GLYPHS.bin OUTDIR SIZE...\n');
  process.exit(2);
}
const glyphs = readFileSync(glyphsPath);
const letter = 'W'.charCodeAt(0);

// CRC-32 of PNG chunks.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

function icon(size) {
  // The 8x16 glyph in the middle, each of its pixels a block; the space
  // around it is the icon's safe zone for masks.
  const block = Math.floor((size * 0.6) / 16);
  const left = Math.floor((size - 8 * block) / 2);
  const top = Math.floor((size - 16 * block) / 2);
  const rows = [];
  for (let y = 0; y < size; ++y) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; ++x) {
      const gx = Math.floor((x - left) / block);
      const gy = Math.floor((y - top) / block);
      const on = x >= left && y >= top && gx < 8 && gy < 16 && (glyphs[letter * 16 + gy] >> (7 - gx)) & 1;
      const [r, g, b] = on ? [0xff, 0xff, 0xff] : [0x00, 0x00, 0xaa];
      row[1 + x * 3] = r;
      row[2 + x * 3] = g;
      row[3 + x * 3] = b;
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;  // bits a sample
  header[9] = 2;  // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

for (const size of sizes) writeFileSync(join(outDir, `icon-${size}.png`), icon(Number(size)));
