// SPDX-License-Identifier: MIT
// The page's front end for the reader compiled to WebAssembly: loads the
// program and the console font at once, runs the program with the screen,
// the keys, the touch controls, the text mirror and the files wired to
// the frontEnd object its web backend calls, and says what went wrong
// when something does. The program itself is wirequill.js (the factory
// createWirequill) with wirequill.wasm.

import { download, readableText, watchFiles } from './files.js';
import { makeHistory, replayKeys } from './history.js';
import { keySequence, namedKeySequence, sequenceBytes } from './keys.js';
import { makeMirror } from './mirror.js';
import { setUpReadingView } from './reading.js';
import { cellAt, hideCursor, setEnded, setFont, showFrame } from './screen.js';
import { setUpTouch } from './touch.js';

const byId = (id) => document.getElementById(id);
const canvas = byId('screen');
const typing = byId('typing');
const loadingLine = byId('loading');
const keysLine = byId('keys');
const endedLine = byId('ended');
const savedLine = byId('saved');
const failedLine = byId('failed');
const bar = byId('bar');

// Open to anyone who wants to watch the page work (the browser test does):
// how many times the reader has waited for a key (and for a key or a
// timeout), whether it has ended, the time from each key press to its
// frame, and where the reader is.
const status = {
  waits: 0,
  timedWaits: 0,
  ended: false,
  firstWaitMs: null,
  keyToDrawMs: [],
  keyToPaintMs: [],
  place: null,  // the reader's place at the last frame
};
window.wirequillPage = status;

// The URL's fragment is the reader's first argument: "#/0" gives "/0".
function firstArgument() {
  const fragment = location.hash.slice(1);
  try {
    return decodeURIComponent(fragment);
  } catch {
    return fragment;  // not percent-encoded text: taken as it stands
  }
}
const brief = firstArgument() === '/0';
for (const item of document.querySelectorAll('.extended')) item.hidden = brief;

const mirror = makeMirror(byId('text'), byId('said'));
let screenKind = 'other';

// Keys: one entry for each key pressed, handed to the reader one at a
// time (each is a whole key, so a lone ESC is the ESC key at once). Keys
// pressed while the page loads wait here for the reader. The page's own
// keys (a replay to a place, the Esc of Back) wait in feed and go to the
// reader one at each of its waits, so no type-ahead discard drops them.
let session = { input: [], feed: [], wake: null, ended: false };
let pressedAt = null;  // when the key being answered was pressed
let place = null;  // the reader's place, as it told it with the frame

function sendSequence(sequence) {
  if (session.ended) return;
  pressedAt = performance.now();
  session.input.push(sequenceBytes(sequence));
  savedLine.hidden = true;
  if (session.wake) session.wake(1);
}

function send(name) {
  sendSequence(namedKeySequence(name));
}

function feedKey(sequence) {
  const s = session;
  if (s.ended) return;
  s.feed.push(sequence);
  if (s.wake && s.input.length === 0) {
    s.input.push(sequenceBytes(s.feed.shift()));
    s.wake(1);
  }
}

const history = makeHistory(window, {
  esc: () => feedKey('\x1b'),
  clearKeys: () => {
    session.feed.length = 0;
  },
});

document.addEventListener('keydown', (e) => {
  if (session.ended || e.isComposing) return;
  const target = e.target;
  // Buttons and links take their own Enter and space.
  if (target instanceof HTMLButtonElement || target instanceof HTMLAnchorElement) {
    if (e.key === 'Enter' || e.key === ' ') return;
  }
  // In the soft keyboard's field, characters arrive as its input.
  if (target === typing && [...e.key].length === 1 && !e.ctrlKey && !e.metaKey) return;
  const sequence = keySequence({
    key: e.key, code: e.code, shiftKey: e.shiftKey, altKey: e.altKey, ctrlKey: e.ctrlKey,
    metaKey: e.metaKey, altGraph: e.getModifierState('AltGraph'),
  });
  if (sequence === null) return;
  e.preventDefault();
  sendSequence(sequence);
});

const touch = setUpTouch({
  canvas, bar, typing, send, sendSequence, brief,
  kind: () => screenKind,
  rows: () => mirror.rows(),
  cellAt,
});

const readingView = setUpReadingView({ element: byId('reading'), button: byId('reading-switch'), sendSequence });

// The text view: the screen's rows as text, to select, copy and find in.
const viewButton = byId('view');
viewButton.addEventListener('click', () => {
  const on = document.body.classList.toggle('text-view');
  viewButton.textContent = on ? 'Screen view' : 'Text view';
  viewButton.setAttribute('aria-pressed', String(on));
  window.wirequillFit();
  (on ? byId('text') : canvas).focus();
});

// A saved file: the download, then an offer to read it as text here.
let textUrl = null;
function saved(name, bytes, glyphs) {
  download(name, bytes);
  if (textUrl) URL.revokeObjectURL(textUrl);
  const text = readableText(bytes, glyphs);
  textUrl = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const link = byId('saved-text');
  link.href = textUrl;
  link.textContent = `Read ${name} as text`;
  byId('saved-name').textContent = name;
  savedLine.hidden = false;
  mirror.say(`Saved ${name}.`);
  window.wirequillFit();
}

let bellAudio = null;
function ringBell() {
  try {
    bellAudio = bellAudio || new AudioContext();
    const tone = bellAudio.createOscillator();
    const gain = bellAudio.createGain();
    tone.type = 'square';
    tone.frequency.value = 896;  // the PC speaker's beep
    gain.gain.value = 0.05;
    tone.connect(gain).connect(bellAudio.destination);
    tone.start();
    tone.stop(bellAudio.currentTime + 0.2);
  } catch {
    // No sound on this page.
  }
}

function show(cells, line, column, bells) {
  const changed = showFrame(cells, line, column);
  screenKind = mirror.update(cells, changed, line, place);
  status.place = place;
  readingView.show(place, () => mirror.pageBlocks());
  history.placed(place);
  for (let i = 0; i < bells; ++i) ringBell();
  if (pressedAt !== null) {
    const pressed = pressedAt;
    pressedAt = null;
    status.keyToDrawMs.push(performance.now() - pressed);
    requestAnimationFrame(() => status.keyToPaintMs.push(performance.now() - pressed));
  }
}

// Failures: each says what happened and what to do; a network failure
// offers to fetch again.
function fail(message, retry) {
  loadingLine.hidden = true;
  keysLine.hidden = true;
  bar.classList.remove('running');
  byId('failed-text').textContent = message;
  const again = byId('retry');
  again.hidden = !retry;
  again.onclick = retry || null;
  failedLine.hidden = false;
  if (retry) again.focus();
}

class LoadError extends Error {}

// Fetches a file of the site (beside this module), or fails with what went
// wrong.
async function fetchFile(name) {
  let response;
  try {
    response = await fetch(new URL(name, import.meta.url));
  } catch {
    throw new LoadError(`The issue could not be loaded: ${name} did not arrive (the network ` +
      'failed or the server went away). Check the connection and try again.');
  }
  if (!response.ok) {
    throw new LoadError(`The issue could not be loaded: the server answered ${response.status} ` +
      `for ${name}. Serve the whole built folder, then try again.`);
  }
  return response;
}

// The program's bytes, counted on the loading line as they arrive, and
// compiled while they arrive.
async function compileProgram() {
  const response = await fetchFile('wirequill.wasm');
  let received = 0;
  const counted = response.body.pipeThrough(new TransformStream({
    transform(chunk, controller) {
      received += chunk.length;
      loadingLine.textContent = `Loading the issue: ${Math.round(received / 1024)} KB received`;
      controller.enqueue(chunk);
    },
  }));
  try {
    return await WebAssembly.compileStreaming(
      new Response(counted, { headers: { 'Content-Type': 'application/wasm' } }));
  } catch (e) {
    if (e instanceof TypeError) {
      throw new LoadError('The issue could not be loaded: wirequill.wasm stopped arriving. ' +
        'Check the connection and try again.');
    }
    throw new LoadError('The issue could not be loaded: wirequill.wasm is damaged. ' +
      'Build the site again and serve it whole.');
  }
}

async function fetchFont() {
  const font = new Uint8Array(await (await fetchFile('glyphs.bin')).arrayBuffer());
  if (font.length < 4096) {
    throw new LoadError('The issue could not be loaded: glyphs.bin is not the font. ' +
      'Build the site again and serve it whole.');
  }
  return font;
}

let loaded = null;  // the compiled program and the font, kept for a new start

// Once the reader is up, the service worker keeps the site for reading with
// no network (from the next visit on; this one is left as it loaded).
let workerAsked = false;
function keepForOffline() {
  if (workerAsked) return;
  workerAsked = true;
  if (!('serviceWorker' in navigator) || !/^https?:$/.test(location.protocol)) return;
  navigator.serviceWorker.register(new URL('../sw.js', import.meta.url)).catch(() => {
    // Not kept: the issue still reads while online.
  });
}

// Starts the reader; replay holds the keys that bring it back to where the
// page was before a reload.
function start(program, replay = null) {
  const s = { input: session.input, feed: replay || [], wake: null, ended: false };
  mirror.setQuiet(s.feed.length > 0);
  session = s;
  status.ended = false;
  loadingLine.hidden = true;
  failedLine.hidden = true;
  keysLine.hidden = false;
  endedLine.hidden = true;
  bar.classList.add('running');
  setEnded(false);
  if (document.activeElement !== typing) canvas.focus();
  let takeSaves = () => {};
  let glyphs = null;
  const frontEnd = {
    charset(table) {
      glyphs = Uint32Array.from(table);
      mirror.setGlyphs(glyphs);
    },
    place(where) {
      place = where;
    },
    show(cells, line, column, bells) {
      takeSaves();
      show(cells, line, column, bells);
    },
    takeInput(max) {
      const key = s.input.shift();
      return key ? key.subarray(0, max) : new Uint8Array(0);
    },
    waitInput(timeoutMs) {
      if (s.input.length > 0) return Promise.resolve(1);
      if (s.feed.length > 0) {
        s.input.push(sequenceBytes(s.feed.shift()));
        return Promise.resolve(1);
      }
      // Every key taken: the reader stays where it is until the next.
      keepForOffline();
      mirror.setQuiet(false);
      touch.settled(place);
      history.settled();
      if (timeoutMs >= 0) status.timedWaits += 1;
      if (timeoutMs < 0) {
        status.waits += 1;
        if (status.firstWaitMs === null) status.firstWaitMs = performance.now();
      }
      return new Promise((resolve) => {
        let timer = null;
        s.wake = (got) => {
          s.wake = null;
          if (timer !== null) clearTimeout(timer);
          resolve(got);
        };
        if (timeoutMs >= 0) timer = setTimeout(() => s.wake(0), timeoutMs);
      });
    },
    ended() {
      s.ended = true;
      status.ended = true;
      hideCursor();
      setEnded(true);
      keysLine.hidden = true;
      savedLine.hidden = true;
      endedLine.hidden = false;
      bar.classList.remove('running');
      byId('again').focus();
    },
  };
  createWirequill({
    arguments: firstArgument() ? [firstArgument()] : [],
    frontEnd,
    preRun: [(module) => {
      takeSaves = watchFiles(module.FS, (name, bytes) => saved(name, bytes, glyphs));
    }],
    print() {},
    printErr() {},
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(program, imports).then((instance) => done(instance, program),
        () => fail('The issue could not be started: this browser refused the program. ' +
          'Open the page in a current browser.'));
      return {};
    },
  }).catch(() => fail('The issue stopped with an error. Reload the page to start again.'));
}

byId('again').addEventListener('click', () => {
  session.input = [];
  history.restart();
  loaded.then(([program]) => start(program));
});

function load() {
  failedLine.hidden = true;
  loadingLine.hidden = false;
  loadingLine.textContent = 'Loading the issue';
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.compileStreaming !== 'function') {
    fail('This browser cannot run WebAssembly, which the issue is made of. Open the page in a ' +
      'current browser, or turn WebAssembly on in this one.');
    return;
  }
  if (typeof createWirequill !== 'function') {
    fail('The issue could not be loaded: wirequill.js did not arrive. Check the connection ' +
      'and try again.', () => location.reload());
    return;
  }
  loaded = Promise.all([compileProgram(), fetchFont()]);
  loaded.then(([program, font]) => {
    setFont(font);
    start(program, replayKeys(history.loadedEntry(), brief));
  }, (e) => {
    loaded = null;
    if (e instanceof LoadError) fail(e.message, load);
    else fail(`The issue could not be loaded: ${e.message}. Try again.`, load);
  });
}

load();
