#!/usr/bin/env bash
# The Debian packages, as CI checks them: built from a copy of the tree,
# checked by lintian, installed on this machine with apt-get, used as
# installed (tests/packaging/installed_test.py), purged, and the machine's
# files compared with what they were before. It changes the system (root):
# CI runs it last.
#
#   packaging/ci.sh [OUTPUT_DIR]     (default build/deb)
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$tree/build/deb}" && cd "${1:-$tree/build/deb}" && pwd)
packages=(libcorvex1 libcorvex-dev corvex-tools libcorvex-ifd python3-corvex)

step() { printf '\n=== %s (%s)\n' "$1" "$(date -u +%T)"; }

# Where packages put files: the system's directories (the FHS places dpkg
# manages, and the entries of / itself). Left out: what changes by itself
# (logs, caches, apt's lists, dpkg's journal and triggers), and the tree
# and the output.
files() {
  local roots=() dir
  for dir in /etc /usr /var /opt /srv /boot; do
    [ ! -d "$dir" ] || roots+=("$dir")
  done
  {
    find / -mindepth 1 -maxdepth 1
    find "${roots[@]}" -xdev \( -path /var/tmp -o -path /var/log \
      -o -path /var/cache -o -path /var/lib/apt \
      -o -path /var/lib/dpkg/updates -o -path /var/lib/dpkg/triggers \
      -o -path "$tree" -o -path "$out" \) -prune -o -print
  } | LC_ALL=C sort
}

step "build"
start=$SECONDS
rm -rf "$out/src" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/src"
# A copy, so that the build's outputs (which dpkg-buildpackage puts beside
# the tree and in it) stay out of the tree.
tar -C "$tree" --exclude=./.git --exclude='./build*' --exclude='./obj-*' \
  --exclude=./.cache -cf - . | tar -C "$out/src" -xf -
(cd "$out/src" &&
  DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)" \
  DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b) > "$out/build.log" 2>&1 ||
  { tail -50 "$out/build.log"; exit 1; }
echo "built in $((SECONDS - start)) s (log: $out/build.log)"
debs=()
for p in "${packages[@]}"; do
  debs+=("$(ls "$out/${p}_"*.deb)")
done
for deb in "${debs[@]}"; do
  printf '%-34s %8s bytes, installed %5s KiB\n' "$(basename "$deb")" \
    "$(stat -c %s "$deb")" "$(dpkg-deb -f "$deb" Installed-Size)"
done

step "lintian"
# Errors and warnings fail (a warning that is wrong gets an override with
# its reason, debian/PACKAGE.lintian-overrides). Infos are shown only:
# hardening-no-fortify-functions and spelling-error-in-binary come and go
# with the compiler's code (a message stored in pieces side by side reads
# as "lengH" or "ontainer"), which overrides could not follow. Lintian
# warns when it runs as root, as CI does.
lint=0
lintian --fail-on error,warning --display-info --show-overrides \
  "$out"/*.changes > "$out/lintian.txt" 2>&1 || lint=$?
grep -v '^running with root privileges is not recommended!$' \
  "$out/lintian.txt" || true
[ "$lint" -eq 0 ] || { echo "lintian: errors or warnings (status $lint)"; exit 1; }

step "install"
export DEBIAN_FRONTEND=noninteractive
# Nothing the packages ship may be on the machine already: apt-get would
# ask about it (a conffile) or overwrite it, and the purge would take it.
clash=$(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed -n 's|^\./\(.*[^/]\)$|/\1|p' | while read -r file; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || echo "$file"
  done)
if [ -n "$clash" ]; then
  echo "files of the packages are on this machine already; nothing installed:"
  echo "$clash"
  exit 1
fi
installed_names() {
  dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' |
    awk '$1 !~ /^[up]n/ { print $2 }' | LC_ALL=C sort
}
# Every package the install added, ours and what apt brought with them.
purge_added() {
  local added
  added=$(LC_ALL=C comm -13 "$out/packages.before" <(installed_names))
  echo "purging:" $added
  # shellcheck disable=SC2086 # one word per package
  [ -z "$added" ] || apt-get purge -y $added
}
files > "$out/files.before"
installed_names > "$out/packages.before"
# From here on, however the script ends, what it installed goes again.
trap 'echo "stopped early: purging what was installed"; purge_added' EXIT
apt-get install -y --no-install-recommends "${debs[@]}"
echo "installed:" $(LC_ALL=C comm -13 "$out/packages.before" <(installed_names))

step "use what was installed"
status=0
(cd / && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  /usr/bin/python3 "$tree/tests/packaging/installed_test.py") || status=$?
# 77: the fixture skipped (no pcscd, pyscard or namespaces), which here is
# a failure as well.

step "purge"
trap - EXIT
purge_added
files > "$out/files.after"
left=$(LC_ALL=C comm -13 "$out/files.before" "$out/files.after")
gone=$(LC_ALL=C comm -23 "$out/files.before" "$out/files.after")
if [ -n "$left" ] || [ -n "$gone" ]; then
  echo "the purge left the machine changed:"
  [ -z "$left" ] || printf 'left behind: %s\n' $left
  [ -z "$gone" ] || printf 'gone: %s\n' $gone
  exit 1
fi
echo "no file left behind, none gone: $(wc -l < "$out/files.after") paths as before"
if [ "$status" -ne 0 ]; then
  echo "the installed packages failed their checks (status $status)"
  exit 1
fi
