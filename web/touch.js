// SPDX-License-Identifier: MIT
// Touch: taps on the screen that do what a reader expects, the on-screen
// key bar, and a hidden text field that brings up the soft keyboard for
// letters and file names. The key a tap means is a plain function of the
// screen's rows.

// The items a row shows, "[A] Title" in a menu, "♦ A: Title" on PageOne,
// each as { start, key } (start: the column of its mark).
function itemsOn(row) {
  const text = [...row].join('');
  const found = [];
  for (const match of text.matchAll(/\[([A-Z])\]|♦ ([A-Z]):/gu)) {
    found.push({ start: [...text.slice(0, match.index)].length, key: match[1] || match[2] });
  }
  return found;
}

// How many rows below an item's line still belong to it: its second line
// and the blank row after it, up to the next item's line.
const itemBand = 2;

// The key of the item a tap at a column of a line is on: the item whose
// line is the nearest at or above it within its band (its own line, its
// second line, the blank row under it). With two items on the line, the
// one the column is in (the nearest starting left of it). null when there
// is none.
export function keyAt(rows, line, column) {
  for (let at = line; at >= 0 && at >= line - itemBand; --at) {
    const found = itemsOn(rows[at]);
    if (found.length === 0) continue;
    let chosen = found[0];
    for (const f of found) if (f.start <= column + 1) chosen = f;
    return chosen.key;
  }
  return null;
}

// The key a tap on cell { line, column } sends on a screen of this kind
// (see screenKind), or null for none: any key passes a title, closing or
// single screen and closes help and the notice (a space, which is never a
// command); on an article page the right half pages forward and the left
// half back; on a menu or PageOne the item's key; in the save dialog none.
export function tapKey(kind, rows, cell) {
  switch (kind) {
    case 'dialog':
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

// The key bar's keys that the save dialog takes: the others would type
// their scan codes into the name.
export const dialogKeys = new Set(['ESC', 'Enter', 'BS']);

// The page's side. send(name) and sendSequence(sequence) hand a key to
// the reader; kind() and rows() tell the screen up now, place() the
// reader's place; cellAt(x, y) finds the cell under a point; brief is set
// under "#/0", where the bar pages with D, U, B and L and has no F1 or F2.
// Returns { settled(place) }, to call with the reader's place each time
// it has taken every key and waits for the next.
export function setUpTouch({ canvas, bar, typing, send, sendSequence, kind, rows, cellAt, brief }) {
  const typingUp = () => document.activeElement === typing;
  const keyboardDown = () => {
    if (!typingUp()) return;
    typing.blur();
    canvas.focus();
  };
  // A tap in the save dialog leaves the soft keyboard up.
  canvas.addEventListener('pointerdown', (e) => {
    if (kind() === 'dialog' && typingUp()) e.preventDefault();
  });
  canvas.addEventListener('click', (e) => {
    if (!(kind() === 'dialog' && typingUp())) canvas.focus();
    const current = rows();
    const cell = cellAt(e.clientX, e.clientY);
    if (!current || !cell) return;
    const key = tapKey(kind(), current, cell);
    if (key !== null) sendSequence(key);
  });

  const briefPaging = { PgDn: 'D', PgUp: 'U', Home: 'B', End: 'L' };
  let raisedForF2 = false;
  for (const button of bar.querySelectorAll('button[data-key]')) {
    const name = button.dataset.key;
    button.hidden = brief && (name === 'F1' || name === 'F2');
    if (!dialogKeys.has(name)) button.classList.add('not-in-dialog');
    // The bar never takes the focus away from the screen or the text field.
    button.addEventListener('pointerdown', (e) => e.preventDefault());
    button.addEventListener('click', () => {
      if (brief && briefPaging[name]) {
        sendSequence(briefPaging[name]);
        return;
      }
      // The soft keyboard comes up only inside the tap's own handler, so F2
      // raises it at once; it goes down again unless the dialog opens.
      if (name === 'F2' && !typingUp()) {
        typing.focus();
        raisedForF2 = true;
      }
      send(name);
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

  let last = null;
  return {
    settled(place) {
      const dialog = place?.overlay === 'dialog';
      bar.classList.toggle('dialog', dialog);
      if (raisedForF2 && !dialog) keyboardDown();
      raisedForF2 = false;
      // The keyboard goes down once the dialog is done (saved, or not).
      if (last?.overlay === 'dialog' && !dialog) keyboardDown();
      last = place;
    },
  };
}
