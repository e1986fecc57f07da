// The DOS text rules by which map files are read and written, applied in code
// so that every platform reads and writes the same bytes.
#ifndef TANVEX_MAPFILE_DOSTEXT_H
#define TANVEX_MAPFILE_DOSTEXT_H

#include <string>
#include <string_view>

namespace tanvex::mapfile {

// Turns the bytes of a file into the characters that reading delivers: the
// input ends at the first byte 26, and every carriage return is dropped,
// wherever it stands. Every other byte is a character as it is.
void decode_dos_text(std::string& bytes);

// Appends characters as they are stored on disk: each newline as CR LF, every
// other character as its own byte.
void append_dos_text(std::string& out, std::string_view chars);

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_DOSTEXT_H
