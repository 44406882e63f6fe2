#!/usr/bin/env bash
# Builds a release with the benchmarks into build-bench, measures the codec,
# unpack and pack, and prints one report: MB/s of the SLZ encoder and
# decoder beside the plain reference coder, zlib/gzip and lz4, the
# performance targets as ratios against references measured in this same
# run, the encoders on inputs that make deep match trees, the encoder on
# several threads beside them with the CPU time a split costs, the
# unpack-versus-cp ratio with unpack's peak memory, the time of list
# against unpack on the same archive, and the speed-up of pack and mglk
# from one thread to all (through the library: the programs have no
# setting for it) with the CPU time each spent, on a few large replacements
# and on many small ones; then unpack and list from one thread to all, on
# the stored archive and on one of many small entries.
#
# Usage: bench/compare.sh [--no-build]
# Environment: BENCH_BUILD     build directory (build-bench in the repository)
#              BENCH_MIN_TIME  seconds per codec benchmark and repetition (0.2)
#              BENCH_REPETITIONS  repetitions, interleaved; the best counts (3)
#              BIG_MIB         size of the stored archive for unpack (256)
#              PACK_ENTRIES    replaced SLZ entries for pack and mglk (128)
#              PACK_KIB        size of each replacement in KiB (256)
#              SMALL_ENTRIES   replaced SLZ entries for the many-small rows (2000)
#              SMALL_KIB       size of each of those replacements in KiB (8)
#              MANY_ENTRIES    small stored entries for unpack and list (20000)
#              BENCH_KEEP=1    keep the scratch directory
#              BENCH_JOBS      parallel build jobs (one per CPU)
# The report is also written to compare.txt in the build directory.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-$repo/build-bench}
min_time=${BENCH_MIN_TIME:-0.2}
repetitions=${BENCH_REPETITIONS:-3}
big_mib=${BIG_MIB:-256}
pack_entries=${PACK_ENTRIES:-128}
pack_kib=${PACK_KIB:-256}
small_entries=${SMALL_ENTRIES:-2000}
small_kib=${SMALL_KIB:-8}
many_entries=${MANY_ENTRIES:-20000}
cores=$(nproc)
jobs=${BENCH_JOBS:-$cores}

do_build=1
for arg in "$@"; do
  case $arg in
    --no-build) do_build=0 ;;
    *) echo "usage: $0 [--no-build]" >&2; exit 2 ;;
  esac
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d "${TMPDIR:-/tmp}/slz-compare.XXXXXX")
cleanup() {
  if [[ ${BENCH_KEEP:-0} == 1 ]]; then echo "scratch kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

note() { echo ">> $*" >&2; }

if [[ $do_build == 1 ]]; then
  note "building a release into $build"
  if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSLZPACK_BENCH=ON -DSLZPACK_TESTS=OFF &&
         cmake --build "$build" -j"$jobs" --target slz_bench make_big_archive many_entries pack_threads slzpack; } >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    echo "build failed" >&2
    exit 1
  fi
fi
bench_exe="$build/bench/slz_bench"
gen_exe="$build/bench/make_big_archive"
threads_exe="$build/bench/pack_threads"
many_exe="$build/bench/many_entries"
slzpack_exe="$build/slzpack"
for exe in "$bench_exe" "$gen_exe" "$threads_exe" "$many_exe" "$slzpack_exe"; do
  [[ -x $exe ]] || { echo "missing $exe (run without --no-build)" >&2; exit 1; }
done

# best_time PREPARE COMMAND: the best wall time in seconds of three runs of
# the shell command COMMAND in the current directory, PREPARE before each.
best_time() {
  local prepare=$1 command=$2
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --runs 3 --prepare "$prepare" --style none --export-csv "$work/hyperfine.csv" \
      "$command" >/dev/null 2>&1 || return 1
    awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "min") col = i } NR == 2 { print $col }' \
      "$work/hyperfine.csv"
  else
    local best="" start end run
    for run in 1 2 3; do
      bash -c "$prepare" || return 1
      start=$(date +%s.%N)
      bash -c "$command" || return 1
      end=$(date +%s.%N)
      best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
    done
    echo "$best"
  fi
}

# peak_kib PROGRAM ARGS...: the peak resident memory of one run in KiB.
peak_kib() {
  [[ -x /usr/bin/time ]] || return 1
  timeout 600 /usr/bin/time -v "$@" 2>"$work/time.log" >/dev/null || return 1
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.log"
}

# ---------------------------------------------------------------- codec
results="$work/results.txt"  # KEY PART BYTES_PER_SECOND IN OUT ERROR
: >"$results"

note "codec benchmarks (about three minutes)"
if ! timeout 900 "$bench_exe" --benchmark_min_time="$min_time" \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$work/bench.csv" --benchmark_out_format=csv >"$work/bench.txt" 2>"$work/bench.err"; then
  tail -n 20 "$work/bench.err" >&2
  echo "slz_bench failed" >&2
  exit 1
fi
# The best of the repetitions, as for every other timing here: what the
# other jobs on the machine took away is noise in one direction only.
sed -n '/^name,/,$p' "$work/bench.csv" | awk -F, 'NR > 1 {
    gsub(/"/, "")
    if ($1 ~ /_(mean|median|stddev|cv)$/) next
    split($1, n, "/")
    split($8, sizes, /[ =]/)
    key = n[1] "/" n[2] " " n[3]
    if (!(key in order)) order[key] = ++count
    if ($9 == "true") error[key] = ($10 == "" ? "failed" : $10)
    if (!(key in best) || $6 + 0 > best[key]) best[key] = $6 + 0
    in_bytes[key] = sizes[2] + 0; out_bytes[key] = sizes[4] + 0
  }
  END {
    for (key in order) line[order[key]] = key
    for (i = 1; i <= count; ++i) {
      key = line[i]
      e = (key in error) ? error[key] : "-"
      gsub(/ /, "_", e)
      print key, best[key], in_bytes[key], out_bytes[key], e
    }
  }' >>"$results"

# The gzip and lz4 programs on the same bytes, one file per corpus part.
parts=$("$gen_exe" corpus "$work/corpus" | tr '\n' ' ')
cli_bench() {  # KEY PROGRAM_ENCODE PROGRAM_DECODE SUFFIX
  local key=$1 encode=$2 decode=$3 suffix=$4 part file in out t
  for part in $parts; do
    file="$work/corpus/$part.bin"
    in=$(stat -c %s "$file")
    $encode <"$file" >"$file.$suffix"
    out=$(stat -c %s "$file.$suffix")
    t=$(best_time true "$encode <'$file' >/dev/null") || continue
    echo "enc/$key $part $(awk -v n="$in" -v t="$t" 'BEGIN { print n / t }') $in $out -" >>"$results"
    t=$(best_time true "$decode <'$file.$suffix' >/dev/null") || continue
    echo "dec/$key $part $(awk -v n="$in" -v t="$t" 'BEGIN { print n / t }') $in $out -" >>"$results"
  done
}
if command -v gzip >/dev/null 2>&1; then
  note "gzip -6 / gzip -d on the corpus files"
  cli_bench gzip "gzip -6 -c" "gzip -d -c" gz
fi
if command -v lz4 >/dev/null 2>&1; then
  note "lz4 / lz4 -d on the corpus files"
  cli_bench lz4cli "lz4 -1 -c" "lz4 -d -c" lz4
fi

# ---------------------------------------------------------------- unpack
# scaling BASE: unpack of BASE.BIN through the library with 1 thread, with
# its default of 4 and with one per core, and list with 1 and one per core,
# best of 3 each: "U1 U4 UN L1 LN SAME" ("-" where a run failed).
scaling() {
  local base=$1 u l
  note "unpack of $base with 1, 4 and $cores threads, list with 1 and $cores, best of 3"
  u=$(timeout 900 "$threads_exe" unpack "$base.BIN" "$base.TBL" 1 4 "$cores" 2>&1 >/dev/null |
    awk '/^unpack / { t[$2] = $3 } END { print (1 in t ? t[1] : "-"), (4 in t ? t[4] : "-"), ('"$cores"' in t ? t['"$cores"'] : "-") }')
  rm -rf "$base"
  l=$(timeout 300 "$threads_exe" list "$base.BIN" "$base.TBL" 2>&1 >/dev/null |
    awk '/^list / { print $2, $3, $4 }')
  echo "$u ${l:-- - no}"
}

mkdir -p "$work/unpack"
note "stored archive of $big_mib MiB"
big_info=$("$gen_exe" stored "$work/unpack/BIG" "$big_mib")
big_entries=$(awk '{ print $2 }' <<<"$big_info")
(
  cd "$work/unpack"
  cat BIG.BIN >/dev/null
  note "unpack versus cp, best of 3"
  t_unpack=$(best_time "rm -rf BIG" "timeout 300 '$slzpack_exe' unpack BIG.BIN BIG.TBL >/dev/null") || t_unpack=""
  check=$(find BIG -type f 2>/dev/null | "$gen_exe" verify BIG) || check="OUTPUT WRONG: $check"
  rm -rf BIG
  t_cp=$(best_time "rm -f copy.bin" "timeout 300 cp BIG.BIN copy.bin") || t_cp=""
  note "list versus unpack, best of 3"
  t_list=$(best_time true "timeout 300 '$slzpack_exe' list BIG.BIN BIG.TBL >/dev/null") || t_list=""
  rm -f copy.bin
  peak=$(peak_kib "$slzpack_exe" unpack BIG.BIN BIG.TBL) || peak=""
  rm -rf BIG
  echo "${t_unpack:--} ${t_cp:--} ${peak:--} ${t_list:--}" >"$work/unpack.txt"
  echo "$check" >"$work/unpack-check.txt"
  scaling BIG >"$work/unpack-threads.txt"
)
# Figures that could not be taken are "-".
t_unpack=- t_cp=- unpack_peak=- t_list=-
read -r t_unpack t_cp unpack_peak t_list <"$work/unpack.txt" || true
unpack_check=$(cat "$work/unpack-check.txt")
rm -f "$work/unpack/BIG.BIN"

# Entries larger than 64 MiB, one stored and one compressed: unpack must
# not hold either whole.
large_mib=96
mkdir -p "$work/large"
note "peak memory of unpack on two entries of $large_mib MiB"
large_peak=-
if "$gen_exe" large "$work/large/L" "$large_mib"; then
  large_peak=$(cd "$work/large" && peak_kib "$slzpack_exe" unpack L.BIN L.TBL) || large_peak=-
fi
rm -rf "$work/large"

# ---------------------------------------------------------------- pack
# pack_threads times the library with one thread and with one per core, best
# of 3 each, and compares the two outputs byte for byte.
mkdir -p "$work/pack"
note "archive of $pack_entries SLZ entries with replacements of $pack_kib KiB"
"$gen_exe" packed "$work/pack/P" "$pack_entries" "$pack_kib" >/dev/null
(
  cd "$work/pack"
  note "pack with 1 thread and with all, best of 3"
  read -r _ t1 tn same c1 cn < <(timeout 900 "$threads_exe" pack P.BIN P.TBL 2>&1 >pack.log | grep '^pack ') || true
  # Six runs printed their lines; one run's worth is what counts.
  replaced=$(( $(grep -c '^+ ' pack.log 2>/dev/null || true) / 6 ))
  peak=$(peak_kib "$slzpack_exe" pack P.BIN P.TBL) || peak=""
  echo "${t1:--} ${tn:--} ${replaced:-0} ${same:-no} ${peak:--} ${c1:--} ${cn:--}" >"$work/pack.txt"
)
t_pack1=- t_packn=- pack_replaced=0 pack_same=no pack_peak=- c_pack1=- c_packn=-
read -r t_pack1 t_packn pack_replaced pack_same pack_peak c_pack1 c_packn <"$work/pack.txt" || true
rm -rf "$work/pack"

mkdir -p "$work/mglk"
note "container of $pack_entries SLZ entries with replacements of $pack_kib KiB"
"$gen_exe" container "$work/mglk/C" "$pack_entries" "$pack_kib" >/dev/null
(
  cd "$work/mglk"
  note "mglk with 1 thread and with all, best of 3"
  read -r _ t1 tn same c1 cn < <(timeout 900 "$threads_exe" mglk C.mglk 2>&1 >mglk.log | grep '^mglk ') || true
  replaced=$(( $(grep -c '^+ ' mglk.log 2>/dev/null || true) / 6 ))
  echo "${t1:--} ${tn:--} ${replaced:-0} ${same:-no} ${c1:--} ${cn:--}" >"$work/mglk.txt"
)
t_mglk1=- t_mglkn=- mglk_replaced=0 mglk_same=no c_mglk1=- c_mglkn=-
read -r t_mglk1 t_mglkn mglk_replaced mglk_same c_mglk1 c_mglkn <"$work/mglk.txt" || true
rm -rf "$work/mglk"

# Many small replacements: each one's encoding takes a millisecond, so the
# queue and the writer taking the results in order are what is measured.
mkdir -p "$work/small"
note "archive and container of $small_entries SLZ entries with replacements of $small_kib KiB"
"$gen_exe" packed "$work/small/P" "$small_entries" "$small_kib" >/dev/null
"$gen_exe" container "$work/small/C" "$small_entries" "$small_kib" >/dev/null
(
  cd "$work/small"
  note "pack and mglk of many small replacements with 1 thread and with all, best of 3"
  read -r _ t1 tn same c1 cn < <(timeout 900 "$threads_exe" pack P.BIN P.TBL 2>&1 >pack.log | grep '^pack ') || true
  replaced=$(( $(grep -c '^+ ' pack.log 2>/dev/null || true) / 6 ))
  read -r _ m1 mn msame mc1 mcn < <(timeout 900 "$threads_exe" mglk C.mglk 2>&1 >mglk.log | grep '^mglk ') || true
  mreplaced=$(( $(grep -c '^+ ' mglk.log 2>/dev/null || true) / 6 ))
  echo "${t1:--} ${tn:--} ${replaced:-0} ${same:-no} ${c1:--} ${cn:--}" \
    "${m1:--} ${mn:--} ${mreplaced:-0} ${msame:-no} ${mc1:--} ${mcn:--}" >"$work/small.txt"
)
t_spack1=- t_spackn=- spack_replaced=0 spack_same=no c_spack1=- c_spackn=-
t_smglk1=- t_smglkn=- smglk_replaced=0 smglk_same=no c_smglk1=- c_smglkn=-
read -r t_spack1 t_spackn spack_replaced spack_same c_spack1 c_spackn \
  t_smglk1 t_smglkn smglk_replaced smglk_same c_smglk1 c_smglkn <"$work/small.txt" || true
rm -rf "$work/small"

# Many small stored entries: unpack and list on all CPUs, as the programs
# run, and both from one thread to all.
mkdir -p "$work/many"
note "archive of $many_entries small stored entries"
"$many_exe" "$work/many/M" "$many_entries"
(
  cd "$work/many"
  note "list versus unpack on many entries, best of 3"
  t_unpack=$(best_time "rm -rf M" "timeout 300 '$slzpack_exe' unpack M.BIN M.TBL >/dev/null") || t_unpack=""
  rm -rf M
  t_list=$(best_time true "timeout 300 '$slzpack_exe' list M.BIN M.TBL >/dev/null") || t_list=""
  echo "${t_unpack:--} ${t_list:--} $(scaling M)" >"$work/many.txt"
)
t_munpack=- t_mlist=- mu1=- mu4=- mun=- ml1=- mln=- ml_same=no
read -r t_munpack t_mlist mu1 mu4 mun ml1 mln ml_same <"$work/many.txt" || true
bu1=- bu4=- bun=- bl1=- bln=- bl_same=no
read -r bu1 bu4 bun bl1 bln bl_same <"$work/unpack-threads.txt" || true
rm -rf "$work/many"

# ---------------------------------------------------------------- report
report() {
  echo "slzpack benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $cores cores ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo))," \
    "load average before the run: $load_before"
  local codec
  codec=$(git -C "$repo" log -1 --format='%h %cs %s' -- slz 2>/dev/null || echo unknown)
  if [[ -n $(git -C "$repo" status --porcelain -- slz 2>/dev/null) ]]; then codec+=" (with uncommitted changes)"; fi
  echo "codec: last change to slz/ $codec"
  echo
  awk -v parts="$parts" -v unpack="$t_unpack" -v cp="$t_cp" -v unpack_check="$unpack_check" \
      -v list="$t_list" \
      -v entries="$big_entries" -v peak="$unpack_peak" \
      -v large_peak="$large_peak" -v large_mib="$large_mib" \
      -v big_mib="$big_mib" -v t1="$t_pack1" -v tn="$t_packn" -v replaced="$pack_replaced" \
      -v pack_entries="$pack_entries" -v same="$pack_same" -v pack_peak="$pack_peak" \
      -v m1="$t_mglk1" -v mn="$t_mglkn" -v mglk_replaced="$mglk_replaced" -v mglk_same="$mglk_same" \
      -v c1="$c_pack1" -v cn="$c_packn" -v mc1="$c_mglk1" -v mcn="$c_mglkn" \
      -v small_entries="$small_entries" -v small_kib="$small_kib" \
      -v s1="$t_spack1" -v sn="$t_spackn" -v s_replaced="$spack_replaced" -v s_same="$spack_same" \
      -v sc1="$c_spack1" -v scn="$c_spackn" \
      -v sm1="$t_smglk1" -v smn="$t_smglkn" -v sm_replaced="$smglk_replaced" -v sm_same="$smglk_same" \
      -v smc1="$c_smglk1" -v smcn="$c_smglkn" \
      -v many_entries="$many_entries" -v m_unpack="$t_munpack" -v m_list="$t_mlist" \
      -v bu1="$bu1" -v bu4="$bu4" -v bun="$bun" -v bl1="$bl1" -v bln="$bln" -v bl_same="$bl_same" \
      -v mu1="$mu1" -v mu4="$mu4" -v mun="$mun" -v ml1="$ml1" -v mln="$mln" -v ml_same="$ml_same" \
      -v cores="$cores" -f "$repo/bench/report.awk" "$results"
}
report | tee "$build/compare.txt"
