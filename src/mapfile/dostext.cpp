#include "mapfile/dostext.h"

#include <algorithm>
#include <cstring>

namespace tanvex::mapfile {

namespace {
constexpr char end_of_text = 26;  // Ctrl-Z
constexpr char carriage_return = 13;
}  // namespace

void decode_dos_text(std::string& bytes) {
  bytes.resize(std::min(bytes.find(end_of_text), bytes.size()));
  std::size_t to = bytes.find(carriage_return);
  if (to == std::string::npos) return;
  // Close up the gaps left by the carriage returns, one run at a time.
  std::size_t from = to;
  while (from != bytes.size()) {
    ++from;  // past the carriage return
    const std::size_t next =
        std::min(bytes.find(carriage_return, from), bytes.size());
    std::memmove(bytes.data() + to, bytes.data() + from, next - from);
    to += next - from;
    from = next;
  }
  bytes.resize(to);
}

void append_dos_text(std::string& out, std::string_view chars) {
  for (;;) {
    const std::size_t newline = chars.find('\n');
    if (newline == std::string_view::npos) {
      out.append(chars);
      return;
    }
    out.append(chars.data(), newline);
    out.append("\r\n", 2);
    chars.remove_prefix(newline + 1);
  }
}

}  // namespace tanvex::mapfile
