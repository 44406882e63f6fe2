// MGLK containers: the mode handlers unmglk, mglk, list and check.
#pragma once

#include <string>

// Each returns true when the run did its whole job; failures are printed.
bool unmglk_container(const std::string& path);
// mglk_container's `threads` is how many threads encode replacements (0: one
// per core); the container written and the messages are the same for every
// count.
bool mglk_container(const std::string& path, unsigned threads = 0);

// Prints one line per entry and per piece of a nested pack (what unmglk
// would write for it) and a summary; writes nothing.
bool list_container(const std::string& path, unsigned threads = 0);

// Prints what mglk would do, writing nothing: each file of the resource
// directory that it takes, with its entry (and piece) and how it is stored,
// and each file or folder it passes over, with the reason; then every SLZ
// entry or piece that does not decode. True when mglk would succeed and
// take every file in the directory.
bool check_container(const std::string& path);
