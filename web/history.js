// SPDX-License-Identifier: MIT
// The browser's history follows the reader's levels: each level it enters
// (a section, the recipes menu inside Fillers, an article, a single screen,
// help, the save dialog, the notice) is an entry, so Back is Esc and leaves
// the page only from PageOne; a level left another way takes its entry with
// it. The entry holds the place, so a reload brings the reader back to it
// by replaying keys through the reader from its start.

// How many levels below PageOne a place is.
export function placeDepth(place) {
  if (!place) return 0;
  return place.route.length + (place.overlay !== 'none' ? 1 : 0);
}

// The entry for the level at depth of a place: the part of its route that
// reaches that level, and its page when the level is the article's.
export function entryFor(place, depth) {
  const route = place ? place.route : '';
  const within = Math.min(depth, route.length);
  const onPage = place && place.kind === 'article' && depth >= route.length;
  return {
    wirequill: 1,
    depth,
    route: route.slice(0, within),
    page: onPage ? place.page : 0,
    started: !!place && place.kind !== 'title' && place.kind !== 'closing',
  };
}

// The keys that bring a reader started afresh to an entry's place: one for
// each title screen (none under "#/0"), the route's letters, then D for
// each page after the first. null for an entry that keeps no place.
export function replayKeys(entry, brief) {
  if (!entry || entry.wirequill !== 1 || !entry.started) return null;
  const keys = brief ? [] : [' ', ' '];
  for (const letter of entry.route) keys.push(letter);
  for (let i = 0; i < entry.page; ++i) keys.push('D');
  return keys;
}

// Keeps the history in step with the reader. win is the window; esc()
// hands the reader one Esc at its next wait; clearKeys() drops those not
// yet taken.
export function makeHistory(win, { esc, clearKeys }) {
  const history = win.history;
  let place = null;
  let readerDepth = 0;
  let historyDepth = history.state?.wirequill === 1 ? history.state.depth : 0;
  let moving = false;  // a history.go of ours not yet arrived
  let backTo = null;  // the depth Back asked for, while the reader goes there
  let following = false;  // off while the reader replays its way back

  function sync() {
    if (!following || moving) return;
    if (backTo !== null) {
      if (readerDepth > backTo) return;
      backTo = null;
      clearKeys();
    }
    if (readerDepth > historyDepth) {
      for (let d = historyDepth + 1; d <= readerDepth; ++d) history.pushState(entryFor(place, d), '');
      historyDepth = readerDepth;
    } else if (readerDepth < historyDepth) {
      moving = true;
      history.go(readerDepth - historyDepth);
      return;
    }
    history.replaceState(entryFor(place, historyDepth), '');
  }

  win.addEventListener('popstate', (e) => {
    const depth = e.state?.wirequill === 1 ? e.state.depth : 0;
    historyDepth = depth;
    if (moving) {
      moving = false;
    } else if (following && depth < readerDepth) {
      // Back: one Esc a level, each at the reader's next wait.
      backTo = depth;
      for (let d = depth; d < readerDepth; ++d) esc();
      return;
    }
    sync();  // Forward, or our own move arrived: back in step
  });

  return {
    // The place of each frame.
    placed(where) {
      place = where;
      readerDepth = placeDepth(where);
      sync();
    },
    // The reader has taken every key and waits: it is where it will stay.
    settled() {
      following = true;
      sync();
    },
    // A fresh start (the title screens): no level entered yet.
    restart() {
      following = false;
      backTo = null;
      place = null;
      readerDepth = 0;
    },
    // The entry the page was loaded at (a reload keeps it).
    loadedEntry() {
      return history.state;
    },
  };
}
