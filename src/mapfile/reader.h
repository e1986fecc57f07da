// Reading a map file into its table.
#ifndef TANVEX_MAPFILE_READER_H
#define TANVEX_MAPFILE_READER_H

#include <string>

#include "mapfile/table.h"

namespace tanvex::mapfile {

// Reads the bytes of a map file into `table`, which takes them over. Applies
// the DOS text rules, checks the header (lines 2, 3 and 4 begin with "M", "O"
// and "P", and a character follows the plan line), takes a line right after
// the plan line that begins with "D" as the D line, and reads every record
// line to the end of the input in one forward pass. Each record's channel is
// decoded as soon as its output-channel field is complete. A record during
// which the input ends is kept, as a cut record, only once its output-channel
// field is complete. No field, line or record count is limited.
// Returns false when the header is not that of a map file; the table is then
// unspecified.
bool read_map(std::string bytes, map_table& table);

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_READER_H
