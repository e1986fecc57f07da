#include "app/console.h"

#include <array>
#include <cstdio>

#include <conio.h>
#include <windows.h>

#include "app/messages.h"

namespace tanvex::app {

void keep_window_open() {
  std::array<DWORD, 2> processes{};
  const DWORD count = GetConsoleProcessList(
      processes.data(), static_cast<DWORD>(processes.size()));
  DWORD mode = 0;
  const bool input = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  const bool output =
      GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  if (!wait_before_closing(count, input, output)) return;
  (void)std::fwrite(messages::press_any_key.data(), 1,
                    messages::press_any_key.size(), stdout);
  (void)_getch();
}

}  // namespace tanvex::app
