# Renders the report of compare.sh from its results file, one benchmark a
# line: KEY PART BYTES_PER_SECOND IN OUT ERROR (KEY such as enc/slz1 or
# dec/zlib6; ERROR "-" when there was none). The archive figures come in
# as variables, "-" for a figure that could not be taken.

{
  if (!($2 in part_seen)) { part_seen[$2] = 1; all_parts[++n_all_parts] = $2 }
  bps[$1, $2] = $3
  in_bytes[$1, $2] = $4
  out_bytes[$1, $2] = $5
  have[$1] = 1
  if ($6 != "-") { error[$1] = $6; gsub(/_/, " ", error[$1]) }
}

function mbps(v) { return v >= 1e9 ? sprintf("%.0f", v / 1e6) : sprintf("%.1f", v / 1e6) }

# Over the whole corpus: all bytes over the time for all parts.
function total_bps(key,   i, p, t, n) {
  t = 0; n = 0
  for (i = 1; i <= np; ++i) {
    p = part[i]
    if (!((key, p) in bps) || bps[key, p] <= 0) return 0
    t += in_bytes[key, p] / bps[key, p]
    n += in_bytes[key, p]
  }
  return n / t
}

function packed_ratio(key,   i, p, a, b) {
  a = 0; b = 0
  for (i = 1; i <= np; ++i) { p = part[i]; a += out_bytes[key, p]; b += in_bytes[key, p] }
  return b > 0 ? a / b : 0
}

function memory_check(label, kib,   m) {
  if (kib == "-" || kib == "") {
    printf "%-36s not measured\n", label
    ++unmeasured
    return
  }
  m = kib / 1024
  printf "%-36s %6.1f MiB                                target <= 64 MiB %s\n", label, m,
         (m <= 64 ? "met" : sprintf("NOT met, %.1f MiB over", m - 64))
  if (m > 64) ++missed
}

# A speed-up target: one thread's time over all threads', against 0.7 x cores,
# and the CPU seconds each run spent. `used` of `wanted` replacements were
# taken (wanted -1: no replacements, as for unpack and list); `identical`
# tells whether both runs wrote the same.
function speedup(label, one, all, used, wanted, identical, cpu_one, cpu_all,   s, want) {
  if (one == "-" || all == "-" || one == "" || all == "") {
    printf "%-36s not measured (a run failed)\n", label
    ++unmeasured
    return
  }
  s = one / all
  want = 0.7 * cores
  printf "%-36s %6.2fx  1 thread %.3f s, all %.3f s  target >= %.1fx (0.7 x %d cores) %s\n",
         label, s, one, all, want, cores,
         (s >= want ? "met" : sprintf("NOT met, needs %.1fx more", want / s))
  if (s < want) ++missed
  if (wanted >= 0 && used != wanted)
    printf "  WARNING: %d of %d replacements used\n", used, wanted
  if (identical != "") printf "  one-thread and all-thread outputs identical: %s\n", identical
  if (cpu_one != "-" && cpu_all != "-" && cpu_one != "" && cpu_all != "" && cpu_one > 0)
    printf "  CPU time (user + system): 1 thread %.2f s, all %.2f s, %.2fx as much for the same work\n",
           cpu_one, cpu_all, cpu_all / cpu_one
}

# unpack and list of one archive of `count` entries from one thread to all:
# the speed-up targets, and unpack's default of 4 threads beside them.
function scaling_rows(what, count, u1, u4, un, l1, ln, l_same) {
  printf "On %d %s\n", count, what
  speedup("  unpack speed-up", u1, un, 0, -1, "", "-", "-")
  if (u1 != "-" && u4 != "-" && u1 != "" && u4 != "")
    printf "  unpack on 1 thread %.3f s, on 4 (the default) %.3f s: %.2fx\n", u1, u4, u1 / u4
  speedup("  list speed-up", l1, ln, 0, -1, l_same, "-", "-")
}

# An encoder on several threads beside a one-core reference: the ratio on
# the whole corpus and on each part.
function thread_ratio(label, key, ref,   i, p) {
  if (!(key in have) || !(ref in have) || (key in error) || (ref in error)) return
  printf "%-27s", label
  for (i = 1; i <= np; ++i) {
    p = part[i]
    printf " %7.2fx", bps[key, p] / bps[ref, p]
  }
  printf " %7.2fx\n", total_bps(key) / total_bps(ref)
}

function row(key, label,   i, t) {
  if (!(key in have)) return
  if (key in error) { printf "%-27s ERROR: %s\n", label, error[key]; return }
  printf "%-27s", label
  for (i = 1; i <= np; ++i) printf " %8s", mbps(bps[key, part[i]])
  t = total_bps(key)
  printf " %8s   %5.3f\n", mbps(t), packed_ratio(key)
}

# A throughput target: KEY at least TARGET times REF, on the whole corpus;
# the worst part is shown beside it.
function check(label, key, ref, target,   i, p, r, w, wp, v, status) {
  if (!(key in have) || !(ref in have) || (key in error) || (ref in error)) {
    printf "%-36s not measured%s\n", label, (key in error) ? " (" error[key] ")" : ""
    ++unmeasured
    return
  }
  r = total_bps(key) / total_bps(ref)
  w = -1
  for (i = 1; i <= np; ++i) {
    p = part[i]
    v = bps[key, p] / bps[ref, p]
    if (w < 0 || v < w) { w = v; wp = p }
  }
  if (w >= target) status = "met"
  else if (r >= target) status = "met on the whole corpus, not on " wp
  else { status = sprintf("NOT met, needs %.1fx more", target / r); ++missed }
  printf "%-36s %6.2fx  worst %6.2fx %-7s  target >= %-4s %s\n", label, r, w, wp, target "x", status
}

# The column heads of a table of the parts in part[1..np].
function header(   i) {
  printf "%-27s", ""
  for (i = 1; i <= np; ++i) printf " %8s", part[i]
  printf " %8s   %s\n", "all", "out/in"
}

# The SLZ and plain coders of both token formats, and zlib beside them.
function encoder_rows() {
  row("enc/slz1", "SLZ type 1 encoder")
  row("enc/plain1", "plain type 1 encoder")
  row("enc/slz3", "SLZ type 3 encoder")
  row("enc/plain3", "plain type 3 encoder")
  row("enc/zlib6", "zlib level 6 (library)")
}

END {
  np = split(parts, part, " ")
  printf "MB/s (10^6 uncompressed bytes per second, one core)\n"
  header()
  encoder_rows()
  row("enc/gzip", "gzip -6 (program)")
  row("enc/lz4", "lz4 default (library)")
  row("enc/lz4cli", "lz4 -1 (program)")
  row("dec/slz1", "SLZ type 1 decoder")
  row("dec/plain1", "plain type 1 decoder")
  row("dec/slz3", "SLZ type 3 decoder")
  row("dec/plain3", "plain type 3 decoder")
  row("dec/zlib6", "zlib inflate (library)")
  row("dec/gzip", "gzip -d (program)")
  row("dec/lz4", "lz4 decode (library)")
  row("dec/lz4cli", "lz4 -d (program)")
  printf "(the programs' figures include starting the process and piping the data)\n"

  printf "\nMB/s of one encoder call asked for several threads (wall clock; same token data)\n"
  printf "(slz_compress splits when 3 or more threads are asked, on at most 8 and only as many workers as the input's first bytes keep busy; one thread on input made mostly of runs)\n"
  printf "%-27s", ""
  for (i = 1; i <= np; ++i) printf " %8s", part[i]
  printf " %8s   %s\n", "all", "out/in"
  for (t = 1; t <= 3; t += 2) {
    row("enc/slz" t "x2", "SLZ type " t ", 2 asked")
    row("enc/slz" t "x4", "SLZ type " t ", 4 asked")
    row("enc/slz" t "xall", "SLZ type " t ", " cores " asked")
  }
  printf "Against the one-core plain encoder\n"
  for (t = 1; t <= 3; t += 2) {
    thread_ratio("type " t ", 2 asked / plain", "enc/slz" t "x2", "enc/plain" t)
    thread_ratio("type " t ", 4 asked / plain", "enc/slz" t "x4", "enc/plain" t)
    thread_ratio("type " t ", " cores " asked / plain", "enc/slz" t "xall", "enc/plain" t)
  }
  printf "Against the same encoder on one thread\n"
  for (t = 1; t <= 3; t += 2) {
    thread_ratio("type " t ", 2 asked / 1", "enc/slz" t "x2", "enc/slz" t)
    thread_ratio("type " t ", 4 asked / 1", "enc/slz" t "x4", "enc/slz" t)
    thread_ratio("type " t ", " cores " asked / 1", "enc/slz" t "xall", "enc/slz" t)
  }

  # Deep-tree inputs: every part the results hold beside the corpus.
  nd = 0
  for (i = 1; i <= n_all_parts; ++i) {
    p = all_parts[i]
    in_corpus = 0
    for (j = 1; j <= np; ++j) if (part[j] == p) in_corpus = 1
    if (!in_corpus) deep[++nd] = p
  }
  # By name: the benchmarks run in a random order.
  for (i = 2; i <= nd; ++i)
    for (j = i; j > 1 && deep[j - 1] > deep[j]; --j) { p = deep[j]; deep[j] = deep[j - 1]; deep[j - 1] = p }
  if (nd > 0) {
    for (i = 1; i <= np; ++i) corpus_part[i] = part[i]
    corpus_np = np
    for (i = 1; i <= nd; ++i) part[i] = deep[i]
    np = nd
    printf "\nDeep trees and other shapes of game data, 1 MiB each: MB/s on one core\n"
    header()
    encoder_rows()
    thread_ratio("SLZ type 1 / plain", "enc/slz1", "enc/plain1")
    thread_ratio("SLZ type 3 / plain", "enc/slz3", "enc/plain3")
    thread_ratio("SLZ type 1 / zlib-6", "enc/slz1", "enc/zlib6")
    deep_missed = 0; deep_unmeasured = 0
    missed = 0; unmeasured = 0
    check("deep: encoder type 1 / plain", "enc/slz1", "enc/plain1", 2)
    check("deep: encoder type 3 / plain", "enc/slz3", "enc/plain3", 2)
    deep_missed = missed; deep_unmeasured = unmeasured
    deep_cpu = ("enc/slz1cpu" in have)
    for (i = 1; i <= corpus_np; ++i) part[i] = corpus_part[i]
    np = corpus_np
  }

  # CPU time of the whole process for one encode on every allowed CPU,
  # against the one-thread encoder: what the split costs for the same bytes.
  if ("enc/slz1cpu" in have) {
    printf "\nCPU time (all threads) of one type 1 encode asked for %d threads, over the one-thread encoder's\n", cores
    printf "%-27s", ""
    for (i = 1; i <= np; ++i) printf " %8s", part[i]
    printf " %8s\n", "all"
    thread_ratio("split CPU / one thread", "enc/slz1", "enc/slz1cpu")
    if (nd > 0) {
      for (i = 1; i <= nd; ++i) part[i] = deep[i]
      saved_np = np; np = nd
      printf "%-27s", ""
      for (i = 1; i <= np; ++i) printf " %8s", part[i]
      printf " %8s\n", "all"
      thread_ratio("split CPU / one thread", "enc/slz1", "enc/slz1cpu")
      for (i = 1; i <= corpus_np; ++i) part[i] = corpus_part[i]
      np = saved_np
    }
    printf "(below 128 KiB, on input made mostly of runs and with fewer than 3 CPUs the encoder does not split)\n"
  }

  enc_ref = ("enc/zlib6" in have) ? "enc/zlib6" : "enc/gzip"
  dec_ref = ("dec/zlib6" in have) ? "dec/zlib6" : "dec/gzip"
  enc_name = (enc_ref == "enc/zlib6") ? "zlib-6" : "gzip -6"
  dec_name = (dec_ref == "dec/zlib6") ? "zlib inflate" : "gzip -d"
  missed = 0; unmeasured = 0
  printf "\nTargets (ratio on the whole corpus; the worst part beside it)\n"
  for (t = 1; t <= 3; t += 2) {
    check("encoder type " t " / plain encoder", "enc/slz" t, "enc/plain" t, 5)
    check("encoder type " t " / " enc_name, "enc/slz" t, enc_ref, 1)
    check("decoder type " t " / plain decoder", "dec/slz" t, "dec/plain" t, 2)
    check("decoder type " t " / " dec_name, "dec/slz" t, dec_ref, 3)
  }

  printf "\nUnpack of %d MiB of stored entries (%d entries), best of 3\n", big_mib, entries
  if (unpack == "-" || cp == "-") {
    printf "%-36s not measured (a run failed)\n", "unpack / cp"
    ++unmeasured
  } else {
    r = unpack / cp
    printf "%-36s %6.2fx  unpack %.0f ms, cp %.0f ms       target <= 1.3x  %s\n", "unpack / cp", r,
           unpack * 1000, cp * 1000, (r <= 1.3 ? "met" : sprintf("NOT met, %.0f%% over", (r / 1.3 - 1) * 100))
    if (r > 1.3) ++missed
    printf "  files written: %s\n", unpack_check
  }
  if (unpack == "-" || list == "-") {
    printf "%-36s not measured (a run failed)\n", "list / unpack"
    ++unmeasured
  } else {
    r = list / unpack
    printf "%-36s %6.2fx  list %.0f ms, unpack %.0f ms     target <= 0.1x  %s\n", "list / unpack", r,
           list * 1000, unpack * 1000, (r <= 0.1 ? "met" : sprintf("NOT met, %.1fx over", r / 0.1))
    if (r > 0.1) ++missed
  }
  memory_check("unpack peak memory", peak)
  memory_check("  on two entries of " large_mib " MiB", large_peak)

  printf "\nPack and mglk of %d replaced SLZ type 1 entries, the library with 1 thread against one per core, best of 3\n",
         pack_entries
  speedup("pack speed-up", t1, tn, replaced, pack_entries, same, c1, cn)
  if (pack_peak != "-") printf "  pack peak memory: %.1f MiB\n", pack_peak / 1024
  speedup("mglk speed-up", m1, mn, mglk_replaced, pack_entries, mglk_same, mc1, mcn)

  printf "\nPack and mglk of %d replaced SLZ type 1 entries of %d KiB each, 1 thread against one per core, best of 3\n",
         small_entries, small_kib
  speedup("pack speed-up, small", s1, sn, s_replaced, small_entries, s_same, sc1, scn)
  speedup("mglk speed-up, small", sm1, smn, sm_replaced, small_entries, sm_same, smc1, smcn)

  printf "\nMany entries on every core: the library with 1 thread against one per core, best of 3\n"
  printf "(unpack extracts on 4 threads by default: past a few, its writes wait on the file system's\n"
  printf " directory and journal locks, so the default's figure stands beside the all-core one)\n"
  scaling_rows("stored entries of 1 to 256 KiB (" big_mib " MiB)", entries, bu1, bu4, bun, bl1, bln, bl_same)
  scaling_rows("stored entries of 0.5 to 4 KiB", many_entries, mu1, mu4, mun, ml1, mln, ml_same)
  if (m_unpack == "-" || m_list == "-" || m_unpack == "" || m_list == "") {
    printf "%-36s not measured (a run failed)\n", "list / unpack, many entries"
    ++unmeasured
  } else {
    r = m_list / m_unpack
    printf "%-36s %6.2fx  list %.0f ms, unpack %.0f ms     target <= 0.1x  %s\n",
           "list / unpack, many entries", r, m_list * 1000, m_unpack * 1000,
           (r <= 0.1 ? "met" : sprintf("NOT met, %.1fx over", r / 0.1))
    if (r > 0.1) ++missed
  }

  printf "\n%d targets not met, %d not measured\n", missed + deep_missed, unmeasured + deep_unmeasured
}
