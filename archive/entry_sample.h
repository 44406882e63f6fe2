// The first bytes of an entry as the classifier wants them, shared by unpack
// and list so that both name an entry's file alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "archive/archive_index.h"
#include "archive/classify.h"

// The category unpack gives a non-empty entry that lies inside the BIN,
// and its content length (a compressed entry's from its header). Reads only
// the sample the classifier looks at, decoding a compressed entry only as
// far as the sample reaches; `sample` is the caller's buffer, reused. Reads
// with plat_read_at, one call per stretch, so the BIN position does not
// move. False on a read failure (the caller reports it).
bool classify_entry(FILE* bin, const ArchiveEntry& entry, std::vector<uint8_t>& sample,
                    const ContentCategory*& category, uint32_t& content_length);
