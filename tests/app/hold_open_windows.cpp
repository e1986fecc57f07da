// A Windows program that holds a file open for reading without letting it be
// deleted, as another program may, for the tests of the Windows rewrite:
//   tanvex_hold FILE MILLISECONDS
// It says "held" once the file is open, and closes it after the time.
#include <cstdio>
#include <cwchar>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  (void)std::fputs("held\n", stdout);
  (void)std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  (void)CloseHandle(file);
  return 0;
}
