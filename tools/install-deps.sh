#!/usr/bin/env bash
# Installs Debian packages (as root, or via sudo), only those not installed yet:
#   install-deps.sh           building and playing: tools/debian-packages.txt
#   install-deps.sh --tests   and what the tests add: tools/debian-packages-tests.txt, npm
#   install-deps.sh --extra   and the tools' around the build: tools/debian-packages-extra.txt
#                             (picture tools, measuring), with the tests' too
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/debian-packages.txt")
tests=false
case "${1:-}" in
  "") ;;
  --tests)
    tests=true
    lists+=("$here/debian-packages-tests.txt")
    ;;
  --extra)
    tests=true
    lists+=("$here/debian-packages-tests.txt" "$here/debian-packages-extra.txt")
    ;;
  *)
    echo "usage: $0 [--tests|--extra]" >&2
    exit 2
    ;;
esac
mapfile -t pkgs < <(cat "${lists[@]}" | grep -v '^\s*#' | grep -v '^\s*$')
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm for the web page's browser test: Debian's, unless a node with its own npm is there.
if $tests && ! command -v npm >/dev/null; then missing+=(npm); fi
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
