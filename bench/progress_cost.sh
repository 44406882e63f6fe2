#!/usr/bin/env bash
# What the terminal's status line costs: unpack of many small entries by two
# builds of slzpack side by side, with the output redirected to a file and
# on a pseudo-terminal (through script(1), which copies it on to /dev/null).
# Prints the best and the median of REPS runs of each, interleaved.
#
# Usage: bench/progress_cost.sh BEFORE AFTER [COUNT] [REPS]
#   BEFORE, AFTER  the slzpack executables to compare (same build type)
#   COUNT          entries in the archive (5000)
#   REPS           runs of each (15)
# Scratch files go to a temporary directory that is removed at the end.
set -euo pipefail

before=$(realpath "$1")
after=$(realpath "$2")
count=${3:-5000}
reps=${4:-15}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/slz-progress-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT

c++ -O2 -std=c++20 "$repo/bench/many_entries.cpp" -o "$work/many_entries"
cd "$work"
./many_entries DATA "$count" >/dev/null

# Seconds of one unpack by $1, its output to a file ("file") or a terminal.
time_one() {
  local exe=$1 where=$2 start end
  rm -rf DATA
  sync
  start=$(date +%s.%N)
  if [[ $where == file ]]; then
    "$exe" unpack DATA.BIN DATA.TBL >out.txt
  else
    script -qec "'$exe' unpack DATA.BIN DATA.TBL" /dev/null >/dev/null
  fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

stats() { sort -g | awk '{ v[NR] = $1 } END { printf "best %.4f s  median %.4f s", v[1], v[int((NR + 1) / 2)] }'; }

echo "unpack of $count entries, $reps runs of each, interleaved"
for where in file terminal; do
  b=() a=()
  for ((r = 0; r < reps; r++)); do
    b+=("$(time_one "$before" "$where")")
    a+=("$(time_one "$after" "$where")")
  done
  printf '%-9s before: %s   after: %s\n' "$where" "$(printf '%s\n' "${b[@]}" | stats)" \
    "$(printf '%s\n' "${a[@]}" | stats)"
done
