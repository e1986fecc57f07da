// A Windows program that holds a file open as another program may, for the
// tests of the Windows rewrite:
//   tanvex_hold FILE MILLISECONDS [HOW]
// HOW is "read" (the default: reading, letting others read but not delete
// it), "read-shared" (reading, sharing everything), "write-shared"
// (writing, sharing everything; after the time it appends a line at the
// end), "run-lock" (reading, sharing everything, holding the lock a run of
// the program holds) or "wide-lock" (the same, with a lock over more bytes
// past the file's end, as another program may take), or "attributes" (a
// handle for its attributes alone, sharing everything, as an indexer or a
// file manager's preview holds one). It says "held"
// once the file is open, closes it after the time, and then says
// "released": that it did all it was asked.
// HOW "fresh" holds nothing at first: it says "watching", waits up to the
// time for a run's fresh file to appear beside FILE (named as a run names
// it), opens it for reading as a reader of the map file opens the file
// that takes the map file's place, and says "read" where it could, and
// "refused" where it could not; or "none" where no fresh file appeared.
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>

#include "rewrite/windows/names.h"

namespace {

// Waits up to `milliseconds` for a fresh file beside `file`, and says what
// opening it for reading found.
int read_fresh(const wchar_t* file, DWORD milliseconds) {
  const std::wstring named(file);
  const std::size_t cut = named.find_last_of(L"\\/:");
  const std::wstring folder =
      cut == std::wstring::npos ? L"" : named.substr(0, cut + 1);
  const std::wstring pattern =
      folder + std::wstring(tanvex::rewrite::windows_names::fresh_prefix) +
      L"*";
  (void)std::fputs("watching\n", stdout);
  (void)std::fflush(stdout);
  const ULONGLONG until = GetTickCount64() + milliseconds;
  for (; GetTickCount64() < until; Sleep(1)) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    bool fresh_name = false;
    do {
      fresh_name =
          tanvex::rewrite::windows_names::is_fresh_name(found.cFileName);
    } while (!fresh_name && FindNextFileW(search, &found) != 0);
    (void)FindClose(search);
    if (!fresh_name) continue;
    const HANDLE fresh =
        CreateFileW((folder + found.cFileName).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Gone between the look and the open: the next one is waited for.
    if (fresh == INVALID_HANDLE_VALUE &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
      continue;
    }
    (void)std::fputs(fresh == INVALID_HANDLE_VALUE ? "refused\n" : "read\n",
                     stdout);
    (void)std::fflush(stdout);
    if (fresh != INVALID_HANDLE_VALUE) (void)CloseHandle(fresh);
    return 0;
  }
  (void)std::fputs("none\n", stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 2;
  const wchar_t* how = argc == 4 ? argv[3] : L"read";
  if (std::wcscmp(how, L"fresh") == 0) {
    return read_fresh(argv[1],
                      static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  }
  const bool writing = std::wcscmp(how, L"write-shared") == 0;
  const bool run_lock = std::wcscmp(how, L"run-lock") == 0;
  const bool wide_lock = std::wcscmp(how, L"wide-lock") == 0;
  const DWORD sharing =
      std::wcscmp(how, L"read") == 0
          ? FILE_SHARE_READ
          : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  if (std::wcscmp(how, L"attributes") == 0) access = FILE_READ_ATTRIBUTES;
  const HANDLE file =
      CreateFileW(argv[1], access, sharing, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  // A run holds its mutex for the file too.
  BY_HANDLE_FILE_INFORMATION info{};
  if (run_lock && (GetFileInformationByHandle(file, &info) == 0 ||
                   CreateMutexW(nullptr, TRUE,
                                tanvex::rewrite::windows_names::run_mutex_name(
                                    info.dwVolumeSerialNumber,
                                    (std::uint64_t{info.nFileIndexHigh} << 32) |
                                        info.nFileIndexLow)
                                    .c_str()) == nullptr)) {
    return 1;
  }
  if (run_lock || wide_lock) {
    OVERLAPPED at{};
    const std::uint64_t run = tanvex::rewrite::windows_names::run_byte;
    const std::uint64_t from = run_lock ? run : run - 16;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    const DWORD length = run_lock ? 1 : 64;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   length, 0, &at) == 0) {
      return 1;
    }
  }
  (void)std::fputs("held\n", stdout);
  (void)std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  if (writing) {
    static const char line[] = "appended\r\n";
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_END) ==
            INVALID_SET_FILE_POINTER ||
        WriteFile(file, line, sizeof line - 1, &written, nullptr) == 0) {
      return 1;
    }
  }
  if (CloseHandle(file) == 0) return 1;
  (void)std::fputs("released\n", stdout);
  (void)std::fflush(stdout);
  return 0;
}
