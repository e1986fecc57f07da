#include "mapfile/dostext.h"

#include "mapfile/words.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tanvex::mapfile {

namespace {
constexpr char end_of_text = 26;  // Ctrl-Z
constexpr char carriage_return = 13;
}  // namespace

void decode_dos_text(std::string& bytes) {
  bytes.resize(std::min(bytes.find(end_of_text), bytes.size()));
  const std::size_t first = bytes.find(carriage_return);
  if (first == std::string::npos) return;
  // Close up the gaps left by the carriage returns in one pass. Every
  // character moves down, never up, so what is written has always been read.
  char* to = bytes.data() + first;
  const char* from = to;
  const char* const end = bytes.data() + bytes.size();
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: a word without a CR moves whole; of a word with
    // one, the bytes in front of its first CR move, and the CR is passed
    // over. Nothing is written past what has been read.
    while (end - from >= 8) {
      const std::uint64_t word = load_word(from);
      const std::uint64_t marks = matching_bytes(word, carriage_return);
      if (marks == 0) {
        std::memcpy(to, &word, sizeof word);
        to += sizeof word;
        from += sizeof word;
      } else {
        const auto kept = static_cast<std::size_t>(std::countr_zero(marks) / 8);
        std::memmove(to, from, kept);
        to += kept;
        from += kept + 1;
      }
    }
  }
  for (; from != end; ++from) {
    if (*from != carriage_return) *to++ = *from;
  }
  bytes.resize(static_cast<std::size_t>(to - bytes.data()));
}

char* encode_dos_text(std::string_view chars, char* out) {
  for (const char c : chars) {
    if (c == '\n') *out++ = carriage_return;
    *out++ = c;
  }
  return out;
}

}  // namespace tanvex::mapfile
