// The fresh file on Windows, in the states it goes through: made beside the
// map file under a random name and marked to be deleted as its handle
// closes, so that a kill or an interrupt leaves nothing of it (pending); its
// text written and flushed; given what the old file has; its mark cleared
// just before the rename that puts it in place (placed), or set again and
// the file removed where that fails.

// rand_s, from the system's random number generator, is declared only when
// the C runtime's own macro asks for it.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <cstdlib>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>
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

// A fresh file's whole path beside `target`, its name made from a random
// number. Empty when the system gives no random number.
std::wstring random_beside(const std::wstring& target) {
  const std::size_t cut = target.find_last_of(L"\\/:");
  const std::size_t base = cut == std::wstring::npos ? 0 : cut + 1;
  unsigned int random = 0;
  if (rand_s(&random) != 0) return {};
  return target.substr(0, base) + windows_names::fresh_name(random);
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

// Whether the open file goes when its last handle closes.
enum class on_close : std::uint8_t { deleted, kept };

// Marks the open file to be deleted when its last handle closes, or clears
// the mark, as it was marked.
bool delete_on_close(HANDLE file, marking how, on_close then) {
  const bool marked = then == on_close::deleted;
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
    fresh = random_beside(target);
    if (fresh.empty()) return INVALID_HANDLE_VALUE;
    for (const marking tried :
         {marking::from_creation, marking::after_creation}) {
      const DWORD flags =
          FILE_ATTRIBUTE_NORMAL | stored_as |
          (tried == marking::from_creation ? FILE_FLAG_DELETE_ON_CLOSE : 0);
      // Others may read it, as they may the file whose place it takes: from
      // the rename to the close it is the map file, and a reader of that (the
      // trunker, another run) would be refused its open otherwise. No one
      // else may write it.
      const HANDLE file = CreateFileW(
          fresh.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, flags,
          nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) break;
        return file;
      }
      how = tried;
      // A mark made at creation is kept only where it can be cleared again;
      // elsewhere the file goes as it is closed, and is made anew.
      if (delete_on_close(file, tried, on_close::kept) &&
          delete_on_close(file, tried, on_close::deleted)) {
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

}  // namespace

bool fresh_file_can_be_made(const std::wstring& target, failure& why) {
  std::wstring fresh;
  marking how = marking::from_creation;
  const HANDLE made = create_fresh(target, 0, fresh, how);
  if (made == INVALID_HANDLE_VALUE) return no_fresh(why);
  (void)CloseHandle(made);
  (void)DeleteFileW(fresh.c_str());
  return true;
}

bool may_be_replaced(const std::wstring& target, failure& why) {
  // A second name of the file, for a fresh file to be renamed over as the
  // real run renames over the first: what holds the file keeps both out.
  const std::wstring link = random_beside(target);
  if (link.empty() ||
      CreateHardLinkW(link.c_str(), target.c_str(), nullptr) == 0) {
    // Where the file can have no second name (FAT), a holder that lets no
    // one else have the file to themselves is all that shows.
    const HANDLE alone =
        CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | DELETE, 0, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (alone == INVALID_HANDLE_VALUE) {
      return GetLastError() != ERROR_SHARING_VIOLATION ||
             failed(why, failure::kind::held_open);
    }
    (void)CloseHandle(alone);
    return true;
  }
  std::wstring fresh;
  marking how = marking::from_creation;
  const HANDLE probe = create_fresh(target, 0, fresh, how);
  bool replaced = true;
  if (probe != INVALID_HANDLE_VALUE) {
    failure refused;
    replaced = !delete_on_close(probe, how, on_close::kept) ||
               rename_to(probe, link, replacing::over_a_file, refused) !=
                   renamed::held;
    // The fresh file goes as it closes, under whichever name it has.
    (void)delete_on_close(probe, how, on_close::deleted);
    (void)CloseHandle(probe);
    (void)DeleteFileW(fresh.c_str());
  }
  (void)DeleteFileW(link.c_str());
  return replaced || failed(why, failure::kind::held_open);
}

bool write_fresh(const std::wstring& target, const content& write,
                 const opened_file* compared, bool& same, const placer& place,
                 failure& why, std::vector<leftover>* leftovers,
                 DWORD stored_as) {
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
  bool ok = write(put, why);
  same = ok && held.same();
  // A text that is the file's own is not put in place, so it need not reach
  // the disk.
  ok = ok && (same || FlushFileBuffers(out) != 0 || failed(why));
  // The mark is cleared just before the rename, and set again if that fails.
  ok = ok && (same || place(out, [out, how](failure& not_cleared) {
                return delete_on_close(out, how, on_close::kept) ||
                       failed(not_cleared);
              }));
  if (!ok || same) (void)delete_on_close(out, how, on_close::deleted);
  if (CloseHandle(out) == 0 && ok && !same) ok = failed(why);
  if (!ok || same) (void)DeleteFileW(fresh.c_str());
  pending = 0;
  std::wmemcpy(pending_name.data(), waiting.c_str(), waiting.size() + 1);
  pending = was_pending;
  return ok;
}

}  // namespace tanvex::rewrite::edge
