#!/usr/bin/env bash
# Runs the Debian package's install test on this machine without changing it: the part
# that installs the package with apt-get, runs it as an ordinary user and purges it
# (which the ordinary test run leaves to CI). It runs in a mount namespace of its own,
# chrooted into an overlay of / whose changes go to a tmpfs and vanish with it, so the
# machine's packages and anyone else's work on it are never touched. Needs root.
#
# Usage: tools/package-try.sh [BUILD_DIR]     (default: build/, built already)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
test_program=$build/tests/install/package_install_test
[ -x "$test_program" ] || { echo "package-try: build first ($test_program is missing)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "package-try: needs root (mounts and chroot)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rmdir "$scratch" 2>/dev/null || true' EXIT
unshare -m --propagation private bash -euo pipefail -c '
  scratch=$1 top=$2 build=$3 test_program=$4
  mount -t tmpfs tmpfs "$scratch"
  mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
    "$scratch/root"
  for d in proc sys dev dev/pts; do mount --bind "/$d" "$scratch/root/$d"; done
  mount -t tmpfs tmpfs "$scratch/root/tmp"
  for d in "$top" "$build"; do
    mkdir -p "$scratch/root$d"
    mount --bind "$d" "$scratch/root$d"
  done
  chroot "$scratch/root" env CI=true "$test_program"
' package-try "$scratch" "$top" "$build" "$test_program"
