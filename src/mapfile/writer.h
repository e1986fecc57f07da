// Writing a map file back from its table.
#ifndef TANVEX_MAPFILE_WRITER_H
#define TANVEX_MAPFILE_WRITER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mapfile/table.h"

namespace tanvex::mapfile {

// Renders the converted map file, in DOS text: header lines 1 to 3 as read,
// "PLAN=0", the D line if there is one, then every record read except the
// lower records of pairs. Each record line carries its leading characters,
// its frequency and its channel, then either its partner's channel (an upper
// record) or its input-channel field as read, and its last field as read. A
// cut record's line ends where the input ended.
//
// The text goes to `put` in pieces of about a mebibyte, in order, so that the
// whole new file never has to be held. Rendering stops, returning false, as
// soon as `put` returns false.
using byte_sink = std::function<bool(std::string_view)>;
bool render_map(const map_table& table, const byte_sink& put);

// The same text, whole.
std::string render_map(const map_table& table);

// Appends a frequency as printf's "%7.4f" writes it, in any locale.
void append_frequency(std::string& out, float frequency);

// Appends a channel as printf's "%x" writes its 16-bit value taken as
// unsigned.
void append_channel(std::string& out, std::int16_t channel);

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_WRITER_H
