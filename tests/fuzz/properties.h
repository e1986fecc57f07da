// Properties that the conversion keeps for every input, whatever its bytes.
#ifndef TANVEX_TESTS_FUZZ_PROPERTIES_H
#define TANVEX_TESTS_FUZZ_PROPERTIES_H

#include <string>
#include <string_view>

namespace tanvex::testing {

// Converts `bytes` and checks that the result is the same read whole, a byte
// at a time and seven bytes at a time, that the file is rejected exactly when
// its header breaks the rules (as a separate, character-by-character reading of
// the header tells), that the linear pairing pass leaves the marks of the pass
// over every pair, and that the output is no longer than six times the input
// plus 8 bytes. Returns "" when all of that holds, otherwise what failed.
std::string check_conversion(std::string_view bytes);

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_FUZZ_PROPERTIES_H
