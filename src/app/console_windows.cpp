#include "app/console.h"

#include <array>
#include <cstdio>

#include <conio.h>
#include <windows.h>

#include "app/messages.h"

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
  (void)std::fwrite(messages::press_any_key.data(), 1,
                    messages::press_any_key.size(), stdout);
  (void)_getch();
}

}  // namespace tanvex::app
