// SPDX-License-Identifier: MIT
// Keys: the one table of the keys the page knows, and the bytes a terminal
// (xterm) sends for a key press. Plain functions of plain values, so they
// run without a browser as well.

// Every named key: the name the key scripts use, the browser's key value,
// the PC key codes the reader gets for it (an extended key is 0 and its
// scan code), and whether the reader acts on it anywhere. The keys it acts
// on nowhere are left to the browser (Tab moves focus, F3 finds, and so on).
export const keyTable = [
  { name: 'ESC', key: 'Escape', codes: [27], reader: true },
  { name: 'Enter', key: 'Enter', codes: [13], reader: true },
  { name: 'BS', key: 'Backspace', codes: [8], reader: true },
  { name: 'Tab', key: 'Tab', codes: [9], reader: false },
  { name: 'F1', key: 'F1', codes: [0, 59], reader: true },
  { name: 'F2', key: 'F2', codes: [0, 60], reader: true },
  { name: 'F3', key: 'F3', codes: [0, 61], reader: false },
  { name: 'F4', key: 'F4', codes: [0, 62], reader: false },
  { name: 'F5', key: 'F5', codes: [0, 63], reader: false },
  { name: 'F6', key: 'F6', codes: [0, 64], reader: false },
  { name: 'F7', key: 'F7', codes: [0, 65], reader: false },
  { name: 'F8', key: 'F8', codes: [0, 66], reader: false },
  { name: 'F9', key: 'F9', codes: [0, 67], reader: false },
  { name: 'F10', key: 'F10', codes: [0, 68], reader: false },
  { name: 'F11', key: 'F11', codes: [0, 133], reader: false },
  { name: 'F12', key: 'F12', codes: [0, 134], reader: false },
  { name: 'Home', key: 'Home', codes: [0, 71], reader: true },
  { name: 'Up', key: 'ArrowUp', codes: [0, 72], reader: true },
  { name: 'PgUp', key: 'PageUp', codes: [0, 73], reader: true },
  { name: 'Left', key: 'ArrowLeft', codes: [0, 75], reader: true },
  { name: 'Right', key: 'ArrowRight', codes: [0, 77], reader: true },
  { name: 'End', key: 'End', codes: [0, 79], reader: true },
  { name: 'Down', key: 'ArrowDown', codes: [0, 80], reader: true },
  { name: 'PgDn', key: 'PageDown', codes: [0, 81], reader: true },
  { name: 'Ins', key: 'Insert', codes: [0, 82], reader: true },
  { name: 'Del', key: 'Delete', codes: [0, 83], reader: true },
];

export const keysByName = new Map(keyTable.map((k) => [k.name, k]));
const keysByKey = new Map(keyTable.map((k) => [k.key, k]));

// The terminal's forms: SS3 for F1-F4 alone, CSI with a letter for the
// cursor keys, CSI number ~ for the rest.
const ss3Keys = { F1: 'P', F2: 'Q', F3: 'R', F4: 'S' };
const cursorKeys = { ArrowUp: 'A', ArrowDown: 'B', ArrowRight: 'C', ArrowLeft: 'D', Home: 'H', End: 'F' };
const tildeKeys = {
  Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21,
};

// Whether a key with Alt held typed a character of its own (AltGr, or Mac
// Option giving another character) rather than being Alt and a key: the
// character differs from what the key shows on its own.
function typedWithAlt(e) {
  if (e.altGraph) return true;
  if (e.ctrlKey && e.altKey) return true;
  const code = e.code || '';
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return e.key.toUpperCase() !== letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return e.key !== digit[1];
  return false;
}

// The bytes a terminal sends for a key press, as a string of code units
// below 256 and characters as typed; null for a key the page leaves to
// the browser. e holds the key event's key, code, shiftKey, altKey,
// ctrlKey and metaKey, and altGraph (the AltGraph modifier's state).
export function keySequence(e) {
  const key = e.key;
  const character = [...key].length === 1;
  if (character && (e.altKey || e.altGraph) && !e.metaKey && typedWithAlt(e)) {
    return key;
  }
  if (e.ctrlKey || e.metaKey) return null;
  const named = keysByKey.get(key);
  if (named && !named.reader) return null;
  const mods = 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0);
  if (key in cursorKeys) {
    // Alt and an arrow go back and forward in the browser's history.
    if (e.altKey && key.startsWith('Arrow')) return null;
    return mods === 1 ? `\x1b[${cursorKeys[key]}` : `\x1b[1;${mods}${cursorKeys[key]}`;
  }
  if (key in ss3Keys) return mods === 1 ? `\x1bO${ss3Keys[key]}` : `\x1b[1;${mods}${ss3Keys[key]}`;
  if (key in tildeKeys) return mods === 1 ? `\x1b[${tildeKeys[key]}~` : `\x1b[${tildeKeys[key]};${mods}~`;
  const alt = e.altKey ? '\x1b' : '';
  switch (key) {
    case 'Escape': return '\x1b';
    case 'Enter': return `${alt}\r`;
    case 'Backspace': return `${alt}\x7f`;
    default: break;
  }
  if (character) return alt + key;
  return null;
}

// A key sequence as the UTF-8 bytes the page hands the reader.
const encoder = new TextEncoder();
export function sequenceBytes(sequence) {
  return encoder.encode(sequence);
}

// The sequence of a named key pressed alone (the key bar's keys).
export function namedKeySequence(name) {
  return keySequence({ key: keysByName.get(name).key });
}
