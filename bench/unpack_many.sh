#!/usr/bin/env bash
# unpack of many small entries against tar -xf writing the same files: the
# cost of writing every entry under a temporary name and renaming it into
# place. Prints the best of REPS runs of each, on one core and on all
# allowed CPUs, and the ratio unpack / tar (the target is at most 1.5).
#
# Usage: bench/unpack_many.sh SLZPACK [COUNT] [REPS]
#   SLZPACK  the slzpack executable to measure
#   COUNT    entries in the archive (5000)
#   REPS     runs of each, interleaved; the best counts (7)
# Scratch files go to a temporary directory that is removed at the end.
set -euo pipefail

slzpack=$(realpath "$1")
count=${2:-5000}
reps=${3:-7}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/slz-unpack-many.XXXXXX")
trap 'rm -rf "$work"' EXIT

c++ -O2 -std=c++20 "$repo/bench/many_entries.cpp" -o "$work/many_entries"
cd "$work"
./many_entries DATA "$count"
"$slzpack" unpack DATA.BIN DATA.TBL >/dev/null
tar -cf data.tar DATA
files=$(find DATA -type f | wc -l)
rm -rf DATA

# Seconds of one run of "$@" in a fresh directory, the tree removed after.
time_one() {
  local start end
  rm -rf DATA
  sync
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  rm -rf DATA
  echo "$end - $start" | bc
}

best() { sort -g | head -1; }

measure() {
  local label=$1
  shift
  local u=() t=()
  for ((r = 0; r < reps; r++)); do
    u+=("$(time_one "$@" "$slzpack" unpack DATA.BIN DATA.TBL)")
    t+=("$(time_one "$@" tar -xf data.tar)")
  done
  local bu bt
  bu=$(printf '%s\n' "${u[@]}" | best)
  bt=$(printf '%s\n' "${t[@]}" | best)
  printf '%-10s unpack %.4f s   tar -xf %.4f s   ratio %.2f\n' "$label" "$bu" "$bt" \
    "$(echo "$bu / $bt" | bc -l)"
}

echo "$files files from $count entries, best of $reps"
measure "one core" taskset -c 0
measure "all CPUs" env
