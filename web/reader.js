// The page's front end for the reader compiled to WebAssembly: draws the
// console's cells as a VGA text screen on a canvas, turns key presses into
// the bytes a terminal sends for them, and hands the files the reader saves
// to the browser as downloads. The program itself is wirequill.js (the
// factory createWirequill) with wirequill.wasm; its web backend calls the
// frontEnd object given to it below.
'use strict';

(() => {
  const columns = 80;
  const lines = 25;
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
  // repeats the eighth column into the ninth for the line-drawing
  // characters C0-DF, so their lines join, and leaves it blank for the rest.
  const glyphRows = new Uint16Array(256 * cellHeight);

  // What the page shows: the cells (character and attribute bytes), the
  // cursor, and the phases of the two blinks.
  const cells = new Uint8Array(columns * lines * 2);
  let cursorLine = 1;
  let cursorColumn = 1;
  let cursorShown = false;
  let cursorOn = true;
  let textOn = true;
  let blinkTicks = 0;

  // Open to anyone who wants to watch the page work (the browser test does):
  // how many times the reader has waited for a key, whether it has ended,
  // and the time from each key press to its frame.
  const status = {
    waits: 0,
    ended: false,
    firstWaitMs: null,
    keyToDrawMs: [],
    keyToPaintMs: [],
  };
  window.wirequillPage = status;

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
  }

  function paint() {
    context.putImageData(image, 0, 0);
  }

  function cursorIndex() {
    return (cursorLine - 1) * columns + (cursorColumn - 1);
  }

  // The blink clock: redraws the cursor's cell, and the blinking cells when
  // their phase turns.
  setInterval(() => {
    cursorOn = !cursorOn;
    const textTurns = ++blinkTicks % 2 === 0;
    if (textTurns) textOn = !textOn;
    let changed = false;
    if (textTurns) {
      for (let i = 0; i < columns * lines; ++i) {
        if (cells[i * 2 + 1] & 128) {
          drawCell(i);
          changed = true;
        }
      }
    }
    if (cursorShown) {
      drawCell(cursorIndex());
      changed = true;
    }
    if (changed) paint();
  }, cursorPeriodMs);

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
    } catch (e) {
      // No sound on this page.
    }
  }

  let pressedAt = null;  // when the key being answered was pressed

  function show(newCells, line, column, bells) {
    const oldCursor = cursorShown ? cursorIndex() : -1;
    cursorLine = Math.min(Math.max(line, 1), lines);
    cursorColumn = Math.min(Math.max(column, 1), columns);
    cursorShown = true;
    for (let i = 0; i < columns * lines; ++i) {
      if (cells[i * 2] !== newCells[i * 2] || cells[i * 2 + 1] !== newCells[i * 2 + 1]) {
        cells[i * 2] = newCells[i * 2];
        cells[i * 2 + 1] = newCells[i * 2 + 1];
        drawCell(i);
      }
    }
    if (oldCursor >= 0) drawCell(oldCursor);
    drawCell(cursorIndex());
    paint();
    for (let i = 0; i < bells; ++i) ringBell();
    if (pressedAt !== null) {
      const pressed = pressedAt;
      pressedAt = null;
      status.keyToDrawMs.push(performance.now() - pressed);
      requestAnimationFrame(() => status.keyToPaintMs.push(performance.now() - pressed));
    }
  }

  // The bytes a terminal (xterm) sends for a key, or null for a key the
  // page leaves to the browser.
  const ss3Keys = { F1: 'P', F2: 'Q', F3: 'R', F4: 'S' };
  const cursorKeys = { ArrowUp: 'A', ArrowDown: 'B', ArrowRight: 'C', ArrowLeft: 'D', Home: 'H', End: 'F' };
  const tildeKeys = {
    Insert: 2, Delete: 3, PageUp: 5, PageDown: 6, F6: 17, F7: 18, F8: 19, F9: 20,
    F10: 21,
  };
  // Ctrl and Cmd combinations, F5 (reload), F11 (full screen) and F12
  // (developer tools) stay the browser's; the reader has no use for them.
  const browserKeys = new Set(['F5', 'F11', 'F12']);
  function keySequence(e) {
    if (e.ctrlKey || e.metaKey || browserKeys.has(e.key)) return null;
    const mods = 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0);
    const key = e.key;
    if (key in cursorKeys) return mods === 1 ? `\x1b[${cursorKeys[key]}` : `\x1b[1;${mods}${cursorKeys[key]}`;
    if (key in ss3Keys) return mods === 1 ? `\x1bO${ss3Keys[key]}` : `\x1b[1;${mods}${ss3Keys[key]}`;
    if (key in tildeKeys) return mods === 1 ? `\x1b[${tildeKeys[key]}~` : `\x1b[${tildeKeys[key]};${mods}~`;
    const alt = e.altKey ? '\x1b' : '';
    switch (key) {
      case 'Escape': return '\x1b';
      case 'Enter': return alt + '\r';
      case 'Backspace': return alt + '\x7f';
      case 'Tab': return e.shiftKey ? '\x1b[Z' : '\t';
      default: break;
    }
    if ([...key].length === 1) return alt + key;
    return null;
  }

  const encoder = new TextEncoder();
  let session = null;  // the running program's keys and state

  document.addEventListener('keydown', (e) => {
    if (!session || session.ended || e.isComposing) return;
    const sequence = keySequence(e);
    if (sequence === null) return;
    e.preventDefault();
    pressedAt = performance.now();
    session.input.push(...encoder.encode(sequence));
    if (session.wake) session.wake(1);
  });

  // Files: the reader writes into the page's own in-memory file system. A
  // regular file it has written and closed goes to the browser as a
  // download at the next frame, under the part of its name after the last
  // "/" (where the file then is, should it have been renamed), and leaves
  // the page's file system.
  function download(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function setUpFiles(module, s) {
    const FS = module.FS;
    const errno = { ENOENT: 44, EISDIR: 31, ENOTDIR: 54 };
    FS.chdir('/home/web_user');
    // Names are looked up as a POSIX system does, folder by folder: a name
    // ending in "/" is a folder, and every folder on the way must exist,
    // even one that a later ".." leaves again.
    const open = FS.open;
    FS.open = (path, flags, mode) => {
      if (typeof path === 'string' && (flags & 3) !== 0) {
        if (path.endsWith('/')) throw new FS.ErrnoError(errno.EISDIR);
        let folder = path.startsWith('/') ? '/' : FS.cwd();
        for (const part of path.split('/').slice(0, -1)) {
          if (part === '' || part === '.') continue;
          folder = part === '..'
            ? folder.replace(/\/[^/]*$/, '') || '/'
            : `${folder.replace(/\/$/, '')}/${part}`;
          const found = FS.analyzePath(folder);
          if (!found.exists) throw new FS.ErrnoError(errno.ENOENT);
          if (!FS.isDir(found.object.mode)) throw new FS.ErrnoError(errno.ENOTDIR);
        }
      }
      return open(path, flags, mode);
    };
    const close = FS.close;
    FS.close = (stream) => {
      const node = stream.node;
      const written = (stream.flags & 3) !== 0 && node && FS.isFile(node.mode);
      close(stream);
      if (written && !s.saved.includes(node)) s.saved.push(node);
    };
    s.takeSaves = () => {
      for (const node of s.saved.splice(0)) {
        const path = FS.getPath(node);
        let found = null;
        try {
          found = FS.lookupPath(path).node;
        } catch (e) {
          // Removed again: nothing to download.
        }
        if (found !== node) continue;
        const bytes = FS.readFile(path);
        FS.unlink(path);
        download(path.slice(path.lastIndexOf('/') + 1), bytes);
      }
    };
  }

  // The page's controls: the key line, and after the end the offer to
  // start again.
  const keysLine = document.getElementById('keys');
  const endedLine = document.getElementById('ended');
  const again = document.getElementById('again');
  again.addEventListener('click', () => start());

  // The grid keeps its shape and fills the window, in whole device pixels.
  function fit() {
    const line = document.getElementById('line');
    const room = line.getBoundingClientRect().height + 24;
    const ratio = window.devicePixelRatio || 1;
    const scale = Math.min(window.innerWidth / width, (window.innerHeight - room) / height);
    const shown = Math.max(1, Math.floor(width * scale * ratio)) / ratio;
    canvas.style.width = `${shown}px`;
    canvas.style.height = `${(shown * height) / width}px`;
  }
  window.addEventListener('resize', fit);

  let compiled = null;  // the compiled program, kept for a new start

  function compile() {
    if (!compiled) {
      const source = fetch('wirequill.wasm');
      compiled = WebAssembly.compileStreaming(source).catch(() =>
        fetch('wirequill.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));
    }
    return compiled;
  }

  function start() {
    const s = { input: [], wake: null, ended: false, saved: [], takeSaves() {} };
    session = s;
    status.ended = false;
    keysLine.hidden = false;
    endedLine.hidden = true;
    cursorShown = false;
    canvas.focus();
    // The URL's fragment is the reader's first argument: "#/0" gives "/0".
    let fragment = location.hash.slice(1);
    try {
      fragment = decodeURIComponent(fragment);
    } catch (e) {
      // Not percent-encoded text: taken as it stands.
    }
    const frontEnd = {
      show(newCells, line, column, bells) {
        s.takeSaves();
        show(newCells, line, column, bells);
      },
      takeInput(max) {
        return Uint8Array.from(s.input.splice(0, max));
      },
      waitInput(timeoutMs) {
        if (s.input.length > 0) return Promise.resolve(1);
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
        cursorShown = false;
        drawCell(cursorIndex());
        paint();
        keysLine.hidden = true;
        endedLine.hidden = false;
        again.focus();
      },
    };
    compile()
      .then((program) =>
        createWirequill({
          arguments: fragment ? [fragment] : [],
          frontEnd,
          preRun: [(module) => setUpFiles(module, s)],
          print() {},
          printErr() {},
          instantiateWasm(imports, done) {
            WebAssembly.instantiate(program, imports).then((instance) => done(instance, program));
            return {};
          },
        }))
      .catch(() => {
        keysLine.hidden = true;
        document.getElementById('failed').hidden = false;
      });
  }

  fetch('glyphs.bin')
    .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error('no glyphs'))))
    .then((buffer) => {
      const font = new Uint8Array(buffer);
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
        drawCell(i);
      }
      paint();
      fit();
      start();
    })
    .catch(() => {
      keysLine.hidden = true;
      document.getElementById('failed').hidden = false;
    });
  canvas.addEventListener('mousedown', () => canvas.focus());
})();
