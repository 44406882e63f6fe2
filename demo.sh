#!/usr/bin/env bash
# Builds slzpack and walks through all four modes on a sample archive and
# container that the project generates itself. Everything lands in demo/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

echo "== building (Release) into build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j --target slzpack slz make_sample >/dev/null
tool=$PWD/build/slzpack

rm -rf demo
mkdir demo
cd demo
../build/make_sample . >/dev/null

show() {
  echo
  echo "\$ slzpack $*"
  "$tool" "$@"
}

echo
echo "== 1. unpack the sample archive DATA.BIN / DATA.TBL"
show unpack DATA.BIN DATA.TBL

echo
echo "== 2. edit one extracted file: put the edited copy into DATA_FILES/"
tim2=$(find DATA/TIM2 -type f | sort | head -n 1)
mkdir -p DATA_FILES
cp "$tim2" "DATA_FILES/$(basename "$tim2")"
printf 'edited in the demo' >>"DATA_FILES/$(basename "$tim2")"
echo "edited copy of $tim2: DATA_FILES/$(basename "$tim2")"

echo
echo "== 3. pack: new_DATA.BIN / new_DATA.TBL take the edited file"
show pack DATA.BIN DATA.TBL

echo
echo "== 4. unmglk the sample container sample.mglk"
show unmglk sample.mglk

echo
echo "== 5. edit one resource in sample/ and rebuild the container in place"
first=$(find sample -type f -name 'sample_00.*' | head -n 1)
printf 'edited in the demo' >>"$first"
echo "appended to $first"
before=$(wc -c <sample.mglk)
show mglk sample.mglk
echo
echo "sample.mglk: $before bytes before, $(wc -c <sample.mglk) bytes after"

echo
echo "== done. Look in demo/:"
echo "   DATA/            what unpack extracted, one folder per content type"
echo "   DATA_FILES/      the edited file that pack took"
echo "   new_DATA.BIN/TBL the rebuilt archive (compare: ls -l demo/*.BIN)"
echo "   sample/          what unmglk extracted from sample.mglk"
echo "   sample.mglk      rebuilt in place by mglk with the edited resource"
cmp -s DATA.BIN new_DATA.BIN && echo "   (new_DATA.BIN is unchanged?!)" ||
  echo "   new_DATA.BIN differs from DATA.BIN where the edited entry lies: cmp -l DATA.BIN new_DATA.BIN | head"
