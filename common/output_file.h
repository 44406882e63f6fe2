// A new output file, written without a name or under a temporary one
// beside its final name, and given the final name only when it is
// complete, so that no run, however it ends (a failure, Ctrl+C, a kill, a
// closed pipe), leaves a cut file under a final name. An output not
// finished is removed again. Every mode makes its outputs this way.
//
// Where the host has files without a name (Linux), the bytes go to one in
// the final name's directory, which gets its name in one step at the end
// and simply vanishes if the run ends first. Elsewhere, and to replace a
// file that exists, the temporary name is "$$$TEMP$$$", the final file
// name, ".", the process number, "-" and a count:
// "DATA/TIM2/$$$TEMP$$$00012.tm2.4711-3", renamed into place at the end. It
// is created exclusively, so it never opens, truncates or follows anything
// already there; a leftover after a crash is recognisable by its prefix
// and can be deleted.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/file_io.h"
#include "common/platform.h"

constexpr const char kTempPrefix[] = "$$$TEMP$$$";
// The names of pack's commit (archive/pair_commit.h): kept with kTempPrefix
// so that a directory listing tells every unfinished file of this program.
constexpr const char kCommitNewPrefix[] = "$$$NEW$$$";
constexpr const char kCommitOldPrefix[] = "$$$OLD$$$";

// How an output ends, chosen when it is made.
struct OutputOptions {
  // Put on disk before it takes its name (an output that replaces its
  // input must not be lost with the machine).
  bool sync = false;
  // The caller has looked: no directory stands at the path (one look less
  // for each of thousands of entries).
  bool no_directory_at_path = false;
};

class OutputFile {
 public:
  explicit OutputFile(std::string final_path, OutputOptions options = {});
  ~OutputFile();  // removes an output that was not finished
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for writing. CantOpen for the final path
  // when that names a directory or nothing can be created beside it,
  // NotRegularFile when it names a FIFO, device or socket.
  Failure create();
  bool created() const { return created_; }

  FILE* file() const { return file_.get(); }
  const std::string& path() const { return path_; }

  // The single end of an output. With no `content` failure it closes the
  // file, checking that every byte reached it (CantWrite), and gives it its
  // final name in one step, replacing what was there (CantReplace). With a
  // content failure, or when either step fails, the output is removed and
  // the first failure returned; a file under the final name is not touched.
  Failure finish(const Failure& content = {});

  // For outputs that must take their names together (a BIN and its TBL):
  // close() each, then commit() them in order. A failure of either leaves
  // the output to be removed by the destructor.
  Failure close();
  Failure commit();

  // Instead of commit(): gives the closed output the name `name`, in the
  // final name's directory, where nothing of that name may be (it never
  // replaces anything; false when it cannot, a CantWrite of path() for the
  // caller to report). The file is then the caller's to move on, and no
  // longer removed. Allocates nothing, so that a commit of several
  // outputs can undo what it did.
  bool name_new(const HostPath& name);

 private:
  void discard();
  bool create_named();

  std::string path_;
  // The temporary name, when the file has one; in the host's form, so
  // that removing it allocates nothing, even while an allocation failure
  // unwinds the stack.
  HostPath temp_;
  OutputOptions options_;
  FilePtr file_;
  bool unnamed_ = false;  // the file has no name until it is committed
  bool created_ = false;
  bool committed_ = false;
};

// A fresh temporary name beside `path`, not yet taken by this process.
std::string output_temp_name(const std::string& path);

// The name of a file that is not finished yet: `prefix`, the file name
// `name`, "." and `id`. Where the whole would pass the 255 bytes a file
// system takes for one name, the middle of `name` is left out (between
// two characters), so that an output whose own name fits always has one.
std::string unfinished_name(std::string_view prefix, std::string_view name, std::string_view id);

// The part of a temporary name that makes it this process's own and fresh:
// the process number, "-" and a count ("4711-3").
std::string output_temp_id();

// True when `id` has the form output_temp_id gives: digits, "-", digits.
bool is_temp_id(std::string_view id);

// True when the file name `name` is `prefix`, a name, "." and an id of that
// form ("$$$TEMP$$$00012.tm2.4711-3"): a name given only to a file that is
// not finished yet.
bool has_temp_name_form(std::string_view name, std::string_view prefix);
