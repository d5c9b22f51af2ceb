#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The install from source on a plain machine and the Debian package, each
# from clean copies of the source tree in a scratch folder: a configure with
# the test libraries switched off, built as scripts/run-reader builds and
# installed into a scratch prefix, its installed tree checked; then the
# package built twice, from two copies at different paths, which must be the
# same bytes. Argument: the source tree.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

# A copy of the files git keeps (and new ones it does not ignore), without
# any build folder of the source tree.
copy_tree() {
  mkdir -p "$2"
  git -C "$1" ls-files -z --cached --others --exclude-standard >"$scratch/files" ||
    fail "$1 is not a git checkout"
  local path
  while IFS= read -r -d '' path; do
    [ -e "$1/$path" ] && printf '%s\0' "$path"
  done <"$scratch/files" | tar -C "$1" --null -T - -cf - | tar -C "$2" -xf -
}

# A plain machine: none of the test libraries. The configure says so, and
# the default target builds everything the default install holds.
copy_tree "$source_dir" "$scratch/a/wirequill"
plain="$scratch/plain-build"
root="$scratch/prefix"
# A documents folder of its own: every path the installed files name must
# follow the prefix and CMAKE_INSTALL_DOCDIR.
docdir=share/doc/wirequill-reader
cmake -S "$scratch/a/wirequill" -B "$plain" -G Ninja -DCMAKE_INSTALL_PREFIX="$root" \
  -DCMAKE_INSTALL_DOCDIR="$docdir" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; fail "plain configure failed"; }
grep -q '^-- Tests off: not found: GoogleTest' "$scratch/configure.log" || fail "no word on the tests"
grep -q '^-- Benchmarks off: not found: Google Benchmark' "$scratch/configure.log" ||
  fail "no word on the benchmarks"
cmake --build "$plain" >"$scratch/build.log" 2>&1 || { tail -20 "$scratch/build.log" >&2; fail "plain build failed"; }
cmake --install "$plain" >/dev/null || fail "install failed"

# The installed tree: exactly the reader and the door, their pages, the
# door's examples and the documents; the
# Debian-only files (the changelog and lintian's override) go only into the
# package.
(cd "$root" && find . -type f | sort) >"$scratch/installed"
cat >"$scratch/expected-any" <<'LIST'
./bin/wirequill
./bin/wirequill-door
./DOC/NEWS
./DOC/README.md.gz
./DOC/contents.txt.gz
./DOC/copyright
./DOC/examples/inetd.conf
./DOC/examples/sshd_config
./DOC/examples/wirequill-door.nft
./DOC/examples/wirequill-door.socket
./DOC/examples/wirequill-door@.service
./share/man/man1/wirequill-door.1.gz
./share/man/man1/wirequill.1.gz
LIST
sed "s|/DOC/|/$docdir/|" "$scratch/expected-any" >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/installed" || fail "installed files differ"

# The installed binary runs: brief mode with no keys shows PageOne and ends 0.
out="$scratch/out"
"$root/bin/wirequill" /0 </dev/null >"$out" || fail "wirequill /0 exited $?"
grep -q 'Writer' "$out" || fail "PageOne not on stdout"

# The manual page renders with no warnings and has a NAME line lexgrog reads.
page="$root/share/man/man1/wirequill.1.gz"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warnings: $warnings"
lexgrog "$page" >/dev/null || fail "lexgrog cannot read NAME"
zcat "$page" | grep -q 'CR CR LF' || fail "page lacks the file format"
zcat "$page" | grep -q "$root/$docdir" || fail "page does not name the documents"

# Every path an installed page or example names is this install's: the door
# and the documents where they are, never the package's /usr paths.
docs="$root/$docdir"
door_page="$root/share/man/man1/wirequill-door.1.gz"
zcat "$door_page" | grep -q "$docs/examples" || fail "the door's page does not name its examples"
zcat "$door_page" | grep -q "$root/bin/wirequill-door" || fail "the door's page names another door"
for example in inetd.conf sshd_config wirequill-door@.service; do
  grep -q "$root/bin/wirequill-door" "$docs/examples/$example" ||
    fail "examples/$example does not run the installed door"
done
if { zcat "$page" "$door_page"; cat "$docs"/examples/*; } | grep -nE '/usr/(bin|share/doc)/wirequill'; then
  fail "an installed page or example names a path of another install"
fi

# The documents are a reader's: each compressed exactly when over 4 KB (the
# copyright file aside), the guide naming the table of contents beside it
# and no path of a source tree, the table of contents holding every byline
# the articles' first pages carry.
for f in "$docs"/*; do
  case "$f" in
    */copyright) ;;
    */examples) ;;
    *.gz) [ "$(zcat "$f" | wc -c)" -gt 4096 ] || fail "$f is compressed but small" ;;
    *) [ "$(wc -c <"$f")" -le 4096 ] || fail "$f is over 4 KB and not compressed" ;;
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
bylines=0
for first_page in "$source_dir"/content/*/*/page-01.txt; do
  by=$(grep -m1 -E '^ *by ' "$first_page" | sed -e 's/^ *//' -e 's/ *$//') || continue
  bylines=$((bylines + 1))
  printf '%s\n' "$contents" | grep -qF -- "$by" || fail "contents lacks the byline '$by'"
done
[ "$bylines" -gt 10 ] || fail "only $bylines bylines found in the content"

# The door's page renders too, and the package recommends sz's package.
w=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/wirequill-door.1.gz" 2>&1 >/dev/null)
[ -z "$w" ] || fail "wirequill-door.1 warnings: $w"
lexgrog "$root/share/man/man1/wirequill-door.1.gz" >/dev/null || fail "lexgrog cannot read the door's NAME"
# (Its input stays open a moment: the end of input is a hang-up, at once,
# which ends the door with status 3.)
status=0
sleep 1 | "$root/bin/wirequill-door" /0 --stdio > "$out" || status=$?
[ "$status" -eq 3 ] || fail "wirequill-door exited $status, not 3 for a hang-up"
grep -q 'Writer' "$out" || fail "the door's PageOne not on stdout"

# The systemd example units are valid, run against the installed door.
if command -v systemd-analyze >/dev/null; then
  mkdir "$scratch/units"
  cp "$docs/examples/wirequill-door.socket" "$docs/examples/wirequill-door@.service" "$scratch/units/"
  said=$(cd "$scratch/units" && systemd-analyze verify --man=no ./wirequill-door.socket \
    ./wirequill-door@.service 2>&1) || fail "the systemd example units do not verify: $said"
  [ -z "$said" ] || fail "systemd-analyze on the example units: $said"
fi

# The guide's sysop section followed step by step for inetd, as root (CI
# is), with the installed door: its user made as the guide says, its line
# given to an inetd of the test's own on a loopback port, a telnet caller
# who sees the title screen, and the user removed again. The user's name
# and the port are the test's, so nothing of a real install is touched.
if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/inetd ] && command -v telnet >/dev/null; then
  steps=$(printf '%s\n' "$guide" | sed -n '/^\*\*Telnet through inetd/,/^\*\*Telnet through a systemd/p')
  for step in 'sudo apt install openbsd-inetd' 'sudo adduser --system --group --no-create-home' \
      "$docs/examples/inetd.conf >> /etc/inetd.conf" 'sudo systemctl reload openbsd-inetd' \
      '127.0.0.1:2323' 'telnet localhost' 'sudo deluser --system'; do
    printf '%s\n' "$steps" | grep -qF -- "$step" || fail "the guide's inetd steps lack: $step"
  done
  guest="wqguide$$"
  adduser_line=$(printf '%s\n' "$steps" | sed -n '/adduser/{N;s/\\\n *//;p}' | sed 's/^ *sudo //')
  eval "${adduser_line% wirequill} $guest" >/dev/null 2>&1 || fail "the guide's adduser failed"
  trap 'deluser --system "$guest" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  chmod 0711 "$scratch"  # the installed door, run as that user, is under it
  port=$(( 20000 + $$ % 20000 ))
  grep -v '^#' "$docs/examples/inetd.conf" |
    sed -e "s/^2323/127.0.0.1:$port/" -e "s/\twirequill\t/\t$guest\t/" >"$scratch/inetd.conf"
  /usr/sbin/inetd -d "$scratch/inetd.conf" >"$scratch/inetd.log" 2>&1 &
  inetd=$!
  sleep 1
  (sleep 4; printf 'I') | timeout 20 telnet 127.0.0.1 "$port" >"$scratch/call" 2>&1 || true
  kill "$inetd" 2>/dev/null || true
  wait "$inetd" 2>/dev/null || true
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$scratch/call" | grep -q 'Tansey' ||
    { cat "$scratch/inetd.log" >&2; fail "a telnet caller through the guide's inetd line saw no title screen"; }
  # The door ends on the hang-up; give it a moment on a busy machine.
  for _ in $(seq 100); do pgrep -u "$guest" >/dev/null || break; sleep 0.1; done
  pgrep -u "$guest" >/dev/null && fail "a door of the guide's user outlived its caller"
  deluser --system "$guest" >/dev/null 2>&1 || fail "the guide's deluser failed"
  id "$guest" >/dev/null 2>&1 && fail "the guide's user is still there"
  trap 'rm -rf "$scratch"' EXIT
else
  echo "check_install: the guide's inetd steps not followed (needs root, openbsd-inetd and telnet)"
fi

# The authoring component stays apart.
authoring="$scratch/authoring"
cmake --install "$plain" --prefix "$authoring" --component authoring >/dev/null
for tool in wirequill-lint wirequill-view wirequill-snapshot; do
  [ -x "$authoring/bin/$tool" ] || fail "$tool not in the authoring component"
  [ -f "$authoring/share/man/man1/$tool.1.gz" ] || fail "$tool.1.gz missing"
  w=$(man --warnings -l "$authoring/share/man/man1/$tool.1.gz" 2>&1 >/dev/null)
  [ -z "$w" ] || fail "$tool.1 warnings: $w"
done

# The package, twice, from two clean copies at paths of different lengths;
# scripts/package fails on any lintian error or warning.
copy_tree "$source_dir" "$scratch/second-copy/of/wirequill"
# The two builds run under a group-writable and a private umask: the package
# is the same bytes, its folders 0755 and its files 0644 or 0755 either way.
umasks=(002 077)
for tree in "$scratch/a/wirequill" "$scratch/second-copy/of/wirequill"; do
  mask=${umasks[0]}
  umasks=("${umasks[@]:1}")
  (unset SOURCE_DATE_EPOCH; umask "$mask"
   "$tree/scripts/package" >"$scratch/deb-path" 2>"$scratch/package.log") ||
    { tail -30 "$scratch/package.log" >&2; fail "scripts/package failed in a copy under umask $mask"; }
  deb="$tree/$(cat "$scratch/deb-path")"
  sha256sum <"$deb" | cut -d' ' -f1 >>"$scratch/sums"
  echo "check_install: $(basename "$deb") from $tree: $(tail -n 1 "$scratch/sums")"
done
[ "$(sort -u "$scratch/sums" | wc -l)" -eq 1 ] || fail "the two packages differ"

# The same files as the install (directories aside) and the Debian ones.
{
  sed -e 's|^\./|./usr/|' -e 's|/DOC/|/share/doc/wirequill/|' "$scratch/expected-any"
  echo ./usr/share/doc/wirequill/changelog.Debian.gz
  echo ./usr/share/lintian/overrides/wirequill
} | sort >"$scratch/expected-package"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort >"$scratch/packaged"
diff -u "$scratch/expected-package" "$scratch/packaged" || fail "package contents differ"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "dependencies not computed"
dpkg-deb -f "$deb" Depends | grep -q libtinfo6 ||
  fail "libtinfo, which reads the terminfo entry, not among the dependencies"
dpkg-deb -f "$deb" Recommends | grep -q lrzsz || fail "lrzsz not recommended"
dpkg-deb -f "$deb" Suggests | grep -q 'openbsd-inetd | inet-superserver' || fail "no inetd suggested"
[ "$(dpkg-deb -f "$deb" Multi-Arch)" = foreign ] || fail "the package is not Multi-Arch: foreign"
if dpkg-deb --contents "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/' | grep .; then
  fail "the package holds modes other than 0755 and 0644"
fi
dpkg-deb -x "$deb" "$scratch/unpacked"
for program in wirequill wirequill-door; do
  binary="$scratch/unpacked/usr/bin/$program"
  if readelf -S "$binary" | grep -q '\.comment'; then fail "the packaged $program keeps .comment"; fi
  if grep -qF "$scratch" "$binary"; then fail "the packaged $program holds its build path"; fi
done
zcat "$scratch/unpacked/usr/share/man/man1/wirequill.1.gz" | grep -q '/usr/share/doc/wirequill' ||
  fail "the packaged page does not name the documents"
echo "installed tree and package check out"
