#!/usr/bin/env bash
# Times this tree's one-thread encoder against an earlier revision's on the
# same bytes, the two in turn on one CPU, so that both meet the same state
# of a shared machine: the best of ROUNDS turns of three encodes each, and
# the plain coder's best as the reference. Each build checks its token
# data against the plain coder's before it times anything.
#
# Usage: bench/side_by_side.sh REV [ROUNDS] [TYPE] [PART...]
#   REV     a revision of this repository (a commit, tag or branch)
#   ROUNDS  turns of each build (4); TYPE 1 or 3 (1)
#   PART    corpus parts (all of them: text exec bitmap table zeros le32
#           off32 keys16 be64 rec16 pcm16 s16 s32 step16 step32 mixed f32
#           tiles16 rgba)
# Environment: BENCH_CPU  the CPU to run on (the first this process may use)
#              BENCH_BUILD  this tree's build directory (build-bench)
#              BENCH_JOBS  parallel build jobs (one per CPU)
set -euo pipefail

if [[ $# -lt 1 ]]; then
  sed -n '8,15p' "$0" >&2
  exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rev=$1
if ! git -C "$repo" rev-parse --verify -q "$rev^{commit}" >/dev/null; then
  echo "side_by_side.sh: $rev is no revision of $repo" >&2
  exit 2
fi
rounds=${2:-4}
type=${3:-1}
shift $(($# < 3 ? $# : 3))
parts=("$@")
[[ ${#parts[@]} -gt 0 ]] ||
  parts=(text exec bitmap table zeros le32 off32 keys16 be64 rec16 pcm16 s16 s32 step16 step32 mixed f32 tiles16 rgba)
build=${BENCH_BUILD:-$repo/build-bench}
jobs=${BENCH_JOBS:-$(nproc)}

work=$(mktemp -d "${TMPDIR:-/tmp}/slz-side.XXXXXX")
trap 'rm -rf "$work"' EXIT

note() { echo ">> $*" >&2; }

build_timer() {  # source directory, build directory
  if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DSLZPACK_BENCH=ON -DSLZPACK_TESTS=OFF &&
         cmake --build "$2" -j"$jobs" --target encode_time; } >"$work/build.log" 2>&1; then
    tail -n 30 "$work/build.log" >&2
    echo "build of $1 failed" >&2
    exit 1
  fi
}

note "building this tree into $build"
build_timer "$repo" "$build"
note "building $rev"
mkdir "$work/old"
git -C "$repo" archive "$rev" | tar -x -C "$work/old"
# The timer and the corpus are this tree's, built against the old encoder.
cp "$repo/bench/encode_time.cpp" "$repo/bench/corpus.h" "$repo/bench/corpus.cpp" "$work/old/bench/"
grep -q encode_time "$work/old/bench/CMakeLists.txt" ||
  sed -n '/^# One part.s encode time/,$p' "$repo/bench/CMakeLists.txt" >>"$work/old/bench/CMakeLists.txt"
build_timer "$work/old" "$work/old-build"

cpu=${BENCH_CPU:-$(taskset -pc $$ 2>/dev/null | sed 's/.*: *//; s/[,-].*//' || true)}
pin=()
if [[ -n $cpu ]] && command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
new_exe=$build/bench/encode_time
old_exe=$work/old-build/bench/encode_time

best() {  # the fifth field's smallest value over the lines on standard input
  awk 'NR == 1 || $5 < m { m = $5 } END { print m }'
}

echo "type $type, $rounds turns on CPU ${cpu:-any}: $rev against $(git -C "$repo" rev-parse --short HEAD)$(git -C "$repo" diff --quiet HEAD -- slz || echo ' and changes')"
printf '%-8s %10s %10s %10s %12s %12s %10s\n' part "old ms" "new ms" "plain ms" "old/plain" "new/plain" "new/old"
for part in "${parts[@]}"; do
  : >"$work/old.txt"
  : >"$work/new.txt"
  for ((k = 0; k < rounds; ++k)); do
    "${pin[@]}" "$old_exe" "$part" "$type" 3 >>"$work/old.txt"
    "${pin[@]}" "$new_exe" "$part" "$type" 3 >>"$work/new.txt"
  done
  plain=$("${pin[@]}" "$new_exe" "$part" "$type" 2 plain | best)
  old=$(best <"$work/old.txt")
  new=$(best <"$work/new.txt")
  awk -v p="$part" -v o="$old" -v n="$new" -v pl="$plain" \
    'BEGIN { printf "%-8s %10.1f %10.1f %10.1f %11.2fx %11.2fx %9.2fx\n", p, o, n, pl, pl / o, pl / n, o / n }'
done
