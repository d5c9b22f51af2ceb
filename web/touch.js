// SPDX-License-Identifier: MIT
// Touch: taps on the screen that do what a reader expects, the on-screen
// key bar, and a hidden text field that brings up the soft keyboard for
// letters and file names. The key a tap means is a plain function of the
// screen's rows.

// The key a line shows at a column: "[A] Title" in a menu, "♦ A: Title" on
// PageOne. With two items on the line, the one the column is in (the
// nearest starting left of it). Looks at the line above too, for a tap on
// an item's second line. null when there is none.
export function keyAt(rows, line, column) {
  for (const at of [line, line - 1]) {
    if (at < 0) continue;
    const row = [...rows[at]].join('');
    const found = [];
    for (const match of row.matchAll(/\[([A-Z])\]|♦ ([A-Z]):/gu)) {
      found.push({ start: [...row.slice(0, match.index)].length, key: match[1] || match[2] });
    }
    if (found.length === 0) continue;
    let chosen = found[0];
    for (const f of found) if (f.start <= column + 1) chosen = f;
    return chosen.key;
  }
  return null;
}

// The key a tap on cell { line, column } sends on a screen of this kind
// (see screenKind), or null for none: any key passes a title, closing or
// single screen and closes help (a space, which is never a command); on an
// article page the right half pages forward and the left half back; on a
// menu or PageOne the item's key; in the save dialog and the notice none.
export function tapKey(kind, rows, cell) {
  switch (kind) {
    case 'dialog':
    case 'notice':
      return null;
    case 'article':
      return cell.column >= 40 ? 'D' : 'U';
    case 'pageone':
    case 'menu':
      return keyAt(rows, cell.line, cell.column);
    default:
      return ' ';
  }
}

// The page's side. send(bytes) hands a key to the reader; kind() and rows()
// tell the screen up now; cellAt(x, y) finds the cell under a point; brief
// is set under "#/0", where the bar pages with D, U, B and L and has no F1
// or F2.
export function setUpTouch({ canvas, bar, typing, send, sendSequence, kind, rows, cellAt, brief }) {
  canvas.addEventListener('click', (e) => {
    canvas.focus();
    const current = rows();
    const cell = cellAt(e.clientX, e.clientY);
    if (!current || !cell) return;
    const key = tapKey(kind(), current, cell);
    if (key !== null) sendSequence(key);
  });

  const briefPaging = { PgDn: 'D', PgUp: 'U', Home: 'B', End: 'L' };
  for (const button of bar.querySelectorAll('button[data-key]')) {
    const name = button.dataset.key;
    button.hidden = brief && (name === 'F1' || name === 'F2');
    // The bar never takes the focus away from the screen or the text field.
    button.addEventListener('pointerdown', (e) => e.preventDefault());
    button.addEventListener('click', () => {
      if (brief && briefPaging[name]) sendSequence(briefPaging[name]);
      else send(name);
    });
  }

  const keyboard = bar.querySelector('#keyboard');
  keyboard.addEventListener('pointerdown', (e) => e.preventDefault());
  keyboard.addEventListener('click', () => {
    if (document.activeElement === typing) {
      typing.blur();
      canvas.focus();
    } else {
      typing.focus();
    }
  });
  // What the soft keyboard types arrives as text: each character is a key.
  typing.addEventListener('input', () => {
    const text = typing.value;
    typing.value = '';
    for (const ch of text) sendSequence(ch);
  });
}
