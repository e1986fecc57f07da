// Running the program under strace: a clean run traced first, to find where
// each system call of the rewrite comes, then runs with a fault injected at
// a chosen call, in a folder of their own.
#ifndef TANVEX_TESTS_REWRITE_TRACED_H
#define TANVEX_TESTS_REWRITE_TRACED_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/program.h"

namespace tanvex::testing {

// The map file every traced run converts.
inline const std::string traced_name = "TESTR01.txt";

// One line of a system call trace: its name, the name amd64 gives the same
// call (32-bit systems, i386 and armhf, have fcntl64 for fcntl, say), and
// the call as written.
struct traced_call {
  std::string syscall;
  std::string kind;
  std::string text;
};

// The name amd64 gives a call that 32-bit systems name otherwise.
inline std::string call_kind(const std::string& syscall) {
  for (const char* wide : {"fcntl64", "fchown32", "ftruncate64"}) {
    const std::string name = wide;
    if (syscall == name) return name.substr(0, name.size() - 2);
  }
  return syscall;
}

// Finds one call in a trace, and says what it looks for where it finds none.
struct call_picker {
  std::string looks_for;
  std::function<std::size_t(const std::vector<traced_call>&)> find;

  std::size_t operator()(const std::vector<traced_call>& calls) const {
    return find(calls);
  }
};
inline constexpr std::size_t not_found = static_cast<std::size_t>(-1);

inline bool is_one_of(const traced_call& call,
                      const std::vector<std::string>& kinds) {
  return std::find(kinds.begin(), kinds.end(), call.kind) != kinds.end();
}

inline std::string either(const std::vector<std::string>& kinds) {
  std::string names;
  for (const std::string& kind : kinds) {
    names += (names.empty() ? "" : " or ") + kind;
  }
  return names;
}

inline call_picker first_matching(
    std::string looks_for, std::function<bool(const traced_call&)> test) {
  return {std::move(looks_for), [test](const std::vector<traced_call>& calls) {
            for (std::size_t i = 0; i < calls.size(); ++i) {
              if (test(calls[i])) return i;
            }
            return not_found;
          }};
}

inline call_picker first_of(std::vector<std::string> kinds) {
  return first_matching(
      "the first " + either(kinds),
      [kinds](const traced_call& call) { return is_one_of(call, kinds); });
}

// The first call of `kind` that comes after the call `before` picks.
inline call_picker first_after(call_picker before, std::string kind) {
  return {"the first " + kind + " after " + before.looks_for,
          [before, kind](const std::vector<traced_call>& calls) {
            std::size_t i = before(calls);
            if (i == not_found) return not_found;
            while (++i < calls.size()) {
              if (calls[i].kind == kind) return i;
            }
            return not_found;
          }};
}

// The `n`th call (from 1) of any of `kinds`.
inline call_picker nth_of(int n, std::vector<std::string> kinds) {
  return {"call " + std::to_string(n) + " of " + either(kinds),
          [n, kinds](const std::vector<traced_call>& calls) {
            int seen = 0;
            for (std::size_t i = 0; i < calls.size(); ++i) {
              if (is_one_of(calls[i], kinds) && ++seen == n) return i;
            }
            return not_found;
          }};
}

// The last call of `kind`.
inline call_picker last_of(std::string kind) {
  return {"the last " + kind, [kind](const std::vector<traced_call>& calls) {
            for (std::size_t i = calls.size(); i-- > 0;) {
              if (calls[i].kind == kind) return i;
            }
            return not_found;
          }};
}

inline std::vector<traced_call> read_trace(const std::string& log) {
  std::vector<traced_call> calls;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    line.erase(0, line.find_first_not_of("0123456789 "));  // the process id
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    const std::string syscall = line.substr(0, paren);
    calls.push_back({syscall, call_kind(syscall), line});
  }
  return calls;
}

// The calls of the rewrite, as a clean run makes them.
inline const call_picker fresh_open = first_matching(
    "the openat of an unnamed fresh file", [](const traced_call& call) {
      return call.kind == "openat" &&
             call.text.find("O_TMPFILE") != std::string::npos;
    });
inline const call_picker fresh_write = first_after(fresh_open, "write");
inline const call_picker fresh_fsync = first_after(fresh_open, "fsync");
inline const call_picker naming = first_of({"linkat"});
inline const call_picker fresh_close = first_after(naming, "close");
inline const call_picker replacing =
    first_of({"rename", "renameat", "renameat2"});
inline const call_picker first_pwrite = first_of({"pwrite64"});
inline const call_picker reserving = first_of({"fallocate"});
inline const call_picker locking = first_matching(
    "the fcntl that takes the lock", [](const traced_call& call) {
      return call.kind == "fcntl" &&
             call.text.find("F_OFD_SETLK") != std::string::npos;
    });

// The first read of the map file `file`: through the descriptor that the
// look at its name gave, or that the file was opened again through.
inline call_picker map_read(const std::string& file) {
  const auto result = [](const std::string& text) {
    return text.substr(text.rfind("= ") + 2);
  };
  const auto find = [file, result](const std::vector<traced_call>& all) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].kind != "openat" ||
          all[i].text.find('"' + file + '"') == std::string::npos) {
        continue;
      }
      std::string fd = result(all[i].text);
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        const std::string& text = all[j].text;
        if (all[j].kind == "openat" &&
            text.find("\"/proc/self/fd/" + fd + "\"") != std::string::npos) {
          fd = result(text);
        } else if (text.rfind("pread64(" + fd + ",", 0) == 0) {
          return j;
        }
      }
    }
    return not_found;
  };
  return {"the first read of " + file, find};
}

// Runs the program under strace in a folder of its own, first as it is, to
// find where each call comes, and then with faults injected at chosen calls.
class Traced : public ProgramTest {
 protected:
  // The calls traced, with the names 32-bit systems give some of them. A
  // name behind ? is one that some systems lack (riscv64 has no rename).
  static constexpr const char* syscalls =
      "openat,pread64,write,pwrite64,fsync,close,linkat,?rename,?renameat,"
      "renameat2,fchown,?fchown32,fchmod,faccessat,faccessat2,unlinkat,"
      "fallocate,ftruncate,?ftruncate64,fcntl,?fcntl64";

  void SetUp() override {
    ProgramTest::SetUp();
    TANVEX_SKIP_ON_WINDOWS("the faults are injected into POSIX system calls");
    TANVEX_SKIP_UNDER_EMULATION(
        "strace would trace the emulator's own calls, not the program's");
    if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
    fs::create_directory(dir_ / "work");
  }

  // Traces a clean run on `bytes`, with `links` more names for the file.
  void trace(const std::string& bytes, int links = 0) {
    fs::create_directory(dir_ / "trace");
    prepare("trace", bytes, links);
    const outcome traced = strace({"-o", (dir_ / "trace.log").string(), "-e",
                                   std::string("trace=") + syscalls},
                                  "trace");
    ASSERT_EQ(traced.status, 0) << "strace cannot trace here";
    calls_ = read_trace(this->bytes("trace.log"));
  }

  // The injection of `fault` into the call that `pick` finds, and with
  // `onwards` into every later call of the same kind too.
  std::string inject(const call_picker& pick, const std::string& fault,
                     bool onwards = false) const {
    const std::size_t chosen = pick(calls_);
    if (chosen == not_found) {
      ADD_FAILURE() << "the clean run made no call that was looked for: "
                    << pick.looks_for;
      return {};
    }
    const std::string& syscall = calls_[chosen].syscall;
    const auto when = std::count_if(
        calls_.begin(),
        calls_.begin() + static_cast<std::ptrdiff_t>(chosen) + 1,
        [&](const traced_call& call) { return call.syscall == syscall; });
    return syscall + ":" + fault + ":when=" + std::to_string(when) +
           (onwards ? "+" : "");
  }

  // Puts the map file, and its other names, into `sub`.
  void prepare(const std::string& sub, const std::string& bytes,
               int links) const {
    put(sub + "/" + traced_name, bytes);
    if (given_away_) {
      ASSERT_EQ(chown((dir_ / sub / traced_name).c_str(), 65534, 65534), 0);
    }
    for (int i = 0; i < links; ++i) {
      fs::create_hard_link(dir_ / sub / traced_name,
                           dir_ / sub / ("LINK" + std::to_string(i)));
    }
  }

  // Runs the program in `work` with the injections.
  outcome run_injected(const std::vector<std::string>& injections,
                       const launch& how = {}) const {
    std::vector<std::string> options = {"-o", "/dev/null"};
    for (const std::string& setting : environment_) {
      options.insert(options.end(), {"-E", setting});
    }
    std::string traced = "trace=";
    for (const std::string& injection : injections) {
      if (injection.empty()) {
        ADD_FAILURE() << "an injection into no call";
        return {};
      }
      options.insert(options.end(), {"-e", "inject=" + injection});
      traced += injection.substr(0, injection.find(':')) + ",";
    }
    traced.pop_back();
    options.insert(options.end(), {"-e", traced});
    return strace(options, "work", how);
  }

  outcome strace(const std::vector<std::string>& options,
                 const std::string& sub, const launch& how = {}) const {
    std::vector<std::string> words = under_strace(options);
    words.push_back(program_path());
    words.insert(words.end(), options_.begin(), options_.end());
    words.push_back(traced_name);
    words.insert(words.end(), after_.begin(), after_.end());
    return child_process(words, dir_ / sub, how).wait();
  }

  std::vector<traced_call> calls_;
  // The options the program is given before the map file's name, and the
  // words after it.
  std::vector<std::string> options_;
  std::vector<std::string> after_;
  // Settings of the program's environment, as NAME=VALUE.
  std::vector<std::string> environment_;
  // Whether the map file belongs to another user, so that the fresh file
  // must be given its owner.
  bool given_away_ = false;
};

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_REWRITE_TRACED_H
