// The byte, file and path helpers in one include, for the code that has not
// moved to the narrower headers yet.
#pragma once

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/paths.h"
