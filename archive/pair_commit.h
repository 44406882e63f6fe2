// Putting pack's new BIN/TBL pair in the place of the earlier `new_` pair,
// so that however the run ends, the two names hold one complete pair, or
// the files of an interrupted commit that the next pack puts right.
//
// The commit has names of its own beside the pair, all created new, never
// over anything: "$$$NEW$$$" and the final file name, "." and the commit's
// id ("$$$NEW$$$new_DATA.TBL.4711-1"), for a complete new file waiting to
// take its name; "$$$OLD$$$..." for the earlier file moved aside. In order:
// both new files get their $$$NEW$$$ names; the earlier TBL, then the
// earlier BIN, are moved aside; the new BIN, then the new TBL, take their
// names; only then are the earlier files removed. No file is renamed over
// or removed before both new ones are in place.
#pragma once

#include <string>

#include "common/failure.h"
#include "common/output_file.h"

// Commits the closed outputs `bin` and `tbl` as above. On a failure every
// step done is undone, so that the earlier pair is back in place; the
// failure is returned.
Failure commit_pair(OutputFile& bin, OutputFile& tbl);

// Finds the leftovers of commits interrupted beside the pair `new_bin`,
// `new_tbl` (by other runs) and ends them: a commit whose new pair was
// complete (it had made its $$$NEW$$$ TBL) is finished; of any other, the
// new BIN is removed and the earlier pair stays. `message` is the line that
// tells which (empty when there were no leftovers).
Failure recover_pair(const std::string& new_bin, const std::string& new_tbl, std::string& message);
