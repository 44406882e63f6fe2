#!/usr/bin/env bash
# Builds slzpack and walks once through the whole chain on a sample archive
# that the project generates itself: list, unpack, unmglk the container
# entry, edit a resource, mglk, put the container into DATA_FILES/, check,
# pack, and look into the new archive. Everything lands in demo/.
# Needs a C++20 compiler and CMake, nothing else: only the program and the
# sample generator are built (into build-demo/, which leaves build/ alone).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

echo "== building (Release, no tests) into build-demo/"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DSLZPACK_TESTS=OFF >/dev/null
cmake --build build-demo -j --target slzpack make_sample >/dev/null
tool=$PWD/build-demo/slzpack

rm -rf demo
mkdir demo
cd demo
../build-demo/make_sample . >/dev/null

show() {
  echo
  echo "\$ slzpack $*"
  "$tool" "$@"
}

echo
echo "== 1. what the sample archive DATA.BIN / DATA.TBL holds"
show list DATA.BIN DATA.TBL

echo
echo "== 2. unpack it"
show unpack DATA.BIN DATA.TBL

container=DATA/MGLK/00002.mglk
echo
echo "== 3. entry 2 is an MGLK container: unmglk it"
show unmglk "$container"

resource=DATA/MGLK/00002/00002_00.tm2
echo
echo "== 4. edit one of its resources in place"
printf 'edited in the demo' >>"$resource"
echo "appended to $resource"

echo
echo "== 5. check what mglk will take, and rebuild the container from its resources"
show check "$container"
show mglk "$container"

echo
echo "== 6. put the rebuilt container into DATA_FILES/ under its entry number"
mkdir -p DATA_FILES
cp "$container" DATA_FILES/00002.mglk
echo "copied $container to DATA_FILES/00002.mglk"

echo
echo "== 7. check what pack will take"
show check DATA.BIN DATA.TBL

echo
echo "== 8. pack: new_DATA.BIN / new_DATA.TBL take the new container"
show pack DATA.BIN DATA.TBL

echo
echo "== 9. the new archive holds the edited resource"
show list new_DATA.BIN new_DATA.TBL
"$tool" unpack new_DATA.BIN new_DATA.TBL >/dev/null
"$tool" unmglk new_DATA/MGLK/00002.mglk >/dev/null
if cmp -s "$resource" new_DATA/MGLK/00002/00002_00.tm2; then
  echo
  echo "new_DATA/MGLK/00002/00002_00.tm2 is the edited resource"
else
  echo
  echo "new_DATA/MGLK/00002/00002_00.tm2 differs from the edited resource" >&2
  exit 1
fi

echo
echo "== done. Look in demo/:"
echo "   DATA/              what unpack extracted, one folder per content type"
echo "   DATA/MGLK/00002/   what unmglk extracted from the container entry"
echo "   DATA_FILES/        the rebuilt container that pack took"
echo "   new_DATA.BIN/TBL   the rebuilt archive"
echo "   new_DATA/          the new archive unpacked again"
