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

// Whether a stretch of text holds nothing to read: blanks, box-drawing,
// block and shade glyphs only.
export function onlyDecoration(text) {
  return /^[\s\u00a0\u2500-\u259f]*$/u.test(text);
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

// What a new frame changed, as text to read out: on each row the stretch
// of the cells that changed, rows with nothing to read left out.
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
    const [from, to] = spans.get(line);
    const text = [...rows[line]].slice(from, to + 1).join('').trim();
    if (text && !onlyDecoration(text)) said.push(text);
  }
  return said.join('\n');
}

// The page's side: the hidden mirror (also the text view), the live
// region and the title, updated for every frame.
export function makeMirror(textElement, liveElement) {
  let glyphs = null;
  let lastRows = null;
  return {
    setGlyphs(table) {
      glyphs = table;
    },
    // Takes the frame's cells, the cells that changed and the reader's
    // place; returns the screen's kind.
    update(cells, changed, place) {
      if (!glyphs) return 'other';
      const rows = screenRows(cells, glyphs);
      lastRows = rows;
      textElement.textContent = rows.map((r) => r.trimEnd()).join('\n');
      const kind = placeKind(place);
      document.title = placeTitle(place);
      const said = changedText(rows, changed);
      if (said) liveElement.textContent = said;
      return kind;
    },
    rows() {
      return lastRows;
    },
  };
}
