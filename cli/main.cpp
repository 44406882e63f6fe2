#include "cli/dispatch.h"

int main(int argc, char** argv) { return slzpack_main(argc, argv); }
