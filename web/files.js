// SPDX-License-Identifier: MIT
// Files: the reader writes into the page's own in-memory file system. A
// regular file it has written and closed goes to the browser as a download
// at the next frame, under the part of its name after the last "/" (where
// the file then is, should it have been renamed), and leaves the page's
// file system. The name checks and the readable form of a saved file are
// plain functions.

// Why a file of this name cannot be opened for writing, as a POSIX system
// looks names up folder by folder: 'EISDIR' for a name ending in "/",
// 'ENOENT' or 'ENOTDIR' for a folder on the way that does not exist or is
// not a folder (even one that a later ".." leaves again); null when the
// folders are there. kindOf(folder) is 'folder', 'file' or null.
export function openRefusal(path, cwd, kindOf) {
  if (path.endsWith('/')) return 'EISDIR';
  let folder = path.startsWith('/') ? '/' : cwd;
  for (const part of path.split('/').slice(0, -1)) {
    if (part === '' || part === '.') continue;
    folder = part === '..'
      ? folder.replace(/\/[^/]*$/, '') || '/'
      : `${folder.replace(/\/$/, '')}/${part}`;
    const kind = kindOf(folder);
    if (kind === null) return 'ENOENT';
    if (kind !== 'folder') return 'ENOTDIR';
  }
  return null;
}

// The name a saved file downloads under: its part after the last "/".
export function downloadName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

// A saved DOS file as text a browser shows as the terminal version does:
// the code-page-437 bytes as their glyphs (glyphs[byte] is the code point),
// CR CR LF and CR LF as one line break, and the lone CR the file has after
// 80 bytes with no line end as the line break the screen made there.
export function readableText(bytes, glyphs) {
  let text = '';
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === 13) {
      let j = i;
      while (bytes[j] === 13) ++j;
      if (bytes[j] === 10) i = j;
      text += '\n';
    } else if (b === 10) {
      text += '\n';
    } else if (b === 9) {
      text += '\t';
    } else {
      text += String.fromCodePoint(glyphs[b]);
    }
  }
  return text;
}

const errno = { ENOENT: 44, EISDIR: 31, ENOTDIR: 54 };

// Hooks the program's file system: names are checked as on a disk, and
// each file written and closed is handed to saved(name, bytes) at the next
// takeSaves(). Returns takeSaves.
export function watchFiles(FS, saved) {
  FS.chdir('/home/web_user');
  const kindOf = (folder) => {
    const found = FS.analyzePath(folder);
    if (!found.exists) return null;
    return FS.isDir(found.object.mode) ? 'folder' : 'file';
  };
  const open = FS.open;
  FS.open = (path, flags, mode) => {
    if (typeof path === 'string' && (flags & 3) !== 0) {
      const refusal = openRefusal(path, FS.cwd(), kindOf);
      if (refusal) throw new FS.ErrnoError(errno[refusal]);
    }
    return open(path, flags, mode);
  };
  const written = [];
  const close = FS.close;
  FS.close = (stream) => {
    const node = stream.node;
    const wrote = (stream.flags & 3) !== 0 && node && FS.isFile(node.mode);
    close(stream);
    if (wrote && !written.includes(node)) written.push(node);
  };
  return () => {
    for (const node of written.splice(0)) {
      const path = FS.getPath(node);
      let found = null;
      try {
        found = FS.lookupPath(path).node;
      } catch {
        // Removed again: nothing to download.
      }
      if (found !== node) continue;
      const bytes = FS.readFile(path);
      FS.unlink(path);
      saved(downloadName(path), bytes);
    }
  };
}

// Hands bytes to the browser as a download named name.
export function download(name, bytes, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}
