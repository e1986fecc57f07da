// rand_s, from the system's random number generator, is declared only when
// the C runtime's own macro asks for it.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <cstdlib>

#include "rewrite/backup_series.h"
#include "rewrite/render.h"
#include "rewrite/rewrite.h"
#include "rewrite/windows/edge.h"
#include "rewrite/windows/names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <aclapi.h>

namespace tanvex::rewrite {

namespace {

using namespace edge;

// The fresh file, to be removed should the console be interrupted. It is
// opened so that it can be removed while open: the removal then takes place
// when the dying program's handle closes, and the file can no longer be moved
// over the old one.
std::array<wchar_t, longest_path> pending_name{};
volatile LONG pending = 0;

BOOL WINAPI remove_pending(DWORD) {
  if (pending != 0) (void)DeleteFileW(pending_name.data());
  return FALSE;  // on to the default handler, which ends the program
}

// Removes the fresh file when the console is interrupted, for as long as it
// lives.
class interrupt_guard {
 public:
  interrupt_guard() {
    installed_ = SetConsoleCtrlHandler(remove_pending, TRUE) != 0;
  }
  ~interrupt_guard() {
    if (installed_) (void)SetConsoleCtrlHandler(remove_pending, FALSE);
  }
  interrupt_guard(const interrupt_guard&) = delete;
  interrupt_guard& operator=(const interrupt_guard&) = delete;

 private:
  bool installed_ = false;
};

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

// A name beside `target` that no user would choose: ".tanvex-", eight
// hexadecimal digits and `suffix`, short enough for any folder whatever the
// file's own name. Empty when the system gives no random number.
std::wstring random_beside(const std::wstring& target, const wchar_t* suffix) {
  const std::size_t cut = target.find_last_of(L"\\/:");
  const std::size_t base = cut == std::wstring::npos ? 0 : cut + 1;
  unsigned int random = 0;
  if (rand_s(&random) != 0) return {};
  std::wstring name = target.substr(0, base) + L".tanvex-";
  for (int shift = 28; shift >= 0; shift -= 4) {
    name += L"0123456789abcdef"[(random >> shift) & 15];
  }
  return name + suffix;
}

// How a fresh file is marked to be deleted when its last handle closes.
enum class marking : std::uint8_t {
  // Marked as it is created, and the mark cleared with the newer call that
  // can clear it: nothing is left, whenever the program dies.
  from_creation,
  // Marked by the older call just after it is created, on a system that
  // cannot clear a mark made at creation.
  after_creation,
};

// Marks the open file to be deleted when its last handle closes, or clears
// the mark, as it was marked.
bool delete_on_close(HANDLE file, marking how, bool marked) {
  if (how == marking::from_creation) {
    constexpr auto disposition_info_ex =
        static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    constexpr DWORD delete_flag = 0x1;
    constexpr DWORD on_close = 0x8;
    DWORD flags = on_close | (marked ? delete_flag : 0);
    return SetFileInformationByHandle(file, disposition_info_ex, &flags,
                                      sizeof flags) != 0;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Creates a fresh file beside `target`, exclusively, under a random name,
// marked to be deleted when it is closed: from its creation where the
// system can clear such a mark, else just after. `how` tells which. It may
// be renamed, and given the old file's attributes and access control list,
// through the handle. `stored_as` holds the attributes it must be created
// with to be stored as the old file is: encrypted, as the system encrypts a
// file only as it is made.
HANDLE create_fresh(const std::wstring& target, DWORD stored_as,
                    std::wstring& fresh, marking& how) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fresh = random_beside(target, L"");
    if (fresh.empty()) return INVALID_HANDLE_VALUE;
    for (const marking tried :
         {marking::from_creation, marking::after_creation}) {
      const DWORD flags =
          FILE_ATTRIBUTE_NORMAL | stored_as |
          (tried == marking::from_creation ? FILE_FLAG_DELETE_ON_CLOSE : 0);
      const HANDLE file = CreateFileW(
          fresh.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
          FILE_SHARE_DELETE, nullptr, CREATE_NEW, flags, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) break;
        return file;
      }
      how = tried;
      // A mark made at creation is kept only where it can be cleared again;
      // elsewhere the file goes as it is closed, and is made anew.
      if (delete_on_close(file, tried, false) &&
          delete_on_close(file, tried, true)) {
        return file;
      }
      (void)CloseHandle(file);
      if (tried == marking::after_creation) {
        (void)DeleteFileW(fresh.c_str());
        return INVALID_HANDLE_VALUE;
      }
    }
  }
  return INVALID_HANDLE_VALUE;
}

// Fills `why` with the reason no fresh file could be made, the call that
// made it having just failed: false, always.
bool no_fresh(failure& why) {
  why = failure::of_call(GetLastError());
  switch (windows_names::why_no_fresh_file(why.code)) {
    case windows_names::no_fresh_file::write_protected:
      why.what = failure::kind::write_protected;
      break;
    case windows_names::no_fresh_file::no_new_files:
      why.what = failure::kind::no_new_files;
      break;
    case windows_names::no_fresh_file::other:
      break;
  }
  return false;
}

// Whether a fresh file can be made beside `target`: one is made, marked to
// be deleted, and closed at once. False, with `why` saying why not.
bool fresh_file_can_be_made(const std::wstring& target, failure& why) {
  std::wstring fresh;
  marking how = marking::from_creation;
  const HANDLE made = create_fresh(target, 0, fresh, how);
  if (made == INVALID_HANDLE_VALUE) return no_fresh(why);
  (void)CloseHandle(made);
  (void)DeleteFileW(fresh.c_str());
  return true;
}

// Whether `target` still names the file that was read, the file is as it was
// when it was opened, and nothing keeps it from being replaced; `why` says
// which is not so.
bool still_the_file(const opened_file& file, const std::wstring& target,
                    failure& why) {
  // Asking for the right to delete it fails while another program holds the
  // file open without letting it be deleted, which would keep it from being
  // replaced; sharing no writing fails while another program has it open
  // for writing, whose later writes would go to the old file.
  HANDLE named = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_SHARING_VIOLATION) return failed(why);
    named = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return failed(why);
    (void)CloseHandle(named);
    return failed(why, failure::kind::held_for_writing);
  }
  identity there;
  const bool known = identify(named, there) || failed(why);
  (void)CloseHandle(named);
  if (!known) return false;
  if (there.volume != file.seen().volume || there.index != file.seen().index) {
    return failed(why, failure::kind::moved);
  }
  identity now;
  if (!identify(file.handle(), now)) return failed(why);
  const identity& seen = file.seen();
  if (now.size != seen.size || now.written != seen.written ||
      now.changed != seen.changed) {
    return failed(why, failure::kind::changed);
  }
  return true;
}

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

// Takes the lock that every run takes on the file before it writes
// anything, held until the file is closed just before the rename: waits a
// little for another run, or another program that locks the file, then
// gives up with failure::kind::busy or failure::kind::locked. Where the
// volume has no such locks, nothing is locked. With `once`, it is let go
// at once: the dry run's look.
bool lock_file(const opened_file& file, bool once, failure& why) {
  constexpr int tries = 200;
  constexpr DWORD pause = 10;  // milliseconds
  const std::uint64_t ours = windows_names::run_byte;
  failure::kind meets = failure::kind::busy;
  for (int i = 0; i < tries; ++i) {
    if (lock_byte(file.handle(), ours)) {
      if (once) unlock_byte(file.handle(), ours);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      return true;
    }
    // A run locks its byte alone; a lock on the next byte too is another
    // program's, over more of the file.
    const bool wider = !lock_byte(file.handle(), ours + 1);
    if (!wider) unlock_byte(file.handle(), ours + 1);
    meets = wider ? failure::kind::locked : failure::kind::busy;
    Sleep(pause);
  }
  return failed(why, meets);
}

// The whole path that `path` names, so that the fresh file goes into the
// same folder, with room for the fresh file's name beside it.
bool whole_path(const path_char* path, std::wstring& whole, failure& why) {
  whole.resize(pending_name.size());
  const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(whole.size()),
                                        whole.data(), nullptr);
  if (length == 0) return failed(why);
  whole.resize(length < whole.size() ? length : 0);
  if (whole.empty() || whole.size() + 16 >= pending_name.size()) {
    why = failure::of_call(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// Whether the program runs under Wine, whose file systems keep a Unix mode
// and show it as an access control list. Wine maps a list that is set back
// to a mode whose group bits are the owner's, and executable where it may be
// read: any list written back would widen the file.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Gives the fresh file what ReplaceFileW would have kept of the old one: its
// attributes (hidden, system, archive, not content-indexed), its creation
// time and its access control list, inherited or its own as it was. The
// alternate data streams are not carried over: a map file has none that the
// radio program reads.
bool carry_over(const opened_file& file, HANDLE fresh, failure& why) {
  constexpr DWORD kept_attributes =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO old{};
  if (GetFileInformationByHandleEx(file.handle(), FileBasicInfo, &old,
                                   sizeof old) == 0) {
    return failed(why);
  }
  FILE_BASIC_INFO given{};
  given.CreationTime = old.CreationTime;
  given.FileAttributes = old.FileAttributes & kept_attributes;
  if (given.FileAttributes == 0) given.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(fresh, FileBasicInfo, &given, sizeof given) ==
      0) {
    return failed(why);
  }
  // A compressed file stays compressed; where the new one cannot be, it is
  // not put in place, and the system says why.
  if (windows_names::stored_as(old.FileAttributes).compressed) {
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD returned = 0;
    if (DeviceIoControl(fresh, FSCTL_SET_COMPRESSION, &format, sizeof format,
                        nullptr, 0, &returned, nullptr) == 0) {
      return failed(why);
    }
  }
  // The old file's access control list exactly, its inherited entries
  // marked as they are and its protection as it was: set as a whole
  // descriptor, so that the folder's inheritable entries are not applied
  // anew, which would widen a file moved in from a private folder. Under
  // Wine none is written: the fresh file keeps the mode Wine gives a new
  // file, the umask's.
  if (under_wine()) return true;
  DWORD needed = 0;
  (void)GetKernelObjectSecurity(file.handle(), DACL_SECURITY_INFORMATION,
                                nullptr, 0, &needed);
  // A file system without security (FAT) has no list to carry over.
  if (needed == 0) return true;
  std::vector<unsigned char> descriptor(needed);
  if (GetKernelObjectSecurity(file.handle(), DACL_SECURITY_INFORMATION,
                              descriptor.data(), needed, &needed) == 0) {
    return true;
  }
  if (SetKernelObjectSecurity(fresh, DACL_SECURITY_INFORMATION,
                              descriptor.data()) == 0) {
    const DWORD error = GetLastError();
    // A file system that keeps no security (FAT) takes none.
    if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
      why = failure::of_call(error);
      return false;
    }
  }
  return true;
}

// Whether a rename may take a name that holds a file.
enum class replacing : std::uint8_t { over_a_file, never };

// Renames the open file `file` to `target` in one step: over whatever file
// is there (over_a_file), with POSIX semantics where the system has them, so
// that even a file still open elsewhere gives way at once; or failing where
// anything at all is there (never).
bool rename_to(HANDLE file, const std::wstring& target, replacing how,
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
    return true;
  }
  const DWORD error = GetLastError();
  if (!over && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    return failed(why);
  }
  std::fill_n(buffer.data(), sizeof flags, 0);
  info->ReplaceIfExists = over ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileRenameInfo, info,
                                    static_cast<DWORD>(size)) != 0 ||
         failed(why);
}

// A file that a stopped run left beside the map file, held open so that no
// other program takes it meanwhile: its whole path, its size, whether it
// holds the map file's text as this run read it, and whether it holds the
// new text, as the new text is written.
struct leftover {
  std::wstring path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t size = 0;
  bool same_as_file = false;
  same_text_as held{nullptr};
};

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

// Removes the open file `file` as its handle closes.
void remove_as_closed(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                   sizeof disposition);
  (void)CloseHandle(file);
}

// Finds the files that a stopped run left beside `target`, the map file's
// whole path: names of the program's own that no process holds open. Those
// that hold nothing of value, empty or another name of the map file, are
// removed at once; the others are held open for the run to tell of.
std::vector<leftover> find_leftovers(const std::wstring& target,
                                     const opened_file& file) {
  std::vector<leftover> found;
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::wstring folder =
      cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW((folder + L".tanvex-*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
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
    if (id.volume == file.seen().volume && id.index == file.seen().index) {
      (void)DeleteFileW(left.path.c_str());
      continue;
    }
    // Shared with no one: a file another run is still writing is not taken.
    left.handle =
        CreateFileW(left.path.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (left.handle == INVALID_HANDLE_VALUE) continue;
    if (id.size == 0) {
      remove_as_closed(left.handle);
      continue;
    }
    left.size = id.size;
    left.same_as_file = holds_the_file(left.handle, left.size, file);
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
    if (placed && left.held.same()) {
      remove_as_closed(left.handle);
      continue;
    }
    (void)CloseHandle(left.handle);
    const std::size_t base = left.path.find_last_of(L"\\/");
    told.stopped_copies.push_back(
        {windows_names::shown_beside(
             shown, shown_name(left.path.substr(base + 1).c_str())),
         left.same_as_file, left.size});
  }
}

// Writes the new text into a fresh file beside `target`, flushed to the
// disk, and hands it to `place`, which carries over what it must and puts it
// where it belongs. Until then the fresh file is marked to go when the
// program does, so that a kill leaves nothing of it; it goes, whatever
// happens, unless `place` has put it in place. Where `compared` is given and
// the new text is its text already, byte for byte, `same` says so and
// nothing is placed. One fresh file may be written while another waits to
// be placed: the one the interrupt handler removes is the newer.
template <typename Place>
bool write_fresh(const std::wstring& target, const content& write,
                 const opened_file* compared, bool& same, const Place& place,
                 failure& why, std::vector<leftover>* leftovers = nullptr,
                 DWORD stored_as = 0) {
  const interrupt_guard guard;
  const std::wstring waiting(pending_name.data());
  const LONG was_pending = pending;
  std::wstring fresh;
  marking how = marking::from_creation;
  const HANDLE out = create_fresh(target, stored_as, fresh, how);
  if (out == INVALID_HANDLE_VALUE) return no_fresh(why);
  pending = 0;
  std::wmemcpy(pending_name.data(), fresh.c_str(), fresh.size() + 1);
  pending = 1;

  same_text_as held(compared);
  const auto put = [out, &held, leftovers](std::string_view piece,
                                           failure& refused) {
    held.take(piece);
    if (leftovers != nullptr) {
      for (leftover& left : *leftovers) left.held.take(piece);
    }
    return write_all(out, piece, refused);
  };
  bool ok =
      render(write, put, why) && (FlushFileBuffers(out) != 0 || failed(why));
  same = ok && held.same();
  // The mark is cleared just before the rename, and set again if that fails.
  ok = ok && (same || place(out, [out, how](failure& not_cleared) {
                return delete_on_close(out, how, false) || failed(not_cleared);
              }));
  if (!ok || same) (void)delete_on_close(out, how, true);
  if (CloseHandle(out) == 0 && ok && !same) ok = failed(why);
  if (!ok || same) (void)DeleteFileW(fresh.c_str());
  pending = 0;
  std::wmemcpy(pending_name.data(), waiting.c_str(), waiting.size() + 1);
  pending = was_pending;
  return ok;
}

// The text of `file` as it was read, handed over piece after piece.
content original_of(const opened_file& file) {
  return [&file](const piece_sink& put, failure& why) {
    std::string piece(std::size_t{1} << 16, '\0');
    for (std::uint64_t at = 0; at < file.opened_size();) {
      const std::ptrdiff_t got =
          file.read_at(at, piece.data(), piece.size(), why);
      if (got < 0) return false;
      if (got == 0) return failed(why, failure::kind::changed);
      if (!put({piece.data(), static_cast<std::size_t>(got)})) return false;
      at += static_cast<std::uint64_t>(got);
    }
    return true;
  };
}

// The number of the first name of the backup series of `target` to try: 0
// where NAME.bak holds nothing, else one above the highest number there.
unsigned first_free_backup(const std::wstring& target) {
  if (GetFileAttributesW((target + L".bak").c_str()) ==
          INVALID_FILE_ATTRIBUTES &&
      GetLastError() == ERROR_FILE_NOT_FOUND) {
    return 0;
  }
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::wstring_view last =
      std::wstring_view(target).substr(cut == std::wstring::npos ? 0 : cut + 1);
  long highest = 0;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((target + L".bak*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      highest = std::max(
          highest, backup_series::number_of<wchar_t>(found.cFileName, last));
    } while (FindNextFileW(search, &found) != 0);
    (void)FindClose(search);
  }
  return static_cast<unsigned>(highest) + 1;
}

// The suffix of the backup numbered `number` in the series.
std::wstring backup_suffix(unsigned number) {
  return number == 0 ? std::wstring(L".bak")
                     : L".bak." + std::to_wstring(number);
}

// The checks the replace makes before it writes anything, as
// check_replace describes them; `target` is then the file's whole path.
bool checked(const path_char* path, const opened_file& file,
             std::wstring& target, failure& why) {
  if ((file.attributes() & FILE_ATTRIBUTE_READONLY) != 0) {
    return failed(why, failure::kind::read_only);
  }
  target = file.final_path();
  // Where the system cannot tell the final path, the name as given.
  if (target.empty() && !whole_path(path, target, why)) return false;
  // Room for the fresh file's name beside the old one.
  if (target.size() + 16 >= pending_name.size()) {
    why = failure::of_call(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return still_the_file(file, target, why);
}

// Gives the fresh file, its text written, the last write time that
// `date_of` had when it was opened, where it is given; `told` hears of a
// time the system would not set, or set only to a coarser step (FAT keeps
// two seconds).
void keep_date(HANDLE fresh, const opened_file* date_of, date_remarks& told) {
  if (date_of == nullptr) return;
  const std::uint64_t written = date_of->seen().written;
  const FILETIME wanted{static_cast<DWORD>(written & 0xffffffffu),
                        static_cast<DWORD>(written >> 32)};
  if (SetFileTime(fresh, nullptr, nullptr, &wanted) == 0) {
    told.refused = GetLastError();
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

// Makes the backup of `file`, whose whole path is `target`: the original
// in a fresh file beside it, with the old file's attributes, creation and
// last write times and access control list, named by a rename that never
// replaces anything, under the first free name of the series. `number` is then
// its number in the series, and `made` its whole path.
bool make_backup(const opened_file& file, const std::wstring& target,
                 unsigned& number, std::wstring& made, failure& why) {
  constexpr unsigned most = 100000;
  bool same = false;
  const auto named = [&](HANDLE fresh, const auto& clear_mark) {
    // The backup keeps the original's last write time, as a copy that
    // keeps the file's times does.
    date_remarks dated;
    keep_date(fresh, &file, dated);
    if (!carry_over(file, fresh, why) || !clear_mark(why)) return false;
    for (number = first_free_backup(target); number < most; ++number) {
      made = target + backup_suffix(number);
      if (rename_to(fresh, made, replacing::never, why)) return true;
      if (why.code != ERROR_ALREADY_EXISTS && why.code != ERROR_FILE_EXISTS &&
          why.code != ERROR_ACCESS_DENIED) {
        return false;
      }
    }
    return false;
  };
  return write_fresh(target, original_of(file), nullptr, same, named, why,
                     nullptr,
                     windows_names::stored_as(file.attributes()).created_with);
}

// Whether a new text that is the file's own, byte for byte, is written all
// the same (a new file's) or not at all (a map file's).
enum class same_text : std::uint8_t { written, left };

// The replace, as replace_file describes it, the new text taking
// `date_of`'s last write time where it is given; `why` says why it failed.
bool replace(const path_char* path, opened_file& file, const content& write,
             backup kept, same_text same_as, const opened_file* date_of,
             failure& why, remarks& told) {
  std::wstring target;
  if (!checked(path, file, target, why) || !lock_file(file, false, why)) {
    return false;
  }
  // Named in the folder as the user named it, by the file's own name there.
  const std::string shown = shown_name(path);
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::string own = shown_name(target.substr(cut + 1).c_str());
  const auto beside = [&shown](const std::string& name) {
    return windows_names::shown_beside(shown, name);
  };
  if (kept == backup::keep && !windows_names::room_for(target, 4)) {
    why = failure::because(failure::kind::backup_name_too_long);
    why.path = beside(own + ".bak");
    return false;
  }
  unsigned number = 0;
  std::wstring made;
  const auto into_place = [&](HANDLE fresh, const auto& clear_mark) {
    if (!carry_over(file, fresh, why)) return false;
    // The backup is whole before the file is touched, and goes again where
    // the new text does not take the file's place.
    if (kept == backup::keep && !make_backup(file, target, number, made, why)) {
      why.what = failure::kind::no_backup;
      why.path = beside("");
      if (why.path.empty()) why.path = std::string(1, '.');
      return false;
    }
    bool placed = still_the_file(file, target, why);
    date_remarks dated;
    if (placed) {
      keep_date(fresh, date_of, dated);
      file.close();
      placed = clear_mark(why) &&
               rename_to(fresh, target, replacing::over_a_file, why);
    }
    if (!placed) {
      if (!made.empty()) (void)DeleteFileW(made.c_str());
      return false;
    }
    told.dated = dated;
    if (number != 0) {
      told.backup_in_series =
          beside(own + shown_name(backup_suffix(number).c_str()));
      told.first_backup = beside(own + ".bak");
    }
    return true;
  };
  std::vector<leftover> leftovers = find_leftovers(target, file);
  bool same = false;
  const bool done =
      write_fresh(target, write, same_as == same_text::left ? &file : nullptr,
                  same, into_place, why, &leftovers,
                  windows_names::stored_as(file.attributes()).created_with);
  settle_leftovers(leftovers, done, path, told);
  told.unchanged = done && same;
  return done;
}

}  // namespace

std::string system_text(unsigned long code) {
  std::array<char, 512> text{};
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, text.data(),
                     static_cast<DWORD>(text.size()), nullptr);
  // The system's texts end with a full stop and a line break.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(code);
  return {text.data(), length};
}

std::string shown_name(const path_char* path) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string name(static_cast<std::size_t>(size), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, path, -1, name.data(), size, nullptr,
                            nullptr);
  name.pop_back();  // the terminating NUL
  return name;
}

bool replace_file(const path_char* path, opened_file& file,
                  const content& write, remarks& told, failure& why,
                  backup kept, date dated) {
  return replace(path, file, write, kept, same_text::left,
                 dated == date::kept ? &file : nullptr, why, told);
}

bool check_replace(const path_char* path, const opened_file& file,
                   failure& why) {
  std::wstring target;
  return checked(path, file, target, why) && lock_file(file, true, why) &&
         fresh_file_can_be_made(target, why);
}

bool write_new_file(const path_char* path, const opened_file& in,
                    const content& write, remarks& told, failure& why,
                    date dated) {
  const opened_file* const date_of = dated == date::kept ? &in : nullptr;
  std::wstring target;
  if (!whole_path(path, target, why)) return false;
  // A device (NUL, CON, COM1) is named as one, and so is a stream of a file
  // (OUT.txt:stream), which no program would read as the file.
  const std::size_t cut = target.find_last_of(L"\\/");
  if (windows_names::names_a_device(target) ||
      target.find(L':', cut == std::wstring::npos ? 0 : cut) !=
          std::wstring::npos) {
    return failed(why, failure::kind::not_regular);
  }
  const DWORD there = GetFileAttributesW(target.c_str());
  if (there != INVALID_FILE_ATTRIBUTES) {
    if ((there & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return failed(why, failure::kind::folder);
    }
    // A file that is there is replaced as a map file is, keeping its own
    // attributes and access control list.
    opened_file out;
    if (!out.open(path, why)) return false;
    if (out.seen().volume == in.seen().volume &&
        out.seen().index == in.seen().index) {
      return failed(why, failure::kind::same_file);
    }
    return replace(path, out, write, backup::none, same_text::written, date_of,
                   why, told);
  }
  const auto into_place = [&](HANDLE fresh, const auto& clear_mark) {
    date_remarks kept_date;
    keep_date(fresh, date_of, kept_date);
    if (!clear_mark(why) ||
        !rename_to(fresh, target, replacing::over_a_file, why)) {
      return false;
    }
    told.dated = kept_date;
    return true;
  };
  bool same = false;
  return write_fresh(target, write, nullptr, same, into_place, why);
}

}  // namespace tanvex::rewrite
