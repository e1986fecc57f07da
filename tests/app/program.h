// Running the built program as a process, in a fresh directory of its own,
// and looking at what it leaves behind.
#ifndef TANVEX_TESTS_APP_PROGRAM_H
#define TANVEX_TESTS_APP_PROGRAM_H

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/child_process.h"
#include "fixture.h"

namespace tanvex::testing {

namespace fs = std::filesystem;

// The program under test: the one built beside the tests, or the one that
// TANVEX_PROGRAM names, started through the command in TANVEX_LAUNCHER when
// that is set (the Windows program runs under Wine).
inline std::string program_path() {
  const char* named = std::getenv("TANVEX_PROGRAM");
  return named != nullptr && *named != '\0' ? named : TANVEX_PROGRAM;
}
inline std::vector<std::string> program_launcher() {
  const char* launcher = std::getenv("TANVEX_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') return {};
  return {launcher};
}
inline bool windows_program() {
  const std::string path = program_path();
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

// A console text as it reaches the console: on Windows, as on DOS, each
// newline comes as CR LF.
inline std::string console(const std::string& text) {
  if (!windows_program()) return text;
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// The console texts, as the program must write them.
inline const std::string help_screen = console(
    "\n\n                       SA TANVEX program \n\n"
    "\n                                  TANVEX version " TANVEX_VERSION
    "\n"
    "                                  Converts trunker frequency maps\n"
    "                                  to the SA channel plan\n"
    "                                  Free software under the MIT licence\n\n"
    "\n Designed to update trunker frequency maps to the one used in SA.\n"
    " Use the command line arguments to enter the trunker file you want "
    "converted. \n"
    " ie TANVEX ????R??.txt \n\n"
    "\n This may not be the full frequency map but it seems to work for \n"
    " both voice and control channels. \n");
inline const std::string too_many =
    console("\nToo many command line inputs\nFor help enter  TANVEX");
inline const std::string not_located = "The file can not be located";
inline const std::string rejected = console(
    "\n\n\n The file was not updated it did not seem to be a ????R??.txt "
    "file \n\n\n");
inline const std::string not_written =
    console("\n\n\n The file was not updated it could not be written \n\n\n");
inline const std::string updated = console(
    "\n\n                The file was updated to the SA frequency map\n\n");

// What a run with --new-file says, with the new file's name.
inline std::string new_file_written(const std::string& out) {
  return console("\n\n                The new file " + out +
                 " was written with the SA frequency map\n\n");
}

inline const std::string version =
    console("tanvex " TANVEX_VERSION
            "\n"
            "Free software under the MIT licence: there is no warranty.\n");

// The line the program writes to standard error for a failure.
inline std::string reason_line(const std::string& name,
                               const std::string& reason) {
  return console("tanvex: " + name + ": " + reason + "\n");
}

inline const std::string example1 = file_bytes(fixture_path("example1.txt"));
// A file whose second line does not begin with M, as a map file's does.
inline const std::string bad_map = "N\r\nm\r\nO\r\nP\r\nv  1,1,1\r\n";
inline const std::string example1_converted =
    file_bytes(fixture_path("example1.converted.txt"));

// Skips a test that cannot apply to the Windows program.
#define TANVEX_SKIP_ON_WINDOWS(reason) \
  if (windows_program()) GTEST_SKIP() << "not on Windows: " << (reason)

// Whether the program runs under qemu-user, built for another machine.
inline bool emulated() {
  const std::vector<std::string> launcher = program_launcher();
  return !launcher.empty() && launcher[0].find("qemu-") != std::string::npos;
}

// Skips a test that cannot run under qemu-user.
#define TANVEX_SKIP_UNDER_EMULATION(reason) \
  if (emulated()) GTEST_SKIP() << "not under qemu-user: " << (reason)

// The words that run a command under strace with `options`, following its
// children. A program built with AddressSanitizer cannot look for leaks when
// traced.
inline std::vector<std::string> under_strace(
    const std::vector<std::string>& options) {
  std::vector<std::string> words = {"strace", "-f", "-qq", "-E",
                                    "ASAN_OPTIONS=detect_leaks=0"};
  words.insert(words.end(), options.begin(), options.end());
  return words;
}

// The calls that may rename a file, for strace: ? before those that some
// systems lack (riscv64 and loong64 have renameat2 alone).
inline const std::string rename_calls = "?rename,?renameat,renameat2";

// A command that strace stops right after the `when`th of its `call`s (of
// those on the file `path`, where one is given), logging to `log`, until
// the test lets it go on: a test does its part while the program is held,
// however long that takes on a busy machine, and waits for no moment.
struct held_call {
  std::string call;
  std::string log;
  std::string path;
  int when = 1;

  // The words that run a command so held, put before the command's own.
  std::vector<std::string> words() const {
    std::vector<std::string> options = {"-o", log};
    if (!path.empty()) options.insert(options.end(), {"-P", path});
    options.insert(
        options.end(),
        {"-e", "trace=" + call, "-e",
         "inject=" + call + ":signal=STOP:when=" + std::to_string(when)});
    return under_strace(options);
  }

  // Waits until the log shows the program stopped there. False when it
  // ended first, or has not come there after two minutes.
  bool reached() const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      const std::string text = file_bytes(log);
      if (!stopped_process(text).empty()) return true;
      if (text.find("+++ exited") != std::string::npos ||
          text.find("+++ killed") != std::string::npos ||
          std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Lets the held program go on.
  void release() const {
    const std::string pid = stopped_process(file_bytes(log));
    if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGCONT);
  }

 private:
  // The process that the log shows stopped, or "".
  static std::string stopped_process(const std::string& text) {
    const std::size_t at = text.find(" --- stopped by SIGSTOP ---");
    if (at == std::string::npos) return {};
    const std::size_t start = text.rfind('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       at - (start == std::string::npos ? 0 : start + 1));
  }
};

// A test in a fresh directory of its own, removed afterwards.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "tanvex-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The runner's own folder for recovery copies, the test's alone, in
    // place of the one in the user's home.
    ASSERT_EQ(setenv("XDG_STATE_HOME", (dir_.string() + ".state").c_str(), 1),
              0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all,
                        fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(dir_, ignored);
    fs::remove_all(dir_.string() + ".state", ignored);
  }

  // The runner's own folder, where a recovery copy goes that cannot go
  // beside the file, and the copies in it.
  fs::path own_folder() const {
    return dir_.string() + ".state/tanvex";
  }
  std::vector<std::string> own_copies() const {
    std::vector<std::string> names;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(own_folder(), none)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The command that runs the program with `args`.
  static std::vector<std::string> command(const std::vector<std::string>& args,
                                          const launch& how = {}) {
    std::vector<std::string> words = how.prefix;
    for (const std::string& word : program_launcher()) words.push_back(word);
    words.push_back(how.program.empty() ? program_path() : how.program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }

  // Runs the program in the test's directory. Standard error is kept beside
  // that directory, so that the directory holds only what the program left.
  outcome run(const std::vector<std::string>& args,
              const launch& how = {}) const {
    launch kept = how;
    if (kept.error_file.empty()) kept.error_file = dir_.string() + ".errors";
    outcome result = child_process(command(args, kept), dir_, kept).wait();
    // On two busy cores, Wine has been seen, rarely, to end a run with
    // status 1 before the program said anything: every failure of the
    // program's own says why on standard error. Such a run is told of and
    // made once more; one that did anything to the files fails its test all
    // the same, as the second run then finds them changed.
    if (windows_program() && !program_launcher().empty() &&
        result.status == 1 && result.output.empty() &&
        file_bytes(kept.error_file).empty()) {
      std::cerr << "Wine ended a run with status 1 and no word of the "
                   "program's; it is made again\n";
      result = child_process(command(args, kept), dir_, kept).wait();
    }
    if (how.error_file.empty()) {
      result.errors = file_bytes(kept.error_file);
      std::error_code ignored;
      fs::remove(kept.error_file, ignored);
    }
    return result;
  }

  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string bytes(const std::string& name) const {
    return file_bytes((dir_ / name).string());
  }
  std::vector<std::string> listing(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / sub)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_APP_PROGRAM_H
