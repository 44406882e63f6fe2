#!/usr/bin/env bash
# unpack of many small entries against tar -xf writing the same files: the
# cost of writing every entry under a temporary name and renaming it into
# place. Prints the best of REPS runs of each, on one core and on all
# allowed CPUs, and the ratio unpack / tar (the target is at most 1.5).
#
# With PACK_THREADS set to the pack_threads benchmark, it then shows how far
# the file system lets writes scale on this machine: unpack through the
# library on 1 to all CPUs, beside K copies at once of the same bytes (the
# BIN cut into K pieces, each copied by its own cp) and of the same files
# (the unpacked files in K shares, each copied by its own cp into the
# same folders, as unpack writes them). Where K copies at once gain no more,
# neither can K extracting threads.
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

[[ -n ${PACK_THREADS:-} ]] || exit 0
pack_threads=$(realpath "$PACK_THREADS")
cores=$(nproc)
counts=(1 2 4 8 "$cores")

# Best seconds of REPS runs of "$@" started K times at once, the Kth given
# its share number; PREPARE runs before each.
at_once() {
  local k=$1 prepare=$2
  shift 2
  local best="" r s e t i
  for ((r = 0; r < reps; r++)); do
    eval "$prepare"
    sync
    s=$(date +%s.%N)
    for ((i = 0; i < k; i++)); do "$@" "$i" & done
    wait
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [[ -z $best ]] || (($(echo "$t < $best" | bc))); then best=$t; fi
  done
  echo "$best"
}

"$slzpack" unpack DATA.BIN DATA.TBL >/dev/null
(cd DATA && find . -type f | sort) >"$work/files"
mv DATA src
copy_piece() { cp "$work/pieces/p$(printf '%02d' "$1")" "$work/copies/"; }
# The folders first: cp's making one at once would race.
fresh_copies() { rm -rf copies && mkdir copies && (cd src && find . -type d) | (cd copies && xargs mkdir -p); }
copy_share() { (cd src && sed -n "$(($1 + 1))~${k}p" "$work/files" | xargs cp --parents -t "$work/copies"); }

echo
echo "scaling on this file system, best of $reps (seconds)"
"$pack_threads" unpack DATA.BIN DATA.TBL "${counts[@]}" 2>&1 >/dev/null |
  awk '/^unpack / { printf "unpack on %2d threads          %.4f\n", $2, $3 }'
rm -rf DATA
for k in "${counts[@]}"; do
  rm -rf pieces && mkdir pieces
  split -n "$k" -d -a 2 DATA.BIN pieces/p
  printf 'cp of the BIN in %2d pieces     %.4f\n' "$k" \
    "$(at_once "$k" 'rm -rf copies && mkdir copies' copy_piece)"
  printf 'cp of the files in %2d shares   %.4f\n' "$k" \
    "$(at_once "$k" fresh_copies copy_share)"
done
rm -rf pieces copies src
