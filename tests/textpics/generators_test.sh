#!/usr/bin/env bash
# The committed picture tables, console font and icons are what their generators make: runs every
# generator into a scratch folder and compares byte for byte, so a hand edit of a table or
# a changed generator that was not rerun shows here (as the soundtrack's test does for the
# module). Needs Debian's python3 with PIL, numpy, scipy, skimage, and the fonts (DejaVu,
# URW base35, xfonts-base).
set -euo pipefail
top=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
py=/usr/bin/python3
for tool in make_rotopic make_creds make_ansipics; do
  "$py" "$top/tools/pictures/$tool.py" --root "$out"
done
"$py" "$top/tools/font/make_font.py" --root "$out"
"$py" "$top/tools/icons/make_icons.py" --out "$out/icons" --header "$out/window_screen_icon.h"
status=0
for f in "$out"/textpics/*.cpp; do
  cmp "$f" "$top/textpics/$(basename "$f")" || { echo "textpics/$(basename "$f") differs from what its generator makes" >&2; status=1; }
done
cmp "$out/platform/clean_font.h" "$top/platform/clean_font.h" ||
  { echo "platform/clean_font.h differs from what tools/font/make_font.py makes" >&2; status=1; }
cmp "$out/window_screen_icon.h" "$top/platform/window_screen_icon.h" ||
  { echo "platform/window_screen_icon.h differs from what tools/icons/make_icons.py makes" >&2; status=1; }
diff -r "$out/icons" "$top/packaging/icons" || { echo "packaging/icons differs from what tools/icons/make_icons.py makes" >&2; status=1; }
exit $status
