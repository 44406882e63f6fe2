// Whether pack can make its new pair where it goes, asked before anything is
// written, by pack and by check alike, so that check fails exactly when
// pack would fail for its outputs.
#pragma once

#include <string>

#include "common/failure.h"

// Fails, naming what is at fault, when the new BIN `new_bin` or the new TBL
// `new_tbl` cannot be created or put in place of what has its name: their
// directory takes no new file (CantCreateIn, naming the directory), a
// directory stands at a name (OutputIsDirectory), or a FIFO, device or
// socket does (NotRegularFile).
Failure check_pack_outputs(const std::string& new_bin, const std::string& new_tbl);
