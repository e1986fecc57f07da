// rand_s, from the system's random number generator, is declared only when
// the C runtime's own macro asks for it.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <cstdlib>

#include "rewrite/render.h"
#include "rewrite/rewrite.h"
#include "rewrite/windows/edge.h"

#include <array>
#include <cstdint>
#include <string>

#include <windows.h>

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

// Creates a fresh file beside `target`, exclusively, under a random name that
// no user would choose: ".tanvex-" and eight hexadecimal digits, short enough
// for any folder whatever the file's own name.
HANDLE create_fresh(const std::wstring& target, std::wstring& fresh) {
  const std::size_t cut = target.find_last_of(L"\\/:");
  const std::size_t base = cut == std::wstring::npos ? 0 : cut + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned int random = 0;
    if (rand_s(&random) != 0) return INVALID_HANDLE_VALUE;
    std::wstring name = L".tanvex-";
    for (int shift = 28; shift >= 0; shift -= 4) {
      name += L"0123456789abcdef"[(random >> shift) & 15];
    }
    fresh = target.substr(0, base) + name;
    const HANDLE file =
        CreateFileW(fresh.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      return file;
    }
  }
  return INVALID_HANDLE_VALUE;
}

// Whether `target` still names the file that was read, the file is as it was
// when it was opened, and nothing keeps it from being replaced; `why` says
// which is not so.
bool still_the_file(const opened_file& file, const std::wstring& target,
                    failure& why) {
  // Asking for the right to delete it fails while another program holds the
  // file open without letting it be deleted, which would keep it from being
  // replaced.
  const HANDLE named =
      CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return failed(why);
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

// Writes the new text into a fresh file beside `target`, flushed to the
// disk, and hands it to `place`, which puts it where it belongs. The fresh
// file goes, whatever happens, unless `place` has put it in place.
template <typename Place>
bool write_fresh(const std::wstring& target, const content& write,
                 const Place& place, failure& why) {
  const interrupt_guard guard;
  std::wstring fresh;
  const HANDLE out = create_fresh(target, fresh);
  if (out == INVALID_HANDLE_VALUE) return failed(why);
  std::wmemcpy(pending_name.data(), fresh.c_str(), fresh.size() + 1);
  pending = 1;

  const auto put = [out](std::string_view piece, failure& refused) {
    return write_all(out, piece, refused);
  };
  bool ok =
      render(write, put, why) && (FlushFileBuffers(out) != 0 || failed(why));
  if (CloseHandle(out) == 0 && ok) ok = failed(why);
  ok = ok && place(fresh);
  if (!ok) (void)DeleteFileW(fresh.c_str());
  pending = 0;
  return ok;
}

// The replace, as replace_file describes it; `why` says why it failed.
bool replace(const path_char* path, opened_file& file, const content& write,
             backup kept_as, failure& why, remarks& told) {
  if ((file.attributes() & FILE_ATTRIBUTE_READONLY) != 0) {
    return failed(why, failure::kind::read_only);
  }
  std::wstring target = file.final_path();
  // Where the system cannot tell the final path, the name as given.
  if (target.empty() && !whole_path(path, target, why)) return false;
  // Room for the fresh file's name beside the old one.
  if (target.size() + 16 >= pending_name.size()) {
    why = failure::of_call(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  if (!still_the_file(file, target, why)) return false;
  std::wstring kept;
  if (kept_as != backup::none) {
    kept = target + L".bak";
    // Named as the user named the file.
    const std::string shown = shown_name(path) + ".bak";
    const DWORD there = GetFileAttributesW(kept.c_str());
    if (there != INVALID_FILE_ATTRIBUTES &&
        (there & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      why = failure::because(failure::kind::backup_not_regular);
      why.place = shown;
      return false;
    }
    if (there != INVALID_FILE_ATTRIBUTES && kept_as == backup::keep_older) {
      told.backup_kept = shown;
      kept.clear();
    }
  }
  const bool backup = !kept.empty();
  // The old file's access control list, attributes and streams pass to the
  // new one, and the old file becomes the backup where one is asked for. A
  // program that holds the old file open without letting it be deleted keeps
  // it from being replaced.
  const auto into_place = [&](const std::wstring& fresh) {
    if (!still_the_file(file, target, why)) return false;
    file.close();
    return ReplaceFileW(
               target.c_str(), fresh.c_str(), backup ? kept.c_str() : nullptr,
               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0 ||
           failed(why);
  };
  return write_fresh(target, write, into_place, why);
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
                  backup kept) {
  return replace(path, file, write, kept, why, told);
}

bool write_new_file(const path_char* path, const opened_file& in,
                    const content& write, remarks& /*told*/, failure& why) {
  std::wstring target;
  bool written = whole_path(path, target, why);
  const DWORD there =
      written ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (there != INVALID_FILE_ATTRIBUTES) {
    if ((there & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      written = failed(why, failure::kind::folder);
    } else if ((there & FILE_ATTRIBUTE_READONLY) != 0) {
      written = failed(why, failure::kind::read_only);
    } else {
      const HANDLE named =
          CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      identity id;
      if (named != INVALID_HANDLE_VALUE && identify(named, id) &&
          id.volume == in.seen().volume && id.index == in.seen().index) {
        written = failed(why, failure::kind::same_file);
      }
      if (named != INVALID_HANDLE_VALUE) (void)CloseHandle(named);
    }
  }
  const auto into_place = [&](const std::wstring& fresh) {
    return MoveFileExW(fresh.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
               0 ||
           failed(why);
  };
  return written && write_fresh(target, write, into_place, why);
}

}  // namespace tanvex::rewrite
