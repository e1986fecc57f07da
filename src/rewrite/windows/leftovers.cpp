// The files a stopped run left beside the map file on Windows: found, told
// of, and removed where they hold nothing of value.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "rewrite/rewrite.h"
#include "rewrite/same_text.h"
#include "rewrite/windows/edge.h"
#include "rewrite/windows/names.h"

namespace tanvex::rewrite::edge {

namespace {

// Whether the open file `copy`, of `size` bytes, holds the text of `file`.
bool holds_the_file(HANDLE copy, std::uint64_t size, const opened_file& file) {
  if (size != file.opened_size()) return false;
  same_text_as against(&file);
  std::string piece(std::size_t{1} << 16, '\0');
  DWORD unread = 0;
  for (std::uint64_t at = 0; at < size;) {
    const std::ptrdiff_t got =
        read_at(copy, at, piece.data(), piece.size(), unread);
    if (got <= 0) return false;
    against.take({piece.data(), static_cast<std::size_t>(got)});
    at += static_cast<std::uint64_t>(got);
  }
  return against.same();
}

// Marks the open file `file` to be removed as its handle closes: false
// where it may not be (read-only).
bool marked_to_go(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

}  // namespace

// Finds the files that a stopped run left beside `target`, the map file's
// whole path: names of the program's own that no process holds open. Those
// that hold nothing of value, empty or another name of `file`, are removed
// at once; the others are held open for the run to tell of. Without `file`
// (a new file, which has no text yet), none is compared with it.
std::vector<leftover> find_leftovers(const std::wstring& target,
                                     const opened_file* file) {
  std::vector<leftover> found;
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::wstring folder =
      cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern =
      folder + std::wstring(windows_names::fresh_prefix) + L"*";
  const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !windows_names::is_fresh_name(entry.cFileName)) {
      continue;
    }
    leftover left;
    left.path = folder + entry.cFileName;
    // Another name of the map file is told first, by a look that shares
    // everything, as the map file itself is open.
    const HANDLE look = CreateFileW(
        left.path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    identity id;
    const bool known = look != INVALID_HANDLE_VALUE && identify(look, id);
    if (look != INVALID_HANDLE_VALUE) (void)CloseHandle(look);
    if (!known) continue;
    if (file != nullptr && id.volume == file->state().seen.volume &&
        id.index == file->state().seen.index) {
      (void)DeleteFileW(left.path.c_str());
      continue;
    }
    // Shared with no one: a file another run is still writing is not taken.
    // One that may not be removed (read-only) is still told of.
    left.handle =
        CreateFileW(left.path.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (left.handle == INVALID_HANDLE_VALUE &&
        GetLastError() == ERROR_ACCESS_DENIED) {
      left.handle =
          CreateFileW(left.path.c_str(), GENERIC_READ, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      left.removable = false;
    }
    if (left.handle == INVALID_HANDLE_VALUE) continue;
    left.size = id.size;
    if (id.size == 0 && left.removable) {
      left.removable = marked_to_go(left.handle);
      if (left.removable) {
        (void)CloseHandle(left.handle);
        continue;
      }
    }
    left.same_as_file =
        file != nullptr && holds_the_file(left.handle, left.size, *file);
    const HANDLE handle = left.handle;
    left.held = same_text_as(
        [handle](std::uint64_t offset, char* buffer, std::size_t count) {
          DWORD unread = 0;
          return read_at(handle, offset, buffer, count, unread);
        },
        left.size);
    found.push_back(std::move(left));
  } while (FindNextFileW(search, &entry) != 0);
  (void)FindClose(search);
  return found;
}

// Once the run is over: removes each leftover that holds the new text, now
// the file's (`placed`), and tells of the others, named as the user named
// the map file's folder in `path`.
void settle_leftovers(std::vector<leftover>& found, bool placed,
                      const path_char* path, remarks& told) {
  const std::string shown = shown_name(path);
  for (leftover& left : found) {
    const bool gone = placed && left.held.same() && left.removable &&
                      marked_to_go(left.handle);
    (void)CloseHandle(left.handle);
    if (gone) continue;
    if (++told.stopped_found > remarks::stopped_copies_kept) continue;
    const std::size_t base = left.path.find_last_of(L"\\/");
    told.stopped_copies.push_back(
        {windows_names::shown_beside(
             shown, shown_name(left.path.substr(base + 1).c_str())),
         left.same_as_file,
         left.size,
         remarks::left_as::copy,
         {}});
  }
}

}  // namespace tanvex::rewrite::edge
