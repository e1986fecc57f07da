// A child process of the tests, its console output collected: started in
// a directory of its own, with its limits, and waited for; and a command run
// on a pseudo-terminal of its own.
#ifndef TANVEX_TESTS_APP_CHILD_PROCESS_H
#define TANVEX_TESTS_APP_CHILD_PROCESS_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

namespace tanvex::testing {

namespace fs = std::filesystem;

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

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_APP_CHILD_PROCESS_H
