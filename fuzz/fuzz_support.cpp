/*
 * Prints the broken property to stderr, then aborts, which libFuzzer treats as a crash.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void PropertyBroken(const char* target, const std::string& what) {
  std::fprintf(stderr, "property broken: %s: %s\n", target, what.c_str());
  std::abort();
}

}  // namespace fuzz
