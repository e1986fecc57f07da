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

struct outcome {
  std::string output;
  int status = -1;     // the exit status, or 128 plus the signal that ended it
  std::string errors;  // what went to standard error, where it was kept
};

// How the child process is started.
struct launch {
  std::vector<std::string> prefix;  // a command that runs the program
  std::string program;  // a copy of the program to run, where not empty
  rlim_t file_size = RLIM_INFINITY;
  rlim_t address_space = RLIM_INFINITY;
  // Where standard error goes; the test's own when empty.
  std::string error_file;
  // Standard output is a pipe that nobody reads any more.
  bool broken_output = false;
  // Standard error goes where standard output goes, as with 2>&1.
  bool errors_with_output = false;
};

// A child process whose console output is collected.
class child_process {
 public:
  child_process(const std::vector<std::string>& command, const fs::path& dir,
                const launch& how = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (how.broken_output) {
      close(fds[0]);
      fds[0] = -1;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Nothing is typed to the program. Nor does it inherit the terminal of
      // whoever runs the tests: under Wine a terminal there starts a console
      // host, which would hold the output pipe open past the program's end.
      const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) _exit(127);
      dup2(fds[1], STDOUT_FILENO);
      if (fds[0] >= 0) close(fds[0]);
      close(fds[1]);
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (how.errors_with_output) {
        if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(127);
      } else if (!how.error_file.empty()) {
        const int err = open(how.error_file.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
      }
      // A signal that dumps core must leave no core file behind.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (how.file_size != RLIM_INFINITY) {
        const rlimit limit{how.file_size, how.file_size};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (how.address_space != RLIM_INFINITY) {
        const rlimit limit{how.address_space, how.address_space};
        setrlimit(RLIMIT_AS, &limit);
      }
      std::vector<char*> argv;
      for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
      }
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    output_fd_ = fds[0];
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  ~child_process() {
    if (pid_ > 0 && !waited_) wait();
  }

  pid_t pid() const {
    return pid_;
  }

  // Whether the process has not yet ended; it is left to wait() to reap.
  bool running() const {
    siginfo_t info{};
    return pid_ > 0 && !waited_ &&
           waitid(P_PID, static_cast<id_t>(pid_), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Reads the output until it holds `text`. False when it ends first.
  bool read_until(const std::string& text) {
    char buffer[256];
    while (early_output_.find(text) == std::string::npos) {
      const ssize_t got = read(output_fd_, buffer, sizeof buffer);
      if (got <= 0) return false;
      early_output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // Reads the output to its end and waits for the process to end. A process
  // that the program started and that lives on (a helper of Wine's, say)
  // may hold the output open after the program has gone: once the program
  // has ended, what is left in the pipe is read, and no more is waited for.
  outcome wait() {
    outcome result;
    result.output = std::move(early_output_);
    int status = 0;
    bool ended = false;
    if (output_fd_ >= 0) {
      char buffer[4096];
      for (;;) {
        pollfd ready{output_fd_, POLLIN, 0};
        const int events = poll(&ready, 1, ended ? 0 : 100);
        if (events < 0 && errno != EINTR) break;
        if (events > 0) {
          const ssize_t got = read(output_fd_, buffer, sizeof buffer);
          if (got <= 0) break;
          result.output.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        if (ended) break;
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
      }
      close(output_fd_);
    }
    output_fd_ = -1;
    waited_ = true;
    if (!ended) waitpid(pid_, &status, 0);
    result.status =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  bool waited_ = false;
  std::string early_output_;
};

// Whether a command can be found on PATH.
inline bool on_path(const std::string& command) {
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) ==
         0;
}

// What a shell command prints, or "" when it cannot be run.
inline std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  pclose(pipe);
  return output;
}

// What a terminal shows of `words`, run with standard output and standard
// error on one pseudo-terminal of their own; with `key_after`, a key is
// pressed once the terminal shows that text, and before it, with
// `answer_after`, the key `answer` once the terminal shows that.
inline std::string on_a_terminal(std::vector<std::string> words,
                                 const fs::path& dir,
                                 const std::string& key_after = "",
                                 const std::string& answer_after = "",
                                 char answer = 'n') {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return "no pseudo-terminal";
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  bool answered = answer_after.empty();
  bool pressed = key_after.empty();
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has gone
    shown.append(buffer, static_cast<std::size_t>(got));
    if (!answered && shown.find(answer_after) != std::string::npos) {
      answered = write(terminal, &answer, 1) == 1;
    } else if (answered && !pressed &&
               shown.find(key_after) != std::string::npos) {
      pressed = write(terminal, "x", 1) == 1;
    }
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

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
