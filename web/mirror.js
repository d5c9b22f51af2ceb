// SPDX-License-Identifier: MIT
// The screen as text: the 25 rows as the terminal version shows them in
// UTF-8, kept in the page for assistive technology and for the text view
// (where they can be selected, copied and searched); a polite live region
// that reads what a key changed; and the page's title following the
// screen. What kind of screen is up is told from its fixed texts.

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

// The kind of screen the rows show: 'help', 'dialog' (the save dialog and
// its failure message), 'notice' (no saving here), 'article' (a page with
// the navigator's prompt under it), 'pageone', 'menu', or 'other' (title,
// single and closing screens).
export function screenKind(rows) {
  const text = rows.join('\n');
  if (/╔═+ (Wirequill Help!|Welcome To Wirequill Magazine) ═+╗/u.test(text)) return 'help';
  if (text.includes('Save this article as :') || text.includes('Sorry, Wirequill Magazine')) {
    return 'dialog';
  }
  if (text.includes('be saved to a file.')) return 'notice';
  if (text.includes('<D>Pgdown  <U>PgUp  <B>Begin  <L>Last Page   <ESC>Quit this article')) {
    return 'article';
  }
  if (text.includes('Press a highlighted letter')) return 'pageone';
  if (text.includes('Press the letter of your choice')) return 'menu';
  return 'other';
}

// The longest run of capitals (a heading) in the rows, or null.
function heading(rows) {
  let best = null;
  for (const row of rows) {
    for (const match of row.matchAll(/[A-Z0-9][A-Z0-9'&!.,:\- ]*[A-Z0-9!']/gu)) {
      const run = match[0].trim();
      if ((run.match(/[A-Z]/gu) || []).length < 4) continue;
      if (!best || run.length > best.length) best = run;
    }
  }
  return best;
}

const magazine = 'Wirequill Magazine';

// Follows the screens for the title: the article's title is taken from its
// first page, and its page counted from the keys that turn pages, unless
// the page shows its number ("1/5").
export function makeTitleKeeper() {
  let article = null;  // { title, page } while in an article
  let lastKind = 'other';
  return (rows, kind, key) => {
    if (kind === 'article') {
      const fresh = !article || (lastKind !== 'article' && lastKind !== 'help' &&
        lastKind !== 'dialog' && lastKind !== 'notice');
      if (fresh) {
        article = { title: heading(rows.slice(0, 3)) || rows[0].trim(), page: 1 };
      } else if (lastKind === 'dialog' || lastKind === 'notice') {
        article.page = 1;  // the viewer shows the first page after either
      } else if (lastKind === 'article') {
        const k = (key || '').toUpperCase();
        if (k === 'D' || k === '\x1b[6~') article.page = article.page === null ? null : article.page + 1;
        else if (k === 'U' || k === '\x1b[5~') article.page = article.page > 1 ? article.page - 1 : article.page === null ? null : 1;
        else if (k === 'B' || k === '\x1b[H') article.page = 1;
        else if (k === 'L' || k === '\x1b[F') article.page = null;
      }
      const shown = /\b(\d+)\/(\d+)\s*$/u.exec(rows[0]);
      if (shown) article.page = Number(shown[1]);
    } else if (kind !== 'help' && kind !== 'dialog' && kind !== 'notice') {
      article = null;
    }
    lastKind = kind;
    if (article) {
      const page = article.page === null ? 'last page' : `page ${article.page}`;
      return `${article.title}, ${page} – ${magazine}`;
    }
    if (kind === 'pageone') return `PageOne – ${magazine}`;
    if (kind === 'menu') {
      const name = heading(rows.slice(1, 7));
      if (name) return `${name} – ${magazine}`;
    }
    return magazine;
  };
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
  const keepTitle = makeTitleKeeper();
  let glyphs = null;
  let lastRows = null;
  return {
    setGlyphs(table) {
      glyphs = table;
    },
    // Takes the frame's cells, the cells that changed and the key that
    // led to it; returns the screen's kind.
    update(cells, changed, key) {
      if (!glyphs) return 'other';
      const rows = screenRows(cells, glyphs);
      lastRows = rows;
      textElement.textContent = rows.map((r) => r.trimEnd()).join('\n');
      const kind = screenKind(rows);
      document.title = keepTitle(rows, kind, key);
      const said = changedText(rows, changed);
      if (said) liveElement.textContent = said;
      return kind;
    },
    rows() {
      return lastRows;
    },
  };
}
