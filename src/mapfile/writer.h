// Writing a map file back from its table.
#ifndef TANVEX_MAPFILE_WRITER_H
#define TANVEX_MAPFILE_WRITER_H

#include <cstdint>
#include <string>

#include "mapfile/table.h"

namespace tanvex::mapfile {

// Renders the converted map file, in DOS text: header lines 1 to 3 as read,
// "PLAN=0", the D line if there is one, then every record read except the
// lower records of pairs. Each record line carries its leading characters,
// its frequency and its channel, then either its partner's channel (an upper
// record) or its input-channel field as read, and its last field as read. A
// cut record's line ends where the input ended.
std::string render_map(const map_table& table);

// Appends a frequency as printf's "%7.4f" writes it, in any locale.
void append_frequency(std::string& out, float frequency);

// Appends a channel as printf's "%x" writes its 16-bit value taken as
// unsigned.
void append_channel(std::string& out, std::int16_t channel);

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_WRITER_H
