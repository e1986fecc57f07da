// The open file on Windows: its handle, what was seen of it, reads, the
// checks that it is still the file that was read, and the system's texts.
#include <algorithm>
#include <string>

#include "rewrite/rewrite.h"
#include "rewrite/windows/edge.h"
#include "rewrite/windows/names.h"

namespace tanvex::rewrite {

namespace edge {

std::ptrdiff_t read_at(HANDLE file, std::uint64_t offset, char* buffer,
                       std::size_t count, DWORD& error) {
  OVERLAPPED at = at_offset(offset);
  DWORD got = 0;
  const auto piece = static_cast<DWORD>(std::min(count, largest_piece));
  if (ReadFile(file, buffer, piece, &got, &at) == 0) {
    error = GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool identify(HANDLE file, identity& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandle(file, &info) == 0 ||
      GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ==
          0) {
    return false;
  }
  id.volume = info.dwVolumeSerialNumber;
  id.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id.written = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
               info.ftLastWriteTime.dwLowDateTime;
  id.changed = basic.ChangeTime.QuadPart;
  return true;
}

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
  if (there.volume != file.state().seen.volume ||
      there.index != file.state().seen.index) {
    return failed(why, failure::kind::moved);
  }
  identity now;
  if (!identify(file.state().handle, now)) return failed(why);
  const identity& seen = file.state().seen;
  if (now.size != seen.size || now.written != seen.written ||
      now.changed != seen.changed) {
    return failed(why, failure::kind::changed);
  }
  return true;
}

}  // namespace edge

using edge::identify;
using edge::largest_piece;

opened_file::~opened_file() {
  close();
}

void opened_file::close() {
  // Opened for reading only, the file has nothing a failed close could lose.
  if (state_.handle != nullptr) (void)CloseHandle(state_.handle);
  state_.handle = nullptr;
}

bool opened_file::open(const path_char* path, failure& why) {
  return open_named(path, why) == named::file;
}

opened_file::named opened_file::open_named(const path_char* path,
                                           failure& why) {
  // A device (CON, NUL, COM1, and on older systems CON.txt) is no file to
  // read, and is not opened: its open would act on the device.
  std::wstring whole(edge::longest_path, L'\0');
  const DWORD whole_length = GetFullPathNameW(
      path, static_cast<DWORD>(whole.size()), whole.data(), nullptr);
  if (whole_length > 0 && whole_length < whole.size() &&
      windows_names::names_a_device(
          std::wstring_view(whole.data(), whole_length))) {
    why = failure::because(failure::kind::not_regular);
    return named::other;
  }
  // Other programs may go on reading, writing and even renaming the file;
  // the checks before the replace see what they did.
  const HANDLE file =
      CreateFileW(path, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    why = failure::of_call(error);
    // A folder cannot be opened as a file, and the system says only that
    // access is denied.
    const DWORD there = GetFileAttributesW(path);
    if (error == ERROR_ACCESS_DENIED && there != INVALID_FILE_ATTRIBUTES &&
        (there & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      why = failure::because(failure::kind::folder);
      return named::directory;
    }
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? named::nothing
               : named::other;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  identity id;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      !identify(file, id)) {
    why = failure::because(failure::kind::not_regular);
    (void)CloseHandle(file);
    return named::other;
  }
  state_.handle = file;
  state_.attributes = info.dwFileAttributes;
  state_.seen = id;
  // Left empty where the system cannot tell it.
  state_.final_path.resize(edge::longest_path);
  const DWORD length = GetFinalPathNameByHandleW(
      file, state_.final_path.data(),
      static_cast<DWORD>(state_.final_path.size()), FILE_NAME_NORMALIZED);
  state_.final_path.resize(length < state_.final_path.size() ? length : 0);
  return named::file;
}

std::ptrdiff_t opened_file::read_at(std::uint64_t offset, char* buffer,
                                    std::size_t count, failure& why) const {
  DWORD error = 0;
  const std::ptrdiff_t got =
      edge::read_at(state_.handle, offset, buffer, count, error);
  if (got < 0) why = failure::of_call(error);
  return got;
}

bool opened_file::is_open() const {
  return state_.handle != nullptr;
}

std::uint64_t opened_file::opened_size() const {
  return state_.seen.size;
}

bool output_is_file(const opened_file& file) {
  identity output;
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         GetFileType(handle) == FILE_TYPE_DISK && identify(handle, output) &&
         output.volume == file.state().seen.volume &&
         output.index == file.state().seen.index;
}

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

}  // namespace tanvex::rewrite
