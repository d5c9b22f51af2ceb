// SPDX-License-Identifier: MIT
// The reading view for narrow screens: an article's page as text at the
// browser's own font size, in the screen's place, built from the blocks of
// the page's text (mirror.js). Paging still goes through the reader: a tap
// on the right half or a swipe to the left pages forward, the left half or
// a swipe to the right back, and the key bar and the keys work as ever. It
// is chosen for a narrow screen unless the reader has switched it off.

// Whether the view is on: the reader's own choice when made, else on for
// a screen narrower than the console shown at a legible size.
export function readingViewOn(choice, width) {
  if (choice === 'on') return true;
  if (choice === 'off') return false;
  return width < 600;
}

// The key a swipe from (x0, y0) to (x1, y1) sends: a mostly sideways move
// of 60 px or more pages; null for anything else (a scroll, a tap).
export function swipeKey(x0, y0, x1, y1) {
  const dx = x1 - x0;
  const dy = y1 - y0;
  if (Math.abs(dx) < 60 || Math.abs(dx) < 2 * Math.abs(dy)) return null;
  return dx < 0 ? 'D' : 'U';
}

// A paragraph's text as nodes: a word with a hyphen, a dash, a slash or a
// bracket in it is kept on one line, which a browser would otherwise break
// after such a sign.
function paragraphParts(text) {
  const parts = [];
  let plain = '';
  for (const piece of text.split(/(\s+)/u)) {
    if (/\S/u.test(piece) && /[^\p{L}\p{N}'\u2019.,;:!?"()]/u.test(piece)) {
      if (plain) parts.push(plain);
      plain = '';
      const word = document.createElement('span');
      word.className = 'word';
      word.textContent = piece;
      parts.push(word);
    } else {
      plain += piece;
    }
  }
  if (plain) parts.push(plain);
  return parts;
}

const choiceKey = 'wirequill-reading-view';

function storedChoice() {
  try {
    return localStorage.getItem(choiceKey);
  } catch {
    return null;  // no storage here: the default holds
  }
}

// The page's side: element is the view, button its switch; sendSequence
// hands a key to the reader.
export function setUpReadingView({ element, button, sendSequence }) {
  const body = document.body;
  let on = readingViewOn(storedChoice(), document.documentElement.clientWidth);
  const apply = () => {
    body.classList.toggle('reading-view', on);
    button.setAttribute('aria-pressed', String(on));
  };
  apply();
  button.addEventListener('click', () => {
    on = !on;
    try {
      localStorage.setItem(choiceKey, on ? 'on' : 'off');
    } catch {
      // Kept for this visit only.
    }
    apply();
    window.wirequillFit();
  });

  let start = null;
  element.addEventListener('touchstart', (e) => {
    const t = e.touches[0];
    // A swipe that starts in a table it can scroll sideways scrolls it.
    const table = e.target.closest('pre');
    start = e.touches.length === 1 && !(table && table.scrollWidth > table.clientWidth)
      ? { x: t.clientX, y: t.clientY } : null;
  }, { passive: true });
  element.addEventListener('touchend', (e) => {
    if (!start) return;
    const t = e.changedTouches[0];
    const key = swipeKey(start.x, start.y, t.clientX, t.clientY);
    start = null;
    if (key) sendSequence(key);
  });
  element.addEventListener('click', (e) => {
    if (window.getSelection()?.toString()) return;
    const box = element.getBoundingClientRect();
    sendSequence(e.clientX >= box.left + box.width / 2 ? 'D' : 'U');
  });

  let shown = null;  // the page the view holds, as route and page
  return {
    // Each frame: on an article's page with nothing over it the view shows
    // the page's blocks (pageBlocks() gives them), made again only for
    // another page; elsewhere the screen shows.
    show(place, pageBlocks) {
      const onPage = !!place && place.kind === 'article' && place.overlay === 'none';
      body.classList.toggle('on-page', onPage);
      if (!onPage) return;
      const which = `${place.route} ${place.page}`;
      if (which === shown) return;
      shown = which;
      const parts = pageBlocks().map((b) => {
        const node = document.createElement(b.kind);
        if (b.kind === 'p') {
          node.append(...paragraphParts(b.text));
        } else {
          node.textContent = b.lines.join('\n');
          node.tabIndex = 0;  // scrolled sideways by keys too
        }
        return node;
      });
      const footer = document.createElement('footer');
      footer.textContent = `Page ${place.page + 1} of ${place.pageCount}`;
      element.replaceChildren(...parts, footer);
      element.scrollTop = 0;
    },
  };
}
