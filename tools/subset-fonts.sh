#!/bin/sh
# Regenerates resources/fonts/ from the published Pretendard package: the four
# weights the program embeds, cut down to the Latin, punctuation and arrow code
# points it can show (1004 glyphs each), every layout feature and name record
# kept, plus the font licence.
#
# Needs npm (only to fetch the package) and Debian's python3-fonttools.
# Run from anywhere: tools/subset-fonts.sh
set -eu

VERSION=1.3.9
WEIGHTS="Regular Medium SemiBold Bold"
UNICODES="U+0020-007E,U+00A0-0148,U+014A-01C3,U+01C5-024F,U+2000-200D,U+2010-2027,U+202F-2060,U+20A9,U+2190-2193,U+2713"

here=$(cd "$(dirname "$0")" && pwd)
out="$here/../resources/fonts"

# fontTools comes from the distribution's python, which a python version
# manager earlier in PATH would hide.
PYTHON=${PYTHON:-}
if [ -z "$PYTHON" ]; then
    for candidate in /usr/bin/python3 python3; do
        if "$candidate" -c 'import fontTools.subset' 2>/dev/null; then
            PYTHON=$candidate
            break
        fi
    done
fi
if [ -z "$PYTHON" ]; then
    echo "subset-fonts: python3 with fontTools is needed (apt-get install python3-fonttools)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "pretendard@$VERSION" >/dev/null)
tar -xzf "$work/pretendard-$VERSION.tgz" -C "$work" package/dist/LICENSE.txt package/dist/public/static

mkdir -p "$out"
for weight in $WEIGHTS; do
    "$PYTHON" -m fontTools.subset "$work/package/dist/public/static/Pretendard-$weight.otf" \
        --unicodes="$UNICODES" \
        --layout-features='*' \
        --name-IDs='*' \
        --output-file="$out/Pretendard-$weight.otf"
done
cp "$work/package/dist/LICENSE.txt" "$out/OFL.txt"

"$PYTHON" - "$out" $WEIGHTS <<'PY'
import sys
from fontTools.ttLib import TTFont
folder, weights = sys.argv[1], sys.argv[2:]
for weight in weights:
    font = TTFont(f"{folder}/Pretendard-{weight}.otf")
    print(f"Pretendard-{weight}.otf: {len(font.getGlyphOrder())} glyphs, "
          f"weight class {font['OS/2'].usWeightClass}")
PY
