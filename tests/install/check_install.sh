#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR and checks the installed tree,
# then builds the .deb from the same build and checks its contents and
# lintian's verdict. Argument: the build directory.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

# The installed tree: exactly the reader, its page and its documents.
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
(cd "$scratch/root" && find . -type f | sort) > "$scratch/installed"
cat > "$scratch/expected" <<'LIST'
./usr/bin/wirequill
./usr/bin/wirequill-door
./usr/share/doc/wirequill/CONTENTS.md
./usr/share/doc/wirequill/README.md
./usr/share/doc/wirequill/changelog.Debian.gz
./usr/share/doc/wirequill/copyright
./usr/share/doc/wirequill/examples/inetd.conf
./usr/share/doc/wirequill/examples/sshd_config
./usr/share/doc/wirequill/examples/wirequill-door.socket
./usr/share/doc/wirequill/examples/wirequill-door@.service
./usr/share/lintian/overrides/wirequill
./usr/share/man/man1/wirequill-door.1.gz
./usr/share/man/man1/wirequill.1.gz
LIST
diff -u "$scratch/expected" "$scratch/installed" || fail "installed files differ"

# The installed binary runs: brief mode with no keys shows PageOne and ends 0.
out="$scratch/out"
"$scratch/root/usr/bin/wirequill" /0 < /dev/null > "$out" || fail "wirequill /0 exited $?"
grep -q 'Writer' "$out" || fail "PageOne not on stdout"

# The manual page renders with no warnings and has a NAME line lexgrog reads.
warnings=$(MANWIDTH=80 man --warnings -l "$scratch/root/usr/share/man/man1/wirequill.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warnings: $warnings"
lexgrog "$scratch/root/usr/share/man/man1/wirequill.1.gz" >/dev/null || fail "lexgrog cannot read NAME"
zcat "$scratch/root/usr/share/man/man1/wirequill.1.gz" | grep -q 'CR CR LF' || fail "page lacks the file format"

# The door's page renders too, and the package recommends sz's package.
w=$(MANWIDTH=80 man --warnings -l "$scratch/root/usr/share/man/man1/wirequill-door.1.gz" 2>&1 >/dev/null)
[ -z "$w" ] || fail "wirequill-door.1 warnings: $w"
lexgrog "$scratch/root/usr/share/man/man1/wirequill-door.1.gz" >/dev/null || fail "lexgrog cannot read the door's NAME"
# (Its input stays open a moment: the end of input is a hang-up, at once.)
sleep 1 | "$scratch/root/usr/bin/wirequill-door" /0 --stdio > "$out" || fail "wirequill-door exited $?"
grep -q 'Writer' "$out" || fail "the door's PageOne not on stdout"

# The systemd example units are valid, run against the installed door.
if command -v systemd-analyze >/dev/null; then
  mkdir "$scratch/units"
  examples="$scratch/root/usr/share/doc/wirequill/examples"
  cp "$examples/wirequill-door.socket" "$scratch/units/"
  sed "s|/usr/bin/wirequill-door|$scratch/root/usr/bin/wirequill-door|" \
    "$examples/wirequill-door@.service" > "$scratch/units/wirequill-door@.service"
  said=$(cd "$scratch/units" && systemd-analyze verify --man=no ./wirequill-door.socket \
    ./wirequill-door@.service 2>&1) || fail "the systemd example units do not verify: $said"
  [ -z "$said" ] || fail "systemd-analyze on the example units: $said"
fi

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
diff -u "$scratch/expected" "$scratch/packaged" || fail "package contents differ"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "dependencies not computed"
dpkg-deb -f "$deb" Depends | grep -q libtinfo6 || fail "libtinfo, which reads the terminfo entry, not among the dependencies"
dpkg-deb -f "$deb" Recommends | grep -q lrzsz || fail "lrzsz not recommended"
tags=$(lintian --fail-on none "$deb" 2>/dev/null | grep -E '^[EW]:' || true)
[ -z "$tags" ] || fail "lintian: $tags"
echo "installed tree and package check out"
