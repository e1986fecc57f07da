// The steps of the Windows file edge, each under the file that holds it (the
// copies are in copy.h, the names in names.h), and what they share.
#ifndef TANVEX_REWRITE_WINDOWS_EDGE_H
#define TANVEX_REWRITE_WINDOWS_EDGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "rewrite/rewrite.h"
#include "rewrite/steps.h"
#include "rewrite/windows/copy.h"

namespace tanvex::rewrite::edge {

// Reads and writes go in pieces that a DWORD can count.
constexpr std::size_t largest_piece = std::size_t{1} << 30;

// The longest path the system takes, in UTF-16 units.
constexpr std::size_t longest_path = 32768;

// Where a read, a write or a lock of a file starts, as the system takes it.
inline OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// The steps below are in opened_file.cpp: what the system tells of an open
// file, and the checks that it is still the file that was read.

// What the system tells of the open `file`. False when it cannot tell.
bool identify(HANDLE file, identity& id);

// Reads up to `count` bytes of the open `file` from `offset` on, as POSIX
// pread does: how many it read, 0 at the end, or -1 with `error` set.
std::ptrdiff_t read_at(HANDLE file, std::uint64_t offset, char* buffer,
                       std::size_t count, DWORD& error);

// Whether `target` still names the file that was read, the file is as it was
// when it was opened, and nothing keeps it from being replaced; `why` says
// which is not so.
bool still_the_file(const opened_file& file, const std::wstring& target,
                    failure& why);

// The steps below are in edge.cpp: failures, writing, whole paths, the lock,
// the rename and the kept date.

// Fills `why` with the failure of the call that just failed: false, always.
bool failed(failure& why);

// Fills `why` with one of the program's own reasons: false, always.
bool failed(failure& why, failure::kind what);

// Writes all of `bytes` to the open `file` from where it stands.
bool write_all(HANDLE file, std::string_view bytes, failure& why);

// The whole path that `path` names, so that the fresh file goes into the
// same folder, with room for the fresh file's name beside it.
bool whole_path(const path_char* path, std::wstring& whole, failure& why);

// Takes the lock that every run takes on the file before it writes
// anything, for as long as `hold` says.
lock_taken lock_file(const opened_file& file, lock_hold hold, failure& why);

// Whether a rename may take a name that holds a file.
enum class replacing : std::uint8_t { over_a_file, never };

// How a rename ended: done; the name taken, where nothing may be replaced;
// the file held, where a file may be replaced but another handle on it
// keeps it from being (where the system has no POSIX renames); or failed
// for another reason. `why` gives the system's error for all but done.
enum class renamed : std::uint8_t { done, taken, held, failed };

// Renames the open file `file` to `target` in one step: over whatever file
// is there (over_a_file), or failing where anything at all is there
// (never).
renamed rename_to(HANDLE file, const std::wstring& target, replacing how,
                  failure& why);

// Gives the fresh file, its text written, the last write time that
// `date_of` had when it was opened, where it is given; `told` hears of a
// time the system would not set, or set only to a coarser step.
void keep_date(HANDLE fresh, const opened_file* date_of, date_remarks& told);

// The steps below are in attributes.cpp: what the fresh file takes from the
// file.

// Gives the fresh file what ReplaceFileW would have kept of the old one: its
// attributes, its creation time and its access control list.
bool take_over(const opened_file& file, HANDLE fresh, failure& why);

// The steps below are in fresh_file.cpp: the fresh file, marked to go as it
// closes until it is placed.

// Whether a fresh file can be made beside `target`: one is made, marked to
// be deleted, and closed at once. False, with `why` saying why not.
bool fresh_file_can_be_made(const std::wstring& target, failure& why);

// Whether the file at `target`, which this program no longer holds open,
// may be replaced now, as check_replaceable describes it: false, with
// failure::kind::held_open, where a holder keeps it out.
bool may_be_replaced(const std::wstring& target, failure& why);

// Clears the fresh file's mark to be deleted as it closes, just before the
// rename; false, with `why` saying why, where it cannot.
using mark_clearer = std::function<bool(failure& why)>;
// Puts the fresh file, its text written and flushed, where it belongs,
// clearing its mark first: false where it did not.
using placer = std::function<bool(HANDLE fresh, const mark_clearer& clear)>;

// Writes the new text into a fresh file beside `target`, flushed to the
// disk, and hands it to `place`, which carries over what it must and puts it
// where it belongs. Until then the fresh file is marked to go when the
// program does, so that a kill leaves nothing of it; it goes, whatever
// happens, unless `place` has put it in place. Where `compared` is given and
// the new text is its text already, byte for byte, `same` says so and
// nothing is placed. One fresh file may be written while another waits to
// be placed: the one the interrupt handler removes is the newer.
bool write_fresh(const std::wstring& target, const content& write,
                 const opened_file* compared, bool& same, const placer& place,
                 failure& why, std::vector<leftover>* leftovers = nullptr,
                 DWORD stored_as = 0);
}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_WINDOWS_EDGE_H
