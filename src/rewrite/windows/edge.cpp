// The steps the Windows rewrite's parts share: failures, writes, the whole
// path, the lock that keeps two runs apart, the rename and the kept date.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "rewrite/rewrite.h"
#include "rewrite/windows/edge.h"
#include "rewrite/windows/names.h"

namespace tanvex::rewrite::edge {

namespace {

// Locks the byte at `offset` of the open file, for as long as it is open,
// without waiting.
bool lock_byte(HANDLE file, std::uint64_t offset) {
  OVERLAPPED at = at_offset(offset);
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, 1, 0, &at) != 0;
}

void unlock_byte(HANDLE file, std::uint64_t offset) {
  OVERLAPPED at = at_offset(offset);
  (void)UnlockFileEx(file, 0, 1, 0, &at);
}

// Takes the run's mutex for the file, which it holds until it ends: false
// where another run holds it. Where the system gives no such mutex (the
// name is another kind of object's), the lock on the file alone keeps two
// runs apart. With `once`, it is let go at once.
bool take_run_mutex(const identity& id, bool once) {
  const HANDLE mutex =
      CreateMutexW(nullptr, FALSE,
                   windows_names::run_mutex_name(id.volume, id.index).c_str());
  if (mutex == nullptr) return true;
  const DWORD waited = WaitForSingleObject(mutex, 0);
  // A mutex whose run died is the next run's.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    (void)CloseHandle(mutex);
    return waited != WAIT_TIMEOUT;
  }
  if (once) {
    (void)ReleaseMutex(mutex);
    (void)CloseHandle(mutex);
  }
  return true;
}

}  // namespace

// Fills `why` with the failure of the call that just failed: false, always.
bool failed(failure& why) {
  why = failure::of_call(GetLastError());
  return false;
}

// Fills `why` with one of the program's own reasons: false, always.
bool failed(failure& why, failure::kind what) {
  why = failure::because(what);
  return false;
}

bool write_all(HANDLE file, std::string_view bytes, failure& why) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto piece =
        static_cast<DWORD>(std::min(bytes.size(), largest_piece));
    if (WriteFile(file, bytes.data(), piece, &written, nullptr) == 0) {
      return failed(why);
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// Takes the lock that every run takes on the file before it writes
// anything: the run's mutex for the file, held until the run ends, and a
// lock on the file, held until the file is closed just before the rename.
// Another run gives failure::kind::busy at once; another program that locks
// the file is waited for a little, then gives failure::kind::locked. Where
// the volume has no such locks, nothing is locked. Tried once, both are let
// go at once: the dry run's look.
lock_taken lock_file(const opened_file& file, lock_hold hold, failure& why) {
  const bool once = hold == lock_hold::tried_once;
  if (!take_run_mutex(file.state().seen, once)) {
    why = failure::because(failure::kind::busy);
    return lock_taken::failed;
  }
  constexpr int tries = 200;
  constexpr DWORD pause = 10;  // milliseconds
  const std::uint64_t ours = windows_names::run_byte;
  for (int i = 0; i < tries; ++i) {
    if (lock_byte(file.state().handle, ours)) {
      if (once) unlock_byte(file.state().handle, ours);
      return lock_taken::held;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      why = failure::of_call(error);
      why.what = failure::kind::no_lock;
      return lock_taken::unheld;
    }
    // A run locks its byte alone; a lock on the next byte too is another
    // program's, over more of the file.
    const bool wider = !lock_byte(file.state().handle, ours + 1);
    if (!wider) {
      unlock_byte(file.state().handle, ours + 1);
      why = failure::because(failure::kind::busy);
      return lock_taken::failed;
    }
    Sleep(pause);
  }
  why = failure::because(failure::kind::locked);
  return lock_taken::failed;
}

bool whole_path(const path_char* path, std::wstring& whole, failure& why) {
  whole.resize(longest_path);
  const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(whole.size()),
                                        whole.data(), nullptr);
  if (length == 0) return failed(why);
  whole.resize(length < whole.size() ? length : 0);
  if (whole.empty() || whole.size() + 16 >= longest_path) {
    why = failure::of_call(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// Renames the open file `file` to `target` in one step: over whatever file
// is there (over_a_file), with POSIX semantics where the system has them, so
// that even a file still open elsewhere gives way at once; or failing where
// anything at all is there (never).
renamed rename_to(HANDLE file, const std::wstring& target, replacing how,
                  failure& why) {
  constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD replace_if_exists = 0x1;
  constexpr DWORD posix_semantics = 0x2;
  const bool over = how == replacing::over_a_file;
  const std::size_t size =
      sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(size, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  // The flags share their place with the older call's single flag.
  const DWORD flags = (over ? replace_if_exists : 0) | posix_semantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  if (SetFileInformationByHandle(file, rename_info_ex, info,
                                 static_cast<DWORD>(size)) != 0) {
    return renamed::done;
  }
  DWORD error = GetLastError();
  if (over || (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)) {
    std::fill_n(buffer.data(), sizeof flags, 0);
    info->ReplaceIfExists = over ? TRUE : FALSE;
    if (SetFileInformationByHandle(file, FileRenameInfo, info,
                                   static_cast<DWORD>(size)) != 0) {
      return renamed::done;
    }
    error = GetLastError();
  }
  why = failure::of_call(error);
  // Where nothing may be replaced, a name that is taken (a folder of it
  // gives access denied); where a file may be, another handle on it.
  const bool denied =
      error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
  if (!over && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
                error == ERROR_ACCESS_DENIED)) {
    return renamed::taken;
  }
  if (over && denied) return renamed::held;
  return renamed::failed;
}

// Gives the fresh file, its text written, the last write time that
// `date_of` had when it was opened, where it is given; `told` hears of a
// time the system would not set, or set only to a coarser step (FAT keeps
// two seconds).
void keep_date(HANDLE fresh, const opened_file* date_of, date_remarks& told) {
  if (date_of == nullptr) return;
  const std::uint64_t written = date_of->state().seen.written;
  const FILETIME wanted{static_cast<DWORD>(written & 0xffffffffu),
                        static_cast<DWORD>(written >> 32)};
  if (SetFileTime(fresh, nullptr, nullptr, &wanted) == 0) {
    told.refused(GetLastError());
    return;
  }
  FILETIME now{};
  if (GetFileTime(fresh, nullptr, nullptr, &now) == 0) return;
  const std::uint64_t set =
      (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  if (set == written) return;
  constexpr std::uint64_t fat_step = 20'000'000;  // 2 s in 100 ns
  told.shows_apart(set > written ? set - written : written - set, fat_step);
}

}  // namespace tanvex::rewrite::edge
