// SPDX-License-Identifier: MIT
// The screen: the console's cells drawn as a VGA text screen on a canvas,
// the cursor and blinking text blinking as a VGA blinks them. Only the
// cells that change are put on the canvas; nothing is drawn in a hidden
// tab, and nothing blinks when the reader asks for reduced motion.

import { columns, lines } from './mirror.js';

const cellWidth = 9;
const cellHeight = 16;
const width = columns * cellWidth;
const height = lines * cellHeight;

// The 16 colours of the VGA text palette.
const vga = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];
// As canvas pixels (RGBA bytes read as one little-endian 32-bit word).
const palette = vga.map((c) => (0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | (c >>> 16)) >>> 0);

// Blinking as on a VGA at 70 frames a second: the cursor turns every 8
// frames, blinking text every 16.
const cursorPeriodMs = 8000 / 70;
const cursorFirstRow = 13;
const cursorLastRow = 14;

const canvas = document.getElementById('screen');
const context = canvas.getContext('2d', { alpha: false });
const image = context.createImageData(width, height);
const pixels = new Uint32Array(image.data.buffer);

// Each glyph's rows as 9-bit masks, the leftmost pixel in bit 8: the VGA
// repeats the eighth column into the ninth for the line-drawing characters
// C0-DF, so their lines join, and leaves it blank for the rest.
const glyphRows = new Uint16Array(256 * cellHeight);

// What the screen shows: the cells (character and attribute bytes), the
// cursor, and the phases of the two blinks.
export const cells = new Uint8Array(columns * lines * 2);
let cursorLine = 1;
let cursorColumn = 1;
let cursorShown = false;
let cursorOn = true;
let textOn = true;
let blinkTicks = 0;

// The part of the image not yet put on the canvas, in cells.
let dirty = null;

function markDirty(index) {
  const line = Math.floor(index / columns);
  const column = index % columns;
  if (!dirty) {
    dirty = { top: line, bottom: line, left: column, right: column };
  } else {
    dirty.top = Math.min(dirty.top, line);
    dirty.bottom = Math.max(dirty.bottom, line);
    dirty.left = Math.min(dirty.left, column);
    dirty.right = Math.max(dirty.right, column);
  }
}

function drawCell(index) {
  const ch = cells[index * 2];
  const attr = cells[index * 2 + 1];
  const fg = palette[attr & 15];
  const bg = palette[(attr >> 4) & 7];
  const visible = (attr & 128) === 0 || textOn;
  const line = Math.floor(index / columns);
  const column = index % columns;
  const withCursor =
    cursorShown && cursorOn && line === cursorLine - 1 && column === cursorColumn - 1;
  let at = line * cellHeight * width + column * cellWidth;
  for (let row = 0; row < cellHeight; ++row, at += width) {
    let bits = visible ? glyphRows[ch * cellHeight + row] : 0;
    if (withCursor && row >= cursorFirstRow && row <= cursorLastRow) bits = 0x1ff;
    for (let x = 0; x < cellWidth; ++x) pixels[at + x] = bits & (0x100 >> x) ? fg : bg;
  }
  markDirty(index);
}

// Puts the changed part of the image on the canvas, unless the tab is
// hidden (it is put when the tab shows again).
function paint() {
  if (!dirty || document.hidden) return;
  const x = dirty.left * cellWidth;
  const y = dirty.top * cellHeight;
  context.putImageData(image, 0, 0, x, y, (dirty.right + 1) * cellWidth - x,
    (dirty.bottom + 1) * cellHeight - y);
  dirty = null;
}

function cursorIndex() {
  return (cursorLine - 1) * columns + (cursorColumn - 1);
}

// Blinking stops when the reader asks for less motion: blinking text and
// the cursor are then shown steadily.
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
let blinkTimer = null;

// One turn of the blink clock: redraws the cursor's cell, and the blinking
// cells when their phase turns. Each goes on the canvas as its own
// rectangle, so a still screen costs only those cells.
function blink() {
  cursorOn = !cursorOn;
  const textTurns = ++blinkTicks % 2 === 0;
  if (textTurns) {
    textOn = !textOn;
    for (let i = 0; i < columns * lines; ++i) {
      if (cells[i * 2 + 1] & 128) {
        drawCell(i);
        // A run of blinking cells on a line goes on as one rectangle.
        const runEnds = (i + 1) % columns === 0 || !(cells[i * 2 + 3] & 128);
        if (runEnds) paint();
      }
    }
  }
  if (cursorShown) {
    drawCell(cursorIndex());
    paint();
  }
}

function setBlinking() {
  const wanted = !reducedMotion.matches && !document.hidden;
  if (wanted && blinkTimer === null) {
    blinkTimer = setInterval(blink, cursorPeriodMs);
  } else if (!wanted && blinkTimer !== null) {
    clearInterval(blinkTimer);
    blinkTimer = null;
  }
  if (reducedMotion.matches && (!textOn || !cursorOn)) {
    textOn = true;
    cursorOn = true;
    redrawAll();
  }
}

function redrawAll() {
  for (let i = 0; i < columns * lines; ++i) drawCell(i);
  paint();
}

reducedMotion.addEventListener('change', setBlinking);
document.addEventListener('visibilitychange', () => {
  setBlinking();
  if (!document.hidden) paint();
});

// Sets the glyphs from the font's 4096 bytes (16 rows of 8 pixels a
// character) and clears the screen.
export function setFont(font) {
  for (let ch = 0; ch < 256; ++ch) {
    const lineGraphics = ch >= 0xc0 && ch <= 0xdf;
    for (let row = 0; row < cellHeight; ++row) {
      const bits = font[ch * cellHeight + row];
      glyphRows[ch * cellHeight + row] = (bits << 1) | (lineGraphics ? bits & 1 : 0);
    }
  }
  for (let i = 0; i < columns * lines; ++i) {
    cells[i * 2] = 0x20;
    cells[i * 2 + 1] = 0x07;
  }
  redrawAll();
  setBlinking();
}

// Shows a frame: the cells (4000 bytes) and the 1-based cursor position.
// Returns the indexes of the cells that changed.
export function showFrame(newCells, line, column) {
  const oldCursor = cursorShown ? cursorIndex() : -1;
  cursorLine = Math.min(Math.max(line, 1), lines);
  cursorColumn = Math.min(Math.max(column, 1), columns);
  cursorShown = true;
  const changed = [];
  for (let i = 0; i < columns * lines; ++i) {
    if (cells[i * 2] !== newCells[i * 2] || cells[i * 2 + 1] !== newCells[i * 2 + 1]) {
      cells[i * 2] = newCells[i * 2];
      cells[i * 2 + 1] = newCells[i * 2 + 1];
      drawCell(i);
      changed.push(i);
    }
  }
  if (oldCursor >= 0) drawCell(oldCursor);
  drawCell(cursorIndex());
  paint();
  return changed;
}

export function hideCursor() {
  cursorShown = false;
  drawCell(cursorIndex());
  paint();
}

export function setEnded(ended) {
  canvas.classList.toggle('ended', ended);
}

// The cell under a point of the page, as { line, column } from 0, or null
// outside the screen.
export function cellAt(clientX, clientY) {
  const box = canvas.getBoundingClientRect();
  const column = Math.floor(((clientX - box.left) / box.width) * columns);
  const line = Math.floor(((clientY - box.top) / box.height) * lines);
  if (column < 0 || column >= columns || line < 0 || line >= lines) return null;
  return { line, column };
}
