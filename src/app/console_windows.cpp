#include "app/console.h"

#include <array>
#include <cstdio>
#include <string>

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "messages/messages.h"

namespace tanvex::app {

bool window_is_own() {
  std::array<DWORD, 2> processes{};
  const DWORD count = GetConsoleProcessList(
      processes.data(), static_cast<DWORD>(processes.size()));
  DWORD mode = 0;
  const bool input = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  const bool output =
      GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  return wait_before_closing(count, input, output);
}

void keep_window_open() {
  if (!window_is_own()) return;
  // A window that cannot show the prompt closes as it would anyway.
  (void)std::fwrite(messages::press_any_key.data(), 1,
                    messages::press_any_key.size(), stdout);
  (void)_getch();
}

bool asked_anyway(console& out) {
  if (!window_is_own()) return false;
  out.say(messages::convert_anyway);
  const int key = _getch();
  const bool yes = key == 'y' || key == 'Y';
  out.say(yes ? "y\n" : "\n");
  return yes;
}

namespace {

// Writes `utf8` to the console as UTF-16. False, having written nothing,
// where that stream is not a console.
bool write_to_console(stream to, std::string_view utf8) {
  const HANDLE console =
      GetStdHandle(to == stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) {
    return false;
  }
  const int size = MultiByteToWideChar(
      CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  // The size was asked of the same call: the text fits.
  (void)MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                            static_cast<int>(utf8.size()), wide.data(), size);
  DWORD written = 0;
  // Where the console takes none of it, the bytes go as they are.
  return WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()),
                       &written, nullptr) != 0;
}

// Whether standard output and standard error are one file or one pipe.
bool same_destination() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  if (output == INVALID_HANDLE_VALUE || errors == INVALID_HANDLE_VALUE ||
      output == nullptr || errors == nullptr) {
    return false;
  }
  if (output == errors) return true;
  // Two handles of one object (2>&1 duplicates the handle), where the
  // system can tell.
  using compare_handles = BOOL(WINAPI*)(HANDLE, HANDLE);
  const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  const auto compare =
      kernelbase == nullptr
          ? nullptr
          : reinterpret_cast<compare_handles>(reinterpret_cast<void*>(
                GetProcAddress(kernelbase, "CompareObjectHandles")));
  if (compare != nullptr && compare(output, errors) != 0) return true;
  // Two pipes: under Wine the two handles of one pipe are two objects that
  // nothing tells apart from two pipes. Taken as one, two pipes cost at most
  // an empty line before a reason; taken as two, one pipe would run a text
  // and a reason together on one line.
  if (GetFileType(output) == FILE_TYPE_PIPE &&
      GetFileType(errors) == FILE_TYPE_PIPE) {
    return true;
  }
  // One disk file, opened twice.
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return GetFileInformationByHandle(output, &a) != 0 &&
         GetFileInformationByHandle(errors, &b) != 0 &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

void write_text(stream to, std::string_view utf8) {
  if (write_to_console(to, utf8)) return;
  // Where the stream is no console, the UTF-8 bytes go as they are.
  (void)std::fwrite(utf8.data(), 1, utf8.size(),
                    to == stream::errors ? stderr : stdout);
}

bool one_destination() {
  return (_isatty(_fileno(stdout)) != 0 && _isatty(_fileno(stderr)) != 0) ||
         same_destination();
}

void output_as_bytes() {
  // Where the mode cannot be set, standard output is no file or pipe that
  // CR LF could be doubled on.
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

bool console::put_map(std::string_view piece, rewrite::failure& why) {
  // The system's own code, which its texts are for, as the C runtime's
  // errno would not be.
  SetLastError(0);
  if (std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size()) {
    return true;
  }
  constexpr unsigned long write_fault = 29;  // ERROR_WRITE_FAULT
  why = rewrite::failure::of_call(GetLastError() != 0 ? GetLastError()
                                                      : write_fault);
  why.path = messages::standard_output;
  return false;
}

}  // namespace tanvex::app
