// rand_s, from the system's random number generator, is declared only when
// the C runtime's own macro asks for it.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <cstdlib>

#include "app/replace.h"

#include <array>
#include <cstdint>

#include <windows.h>

namespace tanvex::app {

namespace {

// The fresh file, to be removed should the console be interrupted. It is
// opened so that it can be removed while open: the removal then takes place
// when the dying program's handle closes, and the file can no longer be moved
// over the old one.
std::array<wchar_t, 32768> pending_name{};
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

// Reads and writes go in pieces that a DWORD can count.
constexpr std::size_t largest_piece = std::size_t{1} << 30;

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto piece =
        static_cast<DWORD>(std::min(bytes.size(), largest_piece));
    if (WriteFile(file, bytes.data(), piece, &written, nullptr) == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// Creates a fresh file of a random name beside `target`, exclusively.
HANDLE create_fresh(const std::wstring& target, std::wstring& fresh) {
  const std::size_t cut = target.find_last_of(L"\\/:");
  const std::size_t base = cut == std::wstring::npos ? 0 : cut + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned int random = 0;
    if (rand_s(&random) != 0) return INVALID_HANDLE_VALUE;
    std::wstring suffix = L".";
    for (int shift = 28; shift >= 0; shift -= 4) {
      suffix += L"0123456789abcdef"[(random >> shift) & 15];
    }
    fresh = target.substr(0, base) + L"." + target.substr(base) + suffix;
    const HANDLE file =
        CreateFileW(fresh.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      return file;
    }
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool read_file(const path_char* path, std::string& bytes,
               original_file& original) {
  const HANDLE file =
      CreateFileW(path, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileType(file) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(file, &info) != 0 &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (ok) {
    original.attributes = info.dwFileAttributes;
    // Where the system cannot tell the final path, the name as given is
    // used.
    original.final_path.resize(pending_name.size());
    const DWORD length = GetFinalPathNameByHandleW(
        file, original.final_path.data(),
        static_cast<DWORD>(original.final_path.size()), FILE_NAME_NORMALIZED);
    original.final_path.resize(length < original.final_path.size() ? length
                                                                   : 0);
    const std::uint64_t size =
        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // One byte more than the size, so that a file that grew is read whole.
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t total = 0;
    for (;;) {
      if (total == bytes.size()) bytes.resize(bytes.size() * 2);
      DWORD got = 0;
      const auto piece =
          static_cast<DWORD>(std::min(bytes.size() - total, largest_piece));
      if (ReadFile(file, bytes.data() + total, piece, &got, nullptr) == 0) {
        ok = false;
        break;
      }
      if (got == 0) break;
      total += got;
    }
    bytes.resize(total);
  }
  if (CloseHandle(file) == 0) ok = false;
  if (!ok) bytes.clear();
  return ok;
}

bool replace_file(const path_char* path, const original_file& original,
                  const content& write) {
  if ((original.attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  const std::wstring target =
      original.final_path.empty() ? std::wstring(path) : original.final_path;
  // Room for the fresh file's name: a dot and a suffix of nine characters.
  if (target.size() + 10 >= pending_name.size()) return false;

  const interrupt_guard guard;
  std::wstring fresh;
  const HANDLE file = create_fresh(target, fresh);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::wmemcpy(pending_name.data(), fresh.c_str(), fresh.size() + 1);
  pending = 1;

  bool ok = write([file](std::string_view piece) {
              return write_all(file, piece);
            }) &&
            FlushFileBuffers(file) != 0;
  if (CloseHandle(file) == 0) ok = false;
  constexpr DWORD kept_attributes =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  const DWORD attributes = original.attributes & kept_attributes;
  if (ok && attributes != 0) {
    ok = SetFileAttributesW(fresh.c_str(), attributes) != 0;
  }
  ok = ok &&
       MoveFileExW(fresh.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) (void)DeleteFileW(fresh.c_str());
  pending = 0;
  return ok;
}

}  // namespace tanvex::app
