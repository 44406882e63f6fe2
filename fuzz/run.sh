#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs every one
# of them, side by side, for SECONDS each (default 60), starting from the
# seeds the build writes and the corpus earlier runs kept. Fails when any
# target finds a crash, a leak, a timeout or runs out of memory, and says
# where the reproducer is.
#
#   fuzz/run.sh          the short run CI makes
#   fuzz/run.sh 600      a longer run by hand
#
# Needs clang, libclang-rt-14-dev and libfuzzer-14-dev; installs what is
# missing. Runs from any directory.
set -euo pipefail

SECONDS_EACH=${1:-60}
if ! [[ $SECONDS_EACH =~ ^[0-9]+$ ]] || ((SECONDS_EACH == 0)); then
  echo "usage: fuzz/run.sh [SECONDS]" >&2
  exit 2
fi

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build-fuzz
WORK=$BUILD/fuzz
JOBS=$(nproc 2>/dev/null || echo 2)

install_missing() {
  local missing=() pkg
  for pkg in clang libclang-rt-14-dev libfuzzer-14-dev; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  # A clang installed some other way will do for the compiler itself.
  if [[ ${missing[0]:-} == clang ]] && command -v clang++ >/dev/null; then missing=("${missing[@]:1}"); fi
  ((${#missing[@]} == 0)) && return
  echo "installing: ${missing[*]}"
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q </dev/null
  "${sudo[@]}" apt-get install -y -q "${missing[@]}" </dev/null
}

install_missing

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
  -DSLZPACK_FUZZ=ON -DSLZPACK_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS"

targets=()
for exe in "$WORK"/fuzz_*; do
  [[ -f $exe && -x $exe ]] && targets+=("$(basename "$exe")")
done
((${#targets[@]} > 0)) || { echo "fuzz/run.sh: no fuzz targets were built" >&2; exit 1; }

# Scratch directories of the targets that run a mode: on a RAM disk where
# there is one, since every input writes and deletes files, and removed at
# the end even when a target stopped without cleaning up.
scratch_parent=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && scratch_parent=/dev/shm
TMPDIR=$(mktemp -d "$scratch_parent/slzpack-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "running ${#targets[@]} fuzz targets for ${SECONDS_EACH}s each: ${targets[*]}"
pids=()
for name in "${targets[@]}"; do
  corpus=$WORK/corpus/$name
  findings=$WORK/findings/$name
  mkdir -p "$corpus" "$findings" "$WORK/seeds/$name"
  "$WORK/$name" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "$WORK/seeds/$name" >"$WORK/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name=${targets[i]}
  if wait "${pids[i]}"; then
    printf '%-22s no finding  (%s)\n' "$name" \
      "$(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$WORK/$name.log" | sed 's/.*: /runs: /')"
  else
    failed=1
    printf '\n%-22s FINDING, log: %s\n' "$name" "$WORK/$name.log"
    grep -E 'ERROR: |fuzz check failed|SUMMARY: ' "$WORK/$name.log" | head -5 || true
    artifact=$(grep -o "Test unit written to .*" "$WORK/$name.log" | tail -1 | sed 's/Test unit written to //')
    if [[ -n $artifact ]]; then
      echo "reproducer: $artifact"
      echo "reproduce:  $WORK/$name $artifact"
    fi
  fi
done
exit "$failed"
