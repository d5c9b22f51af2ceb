// SPDX-License-Identifier: MIT
// The screen as text: the 25 rows as the terminal version shows them in
// UTF-8, kept in the page for assistive technology and for the text view
// (where they can be selected, copied and searched); a polite live region
// that reads what a key changed; and the page's title following the
// reader's place, which the reader tells with each frame.

// The console's size.
export const columns = 80;
export const lines = 25;

// The rows of a frame's cells (character and attribute bytes) as text;
// glyphs[byte] is the code point the byte shows as.
export function screenRows(cells, glyphs) {
  const rows = [];
  for (let line = 0; line < lines; ++line) {
    let row = '';
    for (let column = 0; column < columns; ++column) {
      row += String.fromCodePoint(glyphs[cells[(line * columns + column) * 2]]);
    }
    rows.push(row);
  }
  return rows;
}

// Glyphs that draw rather than spell: the box-drawing, block and shade
// characters, the geometric shapes (■), the arrows, and the small symbols
// of code page 437's first row (☺ ☻ ♥ ♦ ☼ ► and the like).
const drawnGlyph = /[\u2190-\u21ff\u2302\u2500-\u25ff\u2600-\u266f\u203c]/u;
const drawnGlyphs = new RegExp(drawnGlyph.source, 'gu');

// Whether a stretch of text holds nothing to read: blanks and drawn glyphs
// only.
export function onlyDecoration(text) {
  return !/[^\s\u00a0]/u.test(text.replace(drawnGlyphs, ''));
}

// A row with its drawn glyphs blanked, so only its text stands, in place.
export function readableRow(row) {
  return row.replace(drawnGlyphs, ' ').replace(/\u00a0/gu, ' ').trimEnd();
}

// Whether a line's words stand in columns: a gap of three blanks or more
// between them, or of two after anything but the end of a sentence or a
// colon (typed text puts two blanks after a full stop); or a line of code.
function inColumns(line) {
  const text = line.trim();
  return /\S {3,}\S/u.test(text) || /[^\s.!?:"')] {2}\S/u.test(text) || codeLike(text);
}

// Whether a line is one run of code, not words: a command string (AT&F&C1,
// S0=0) or a rule of punctuation with no letter or digit in it.
function codeLike(text) {
  if (!/[\p{L}\p{N}]/u.test(text)) return true;
  return !/\s/u.test(text) && /[&\\=%^~|<>{}]/u.test(text);
}

const listItem = /^\s*([-*+•·]|\d{1,2}[.):]|\(?[A-Za-z]\)|\[[A-Za-z0-9]\])\s/u;

// A page's text as a reader reads it on a narrow screen: lines of prose
// joined into paragraphs, lines whose words stand in columns (tables, init
// strings, lists, the board list) kept together as they stand, and rows
// of nothing but drawn glyphs left out. rows are the page's rows, without
// the navigator's prompt. Returns blocks, each { kind: 'p', text } or
// { kind: 'pre', lines }.
export function readingBlocks(rows) {
  const lines = rows.map(readableRow);
  const prose = lines.filter((l) => l.trim() && !inColumns(l));
  const width = Math.max(40, ...prose.map((l) => l.length));
  const blocks = [];
  let paragraph = null;  // { text, indent, short }
  let table = null;
  const end = () => {
    if (paragraph) blocks.push({ kind: 'p', text: paragraph.text });
    if (table) blocks.push({ kind: 'pre', lines: table });
    paragraph = null;
    table = null;
  };
  for (const line of lines) {
    const text = line.trim();
    if (!text) {
      end();
      continue;
    }
    if (inColumns(line)) {
      if (paragraph) end();
      table = table || [];
      table.push(line);
      continue;
    }
    if (table) end();
    const indent = line.length - line.trimStart().length;
    // A heading (capitals) or a credit line ("by ...") stands alone.
    const heading = (text.length < width * 0.8 && !/[a-z]/u.test(text) && /[A-Z]/u.test(text)) ||
      /^(by|compiled by|edited by)\s/iu.test(text);
    const starts = !paragraph || paragraph.short || paragraph.heading || heading ||
      indent > paragraph.indent + 1 || listItem.test(line);
    if (starts) {
      end();
      paragraph = { text, indent, short: false, heading };
    } else {
      paragraph.text += ` ${text}`;
      paragraph.indent = indent;
    }
    // A line that stops well short of the page's width ends its paragraph.
    paragraph.short = line.length < width * 0.6;
  }
  end();
  return blocks;
}

// The blocks as text to read out: a paragraph a line, a table's lines as
// they stand.
export function blocksText(blocks) {
  return blocks.map((b) => (b.kind === 'p' ? b.text : b.lines.map((l) => l.trim()).join('\n'))).join('\n');
}

// The rows of a part of the screen (lines and columns from 0, inclusive)
// that hold something to read, their drawn glyphs blanked, as whole lines.
export function regionText(rows, top, bottom, left, right) {
  const said = [];
  for (let line = top; line <= bottom; ++line) {
    const text = readableRow([...rows[line]].slice(left, right + 1).join('')).trim();
    if (text) said.push(text.replace(/ {2,}/gu, ' '));
  }
  return said.join('\n');
}

// The kind of screen up, for the touch rules, from the reader's place (as
// its web backend hands it over with each frame): 'help', 'dialog' (the
// save dialog and its messages), 'notice' (no saving here), 'article',
// 'pageone', 'menu', or 'other' (title, single and closing screens).
export function placeKind(place) {
  if (!place) return 'other';
  if (place.overlay !== 'none') return place.overlay;
  if (place.kind === 'article' || place.kind === 'pageone' || place.kind === 'menu') return place.kind;
  return 'other';
}

const magazine = 'Wirequill Magazine';

// The page's title for the reader's place: the article's title and page,
// the single screen's title, the menu's name, PageOne.
export function placeTitle(place) {
  if (!place) return magazine;
  switch (place.kind) {
    case 'article': {
      const name = place.title || place.section || magazine;
      return `${name}, page ${place.page + 1} of ${place.pageCount} – ${magazine}`;
    }
    case 'screen':
      return `${place.title || place.section} – ${magazine}`;
    case 'menu':
      return `${place.section} – ${magazine}`;
    case 'pageone':
      return `PageOne – ${magazine}`;
    default:
      return magazine;
  }
}

// The boxes of the pop-ups, lines and columns from 0 (inclusive): the help
// window, and the box of the save dialog and the notice.
const helpBox = [3, 20, 16, 64];
const dialogBox = [5, 13, 12, 53];

// What a new frame changed, as text to read out: on each row the stretch
// of the cells that changed, widened to whole words, rows with nothing to
// read left out.
export function changedText(rows, changed) {
  const spans = new Map();
  for (const i of changed) {
    const line = Math.floor(i / columns);
    const column = i % columns;
    const span = spans.get(line);
    if (!span) spans.set(line, [column, column]);
    else spans.set(line, [Math.min(span[0], column), Math.max(span[1], column)]);
  }
  const said = [];
  for (const line of [...spans.keys()].sort((a, b) => a - b)) {
    const row = [...rows[line]];
    let [from, to] = spans.get(line);
    while (from > 0 && /\S/u.test(row[from - 1]) && /\S/u.test(row[from])) --from;
    while (to < row.length - 1 && /\S/u.test(row[to + 1]) && /\S/u.test(row[to])) ++to;
    const text = readableRow(row.slice(from, to + 1).join('')).trim();
    if (text) said.push(text.replace(/ {2,}/gu, ' '));
  }
  return said.join('\n');
}

// What to read out for a frame, from the place before it and the place it
// shows: a new page's text as the reading view shows it, a pop-up's text
// as it opens, a dialog's changes as they are typed, a new screen's lines;
// nothing when a pop-up closes over what was there. rows are the frame's
// rows, cursorLine the cursor's row (from 0: the navigator's prompt on a
// page), changed the cells that changed.
export function spokenText(before, place, rows, cursorLine, changed) {
  if (changed.length === 0 || !place) return '';
  const overlay = place.overlay;
  if (overlay === 'help') return before?.overlay === 'help' ? '' : regionText(rows, ...helpBox);
  if (overlay === 'dialog' || overlay === 'notice') {
    if (before?.overlay !== overlay) return regionText(rows, ...dialogBox);
    return changedText(rows, changed);
  }
  if (before && before.overlay !== 'none' && before.kind === place.kind && before.route === place.route &&
      before.page === place.page && before.overlay !== 'dialog') {
    return '';  // help or the notice closed over the same page
  }
  if (place.kind === 'article') return blocksText(readingBlocks(pageRows(rows, cursorLine)));
  return regionText(rows, 0, lines - 1, 0, columns - 1);
}

// An article page's rows, without the navigator's prompt (the cursor's row)
// and the rows below it.
export function pageRows(rows, cursorLine) {
  return rows.slice(0, Math.max(0, Math.min(lines, cursorLine)));
}

// The page's side: the hidden mirror (also the text view), the live
// region and the title, updated for every frame.
export function makeMirror(textElement, liveElement) {
  let glyphs = null;
  let lastRows = null;
  let lastPlace = null;
  let lastCursorLine = 1;
  let quiet = false;
  return {
    setGlyphs(table) {
      glyphs = table;
    },
    // While set, frames update the text and title but read nothing out
    // (the page replaying its way back to a place).
    setQuiet(on) {
      quiet = on;
    },
    // Takes the frame's cells, the cells that changed, the cursor's row
    // (from 1) and the reader's place; returns the screen's kind.
    update(cells, changed, cursorLine, place) {
      if (!glyphs) return 'other';
      const rows = screenRows(cells, glyphs);
      lastRows = rows;
      textElement.textContent = rows.map((r) => r.trimEnd()).join('\n');
      const kind = placeKind(place);
      document.title = placeTitle(place);
      lastCursorLine = cursorLine;
      const said = spokenText(lastPlace, place, rows, cursorLine - 1, changed);
      lastPlace = place;
      if (said && !quiet) liveElement.textContent = said;
      return kind;
    },
    // Reads a line out, as the page's own news (a save).
    say(text) {
      liveElement.textContent = text;
    },
    rows() {
      return lastRows;
    },
    // The blocks of the page up, as the reading view shows them.
    pageBlocks() {
      return lastRows ? readingBlocks(pageRows(lastRows, lastCursorLine - 1)) : [];
    },
  };
}
