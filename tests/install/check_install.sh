#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR and checks the installed tree,
# then builds the .deb from the same build and checks its contents and
# lintian's verdict. Argument: the build directory.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

# The installed tree: exactly the reader, its page and its documents; the
# Debian-only files (the changelog and lintian's override) go only into the
# package.
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
(cd "$scratch/root" && find . -type f | sort) > "$scratch/installed"
cat > "$scratch/expected" <<'LIST'
./usr/bin/wirequill
./usr/share/doc/wirequill/README.md.gz
./usr/share/doc/wirequill/contents.txt.gz
./usr/share/doc/wirequill/copyright
./usr/share/man/man1/wirequill.1.gz
LIST
diff -u "$scratch/expected" "$scratch/installed" || fail "installed files differ"
cat "$scratch/expected" - <<'LIST' | sort > "$scratch/expected-package"
./usr/share/doc/wirequill/changelog.Debian.gz
./usr/share/lintian/overrides/wirequill
LIST

# The installed binary runs: brief mode with no keys shows PageOne and ends 0.
out="$scratch/out"
"$scratch/root/usr/bin/wirequill" /0 < /dev/null > "$out" || fail "wirequill /0 exited $?"
grep -q 'Writer' "$out" || fail "PageOne not on stdout"

# The manual page renders with no warnings and has a NAME line lexgrog reads.
warnings=$(MANWIDTH=80 man --warnings -l "$scratch/root/usr/share/man/man1/wirequill.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warnings: $warnings"
lexgrog "$scratch/root/usr/share/man/man1/wirequill.1.gz" >/dev/null || fail "lexgrog cannot read NAME"
zcat "$scratch/root/usr/share/man/man1/wirequill.1.gz" | grep -q 'CR CR LF' || fail "page lacks the file format"

# The documents are a reader's: each compressed exactly when over 4 KB (the
# copyright file aside), the guide naming the table of contents beside it
# and no path of a source tree, the table of contents holding every byline
# the articles' first pages carry.
docs="$scratch/root/usr/share/doc/wirequill"
for f in "$docs"/*; do
  case "$f" in
    */copyright | */changelog.Debian.gz) ;;  # never / always compressed
    *.gz) [ "$(zcat "$f" | wc -c)" -gt 4096 ] || fail "$f is compressed but small" ;;
    *) [ "$(wc -c < "$f")" -le 4096 ] || fail "$f is over 4 KB and not compressed" ;;
  esac
done
show() { if [ -f "$docs/$1.gz" ]; then zcat "$docs/$1.gz"; else cat "$docs/$1"; fi; }
guide=$(show README.md)
named=$(printf '%s\n' "$guide" | grep -o 'contents\.txt[.a-z]*' | sort -u)
[ -n "$named" ] || fail "the guide does not name the table of contents"
for f in $named; do [ -f "$docs/$f" ] || fail "the guide names $f, which is not installed"; done
if printf '%s\n' "$guide" | grep -nE 'build/|docs/|content/|ARCHITECTURE|\.png'; then
  fail "the guide names files of a source tree"
fi
contents=$(show contents.txt)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
bylines=0
for page in "$source_dir"/content/*/*/page-01.txt; do
  by=$(grep -m1 -E '^ *by ' "$page" | sed -e 's/^ *//' -e 's/ *$//') || continue
  bylines=$((bylines + 1))
  printf '%s\n' "$contents" | grep -qF -- "$by" || fail "contents lacks the byline '$by'"
done
[ "$bylines" -gt 10 ] || fail "only $bylines bylines found in the content"

# The authoring component stays apart.
DESTDIR="$scratch/authoring" cmake --install "$build" --prefix /usr --component authoring >/dev/null
for tool in wirequill-lint wirequill-view wirequill-snapshot; do
  [ -x "$scratch/authoring/usr/bin/$tool" ] || fail "$tool not in the authoring component"
  [ -f "$scratch/authoring/usr/share/man/man1/$tool.1.gz" ] || fail "$tool.1.gz missing"
  w=$(man --warnings -l "$scratch/authoring/usr/share/man/man1/$tool.1.gz" 2>&1 >/dev/null)
  [ -z "$w" ] || fail "$tool.1 warnings: $w"
done

# The package: the same files (directories aside), and lintian clean of
# errors and warnings.
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/wirequill_*.deb)
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort > "$scratch/packaged"
diff -u "$scratch/expected-package" "$scratch/packaged" || fail "package contents differ"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "dependencies not computed"
dpkg-deb -f "$deb" Depends | grep -q libtinfo6 || fail "libtinfo, which reads the terminfo entry, not among the dependencies"
tags=$(lintian --fail-on none "$deb" 2>/dev/null | grep -E '^[EW]:' || true)
[ -z "$tags" ] || fail "lintian: $tags"
echo "installed tree and package check out"
