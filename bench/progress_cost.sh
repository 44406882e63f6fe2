#!/usr/bin/env bash
# What the terminal's status line costs: unpack of many small entries by two
# builds of slzpack side by side, with the output redirected to a file and
# on a pseudo-terminal (through script(1), which copies it on to /dev/null).
# Prints the best and the median of REPS runs of each, interleaved, in wall
# time and in CPU time (less disturbed by a busy machine).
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

# Wall and CPU (user + system) seconds of one unpack by $1, its output to a
# file ("file") or a terminal, as measured by time(1) around slzpack alone.
time_one() {
  local exe=$1 where=$2
  rm -rf DATA
  sync
  if [[ $where == file ]]; then
    /usr/bin/time -f '%e %U %S' -o times.txt "$exe" unpack DATA.BIN DATA.TBL >out.txt
  else
    script -qec "/usr/bin/time -f '%e %U %S' -o times.txt '$exe' unpack DATA.BIN DATA.TBL" \
      /dev/null >/dev/null
  fi
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' times.txt
}

# Best and median of a column of seconds.
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "best %.2f median %.2f", v[1], v[int((NR + 1) / 2)] }'; }

column() { printf '%s\n' "${@:2}" | awk -v c="$1" '{ print $c }' | stats; }

echo "unpack of $count entries, $reps runs of each, interleaved (seconds)"
for where in file terminal; do
  b=() a=()
  for ((r = 0; r < reps; r++)); do
    b+=("$(time_one "$before" "$where")")
    a+=("$(time_one "$after" "$where")")
  done
  printf '%-9s wall   before: %s   after: %s\n' "$where" "$(column 1 "${b[@]}")" \
    "$(column 1 "${a[@]}")"
  printf '%-9s cpu    before: %s   after: %s\n' "$where" "$(column 2 "${b[@]}")" \
    "$(column 2 "${a[@]}")"
done
