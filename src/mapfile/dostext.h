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

// Stores characters at `out` as they go on disk: each newline as CR LF, every
// other character as its own byte. `out` has room for twice as many bytes as
// there are characters. Returns the end of what was stored.
char* encode_dos_text(std::string_view chars, char* out);

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_DOSTEXT_H
