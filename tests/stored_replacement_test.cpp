// Replacements loaded one after another through one thread's scratch: each
// comes out as a fresh load makes it, whatever was loaded before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/slz_fixtures.h"
#include "fixtures/test_dir.h"
#include "stored/stored.h"

namespace {

struct ReplacementCase {
  const char* name;
  Bytes content;  // empty with `missing`: no file at all
  StoredForm form;
  bool missing = false;
};

const ReplacementLimit kLimit{UINT32_MAX, Failure::cant_write("too large"),
                              Failure::cant_write("cannot encode")};

// The stored bytes a replacement must get, built without the loader.
Bytes expected_stored(const ReplacementCase& c) {
  if (!c.form.stream) return c.content;
  return slz_stream_of(c.form.type, c.content, c.form.magic);
}

TEST(StoredReplacement, OneScratchServesReplacementsOfEveryFormAndSize) {
  const size_t over_keep = static_cast<size_t>(kReplacementScratchKeep) + 4096;
  // Large after small and small after large, so that a buffer left longer
  // by an earlier job, or one kept past its bound, would show.
  const std::vector<ReplacementCase> cases = {
      {"text1", slz_sample_text(20000, 1), {true, false, 1}},
      {"runs3", slz_sample_runs(3000, 2), {true, true, 3}},
      {"large1", slz_sample_mixed(over_keep, 3), {true, false, 1}},
      {"words1", slz_sample_words(700, 4), {true, true, 1}},
      {"empty1", {}, {true, false, 1}},
      {"stored", slz_sample_text(5000, 5), {false, false, 0}},
      {"missing", {}, {true, false, 1}, true},
      {"mixed3", slz_sample_mixed(60000, 6), {true, false, 3}},
      {"tiny1", Bytes{'a'}, {true, false, 1}},
  };
  TestDir dir("replacement");
  for (const ReplacementCase& c : cases) {
    if (!c.missing) dir.write(c.name, c.content);
  }
  ReplacementScratch scratch;
  for (const ReplacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.at(c.name);
    const LoadedReplacement loaded = load_replacement(path, c.form, kLimit, 1, scratch);
    if (c.missing) {
      EXPECT_TRUE(loaded.failure.is(kCantOpen));
      EXPECT_EQ(loaded.failure.path, path);
      continue;
    }
    EXPECT_FALSE(loaded.failure);
    EXPECT_EQ(loaded.content_length, c.content.size());
    EXPECT_EQ(loaded.stored, expected_stored(c));
    // What a thread keeps between jobs stays within its bound.
    EXPECT_LE(scratch.content.capacity(), kReplacementScratchKeep);
    EXPECT_LE(scratch.stream.capacity(), replacement_cost(kReplacementScratchKeep));
  }
}

}  // namespace
