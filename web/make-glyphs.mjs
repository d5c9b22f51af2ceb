// SPDX-License-Identifier: MIT
// Writes the page's glyphs: the 256 code-page-437 characters of an 8x16 PC
// console font, 16 bytes each (one a row, the leftmost pixel in the high
// bit), 4096 bytes in all.
//
// Usage: node make-glyphs.mjs FONT.psf[.gz] OUT
// The font is a PSF file (version 1 or 2) in code-page-437 order with at
// least 256 glyphs of 8x16 pixels; when it carries a Unicode table, a few
// characters are checked against it so another layout is refused.
import { readFileSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';

function fail(message) {
  process.stderr.write(`make-glyphs: ${message}\n`);
  process.exit(1);
}

const [fontPath, outPath] = process.argv.slice(2);
if (!fontPath || !outPath) fail('usage: node make-glyphs.mjs FONT.psf[.gz] OUT');

let data = readFileSync(fontPath);
if (data[0] === 0x1f && data[1] === 0x8b) data = gunzipSync(data);

let count, height, width, glyphBytes, start, unicodeStart = -1, psf2 = false;
if (data[0] === 0x36 && data[1] === 0x04) {
  const mode = data[2];
  count = mode & 1 ? 512 : 256;
  height = data[3];
  width = 8;
  glyphBytes = height;
  start = 4;
  if (mode & 2) unicodeStart = start + count * glyphBytes;
} else if (data.readUInt32LE(0) === 0x864ab572) {
  psf2 = true;
  start = data.readUInt32LE(8);
  const flags = data.readUInt32LE(12);
  count = data.readUInt32LE(16);
  glyphBytes = data.readUInt32LE(20);
  height = data.readUInt32LE(24);
  width = data.readUInt32LE(28);
  if (flags & 1) unicodeStart = start + count * glyphBytes;
} else {
  fail(`${fontPath} is not a PSF font`);
}
if (count < 256 || width !== 8 || height !== 16 || glyphBytes !== 16) {
  fail(`${fontPath} is not an 8x16 font of at least 256 glyphs`);
}

// Code points of each glyph from the Unicode table, where there is one.
function unicodeTable() {
  const table = [];
  let at = unicodeStart;
  for (let g = 0; g < 256; ++g) {
    const points = [];
    if (psf2) {
      // UTF-8 strings separated by 0xFE (sequences follow) and ended by 0xFF.
      const end = data.indexOf(0xff, at);
      const text = data.subarray(at, end);
      const first = text.indexOf(0xfe);
      for (const ch of Buffer.from(first < 0 ? text : text.subarray(0, first)).toString('utf8')) {
        points.push(ch.codePointAt(0));
      }
      at = end + 1;
    } else {
      for (;;) {
        const v = data.readUInt16LE(at);
        at += 2;
        if (v === 0xffff) break;
        if (v !== 0xfffe) points.push(v);
      }
    }
    table.push(points);
  }
  return table;
}

if (unicodeStart >= 0) {
  const table = unicodeTable();
  const expected = { 0x01: 0x263a, 0x03: 0x2665, 0x41: 0x41, 0x82: 0xe9, 0xb1: 0x2592, 0xc4: 0x2500, 0xdb: 0x2588, 0xe1: 0xdf };
  for (const [code, point] of Object.entries(expected)) {
    if (!table[code].includes(point)) fail(`${fontPath} is not in code-page-437 order`);
  }
}

writeFileSync(outPath, data.subarray(start, start + 256 * 16));
