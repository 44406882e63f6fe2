// MGLK containers: the two mode handlers.
#pragma once

#include <string>

// Each returns true when the run did its whole job; failures are printed.
bool unmglk_container(const std::string& path);
bool mglk_container(const std::string& path);
