// Faults during the rewrite: whatever fails, and wherever the program is
// stopped, the map file is either exactly the original or exactly the
// converted file, success is never reported on failure, and nothing but the
// program's own dot-named file (after SIGKILL alone) is left behind.
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include "app/program.h"
#include "mapfile/reader.h"
#include "mapfile/writer.h"
#include "plan/pairing.h"

namespace tanvex::testing {
namespace {

using Faults = ProgramTest;

const std::string name = "TESTR01.txt";

// A map file of `records` records of both ranges, many of them paired.
std::string large_map(int records) {
  // The seed is fixed, so a given record count yields the same text in every run.
  std::mt19937 random(7);
  std::string text = "Large site\r\nMAP=1\r\nOPTIONS=1\r\nPLAN=7\r\nD=1\r\n";
  for (int i = 0; i < records; ++i) {
    char line[64];
    // Channels run from 0 to 759 and are written in hexadecimal, so 759 becomes 2f7. With a group
    // number of at most 499 a line has 31 characters at most, which fits the buffer of 64.
    const unsigned channel = static_cast<unsigned>(random() % 760);
    std::snprintf(line, sizeof line, "v  412.0000,%x,%x,Group %d\r\n", channel,
                  channel, i % 500);
    text += line;
  }
  return text;
}

// Converts in memory with the program's own reader, pairing and writer, in that order. A
// comparison with the result therefore tests how the file was written, not whether the conversion
// is right. Text that the reader refuses gives an empty string, so a caller must check for that
// before it compares.
std::string converted(const std::string& bytes) {
  mapfile::map_table table;
  if (!mapfile::read_map(bytes, table)) return {};
  plan::pairrecords(table.line);
  return mapfile::render_map(table);
}

TEST_F(Faults, AWriteThatFailsPartWayLeavesTheOriginal) {
  TANVEX_SKIP_ON_WINDOWS("the file size limit is a POSIX process limit");
  const std::string original = large_map(20000);
  put(name, original);
  // A limit of 0 refuses the first byte, 64 stops among the first lines, and a third of the
  // original stops far into the text. Folding two records into one leaves at least half of them,
  // so the converted text does not fit that limit either.
  for (rlim_t limit : {rlim_t{0}, rlim_t{64}, rlim_t{original.size() / 3}}) {
    launch how;
    how.file_size = limit;
    const outcome result = run({name}, how);
    EXPECT_EQ(result.output, not_written) << limit;
    EXPECT_EQ(result.status, 1) << limit;
    EXPECT_EQ(bytes(name), original) << limit;
    // A partly written fresh file left in the folder would show up as a second name.
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << limit;
  }
}

// One line of a system call trace: its name, and the call as written.
struct traced_call {
  std::string syscall;
  // The line without its process id, with arguments and result, such as: openat(AT_FDCWD,
  // "TESTR01.txt", O_RDONLY) = 3
  std::string text;
};

using call_picker = std::function<std::size_t(const std::vector<traced_call>&)>;
// The largest size_t, which no index into a trace can reach.
constexpr std::size_t not_found = static_cast<std::size_t>(-1);

// The test is captured by value, because the picker is called after this function has returned.
call_picker first_matching(std::function<bool(const traced_call&)> test) {
  return [test](const std::vector<traced_call>& calls) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (test(calls[i])) return i;
    }
    return not_found;
  };
}

// The order of the names does not matter: the earliest call in the trace that bears one of them is
// picked. This covers systems where the same step is made through a different call, such as
// renameat for rename.
call_picker first_of(std::vector<std::string> syscalls) {
  return first_matching([syscalls](const traced_call& call) {
    return std::find(syscalls.begin(), syscalls.end(), call.syscall) !=
           syscalls.end();
  });
}

// The first call of `syscall` that comes after the call `before` picks.
call_picker first_after(call_picker before, std::string syscall) {
  return [before, syscall](const std::vector<traced_call>& calls) {
    std::size_t i = before(calls);
    // Without this return the increment below would wrap not_found round to 0, and the search
    // would start at the top of the trace.
    if (i == not_found) return not_found;
    while (++i < calls.size()) {
      if (calls[i].syscall == syscall) return i;
    }
    return not_found;
  };
}

std::vector<traced_call> read_trace(const std::string& log) {
  std::vector<traced_call> calls;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    // A last line without a newline still counts; the position then passes the end of the log and
    // the loop stops.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    // For a line with nothing but digits and spaces the search gives npos, and erase then empties
    // the line. It has no parenthesis and is skipped below.
    line.erase(0, line.find_first_not_of("0123456789 "));  // the process id
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos) continue;
    calls.push_back({line.substr(0, paren), line});
  }
  return calls;
}

// Works in two passes. A run without faults is traced to learn which calls the program makes; then
// each case picks one call from that trace, works out its number among the calls of the same name,
// and has strace inject the fault at that number in a new run. This relies on the program making
// the same calls in the same order each time.
TEST_F(Faults, EverySystemCallOfTheRewriteMayFail) {
  TANVEX_SKIP_ON_WINDOWS("the faults are injected into POSIX system calls");
  if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
  // A program built with AddressSanitizer cannot look for leaks when traced.
  const std::string no_leak_check = "ASAN_OPTIONS=detect_leaks=0";
  // The pickers see only what is traced, so a system call that a case is to pick must be in this
  // list.
  const std::string syscalls =
      "openat,read,write,fsync,close,rename,renameat,renameat2,fchown,fchmod,"
      "faccessat,faccessat2,unlink";
  // The two runs get folders of their own, and the trace log stays outside both, so that the
  // listing of the work folder holds nothing but what the program left there.
  fs::create_directory(dir_ / "trace");
  fs::create_directory(dir_ / "work");
  put("trace/" + name, example1);
  const outcome traced =
      child_process({"strace", "-f", "-qq", "-E", no_leak_check, "-o",
                     (dir_ / "trace.log").string(), "-e", "trace=" + syscalls,
                     program_path(), name},
                    dir_ / "trace")
          .wait();
  ASSERT_EQ(traced.output, updated) << "strace cannot trace here";
  const std::vector<traced_call> calls = read_trace(bytes("trace.log"));

  const call_picker fresh_open = first_matching([](const traced_call& call) {
    return call.syscall == "openat" &&
           call.text.find("O_EXCL") != std::string::npos;
  });
  // Finds the map file's descriptor from the result of its openat, then the first read on that
  // descriptor. If the result is 3, the call sought begins with "read(3,". The quotes around the
  // name keep out the dot-named fresh file, and an open that failed or was never read from is
  // passed over.
  const call_picker map_read = [](const std::vector<traced_call>& all) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string& text = all[i].text;
      if (all[i].syscall != "openat" ||
          text.find('"' + name + '"') == std::string::npos) {
        continue;
      }
      const std::string fd = text.substr(text.rfind("= ") + 2);
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        if (all[j].text.rfind("read(" + fd + ",", 0) == 0) return j;
      }
    }
    return not_found;
  };
  const call_picker fresh_write = first_after(fresh_open, "write");
  const call_picker fresh_fsync = first_after(fresh_open, "fsync");
  // Searched from the fsync rather than from the open, so that closes of other descriptors in
  // between are not taken for this one.
  const call_picker fresh_close = first_after(fresh_fsync, "close");
  const call_picker replacing = first_of({"rename", "renameat", "renameat2"});

  // A signal comes as the call is made, which goes through all the same.
  const std::string died;
  // An interrupted write is the one error that must still end in success, as it can be repeated.
  // Of the signals, the one at the rename finds the file converted, because the call itself goes
  // through; the two before it leave the original.
  const struct {
    const char* what;
    call_picker pick;
    std::string fault;
    // A reference, so the strings named in the table must outlive it.
    const std::string& output;
    int status;
    bool is_converted;
  } cases[] = {
      {"read of the map file fails", map_read, "error=EIO", not_located, 1,
       false},
      {"write permission is refused", first_of({"faccessat", "faccessat2"}),
       "error=EACCES", not_written, 1, false},
      {"the fresh file cannot be created", fresh_open, "error=EACCES",
       not_written, 1, false},
      {"the owner cannot be kept", first_of({"fchown"}), "error=EPERM",
       not_written, 1, false},
      {"the mode cannot be kept", first_of({"fchmod"}), "error=EPERM",
       not_written, 1, false},
      {"the disk is full", fresh_write, "error=ENOSPC", not_written, 1, false},
      {"the write is interrupted", fresh_write, "error=EINTR", updated, 0,
       true},
      {"the sync fails", fresh_fsync, "error=EIO", not_written, 1, false},
      {"the close fails", fresh_close, "error=EIO", not_written, 1, false},
      {"the rename fails", replacing, "error=EXDEV", not_written, 1, false},
      {"SIGTERM while writing", fresh_write, "signal=TERM", died, 128 + SIGTERM,
       false},
      {"SIGINT while syncing", fresh_fsync, "signal=INT", died, 128 + SIGINT,
       false},
      {"SIGHUP at the rename", replacing, "signal=HUP", died, 128 + SIGHUP,
       true},
  };
  for (const auto& c : cases) {
    const std::size_t chosen = c.pick(calls);
    ASSERT_NE(chosen, not_found) << c.what << ": the call was not made";
    const std::string& syscall = calls[chosen].syscall;
    // Counts up to and including the chosen call, since strace numbers from 1: if the second write
    // of the trace was picked, the fault comes at when=2.
    const auto when = std::count_if(
        calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(chosen) + 1,
        [&](const traced_call& call) { return call.syscall == syscall; });
    // Put back for each case, as the one before may have converted it.
    put("work/" + name, example1);
    const outcome result =
        child_process({"strace", "-f", "-qq", "-E", no_leak_check, "-o",
                       "/dev/null", "-e", "trace=" + syscall, "-e",
                       "inject=" + syscall + ":" + c.fault +
                           ":when=" + std::to_string(when),
                       program_path(), name},
                      dir_ / "work")
            .wait();
    EXPECT_EQ(result.output, c.output) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(bytes("work/" + name),
              c.is_converted ? example1_converted : example1)
        << c.what;
    EXPECT_EQ(listing("work"), std::vector<std::string>{name}) << c.what;
  }
}

TEST_F(Faults, AKillAtAnyMomentLeavesTheOriginalOrTheConvertedFile) {
  TANVEX_SKIP_ON_WINDOWS("under Wine the kill would reach the loader");
  const std::string original = large_map(200000);
  const std::string expected = converted(original);
  ASSERT_FALSE(expected.empty());

  // How long one whole run takes here, so that the kills fall all over it.
  put(name, original);
  // The measured time includes starting the program, as the delays below do too.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run({name}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(bytes(name), expected);

  std::mt19937 random(42);
  int killed = 0;
  int left_original = 0;
  int left_fresh_file = 0;
  const int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    put(name, original);
    child_process program(command({name}), dir_);
    // The delay runs from nothing to 999 thousandths of a whole run: with a run of 500 ms and a
    // draw of 250, the kill comes after 125 ms.
    std::this_thread::sleep_for(whole * (random() % 1000) / 1000);
    kill(program.pid(), SIGKILL);
    const outcome result = program.wait();
    // A program that finished before the kill reports its own status and is not counted.
    if (result.status == 128 + SIGKILL) ++killed;
    const std::string now = bytes(name);
    // Compared outside the macro, so that a failure does not print two texts of several megabytes.
    ASSERT_TRUE(now == original || now == expected) << "round " << round;
    if (now == original) ++left_original;
    for (const std::string& entry : listing()) {
      if (entry == name) continue;
      // A leftover must begin with a dot, the map file's name and another dot. It is removed so
      // that the next round counts only its own.
      ASSERT_EQ(entry.rfind("." + name + ".", 0), 0u) << entry;
      fs::remove(dir_ / entry);
      ++left_fresh_file;
    }
  }
  // If every run had ended before its kill, the checks above would have shown nothing about being
  // stopped.
  EXPECT_GT(killed, 0) << "no kill landed while the program ran";
  std::printf(
      "%d kills: %d while running, %d left the original, %d left a fresh "
      "file\n",
      rounds, killed, left_original, left_fresh_file);
}

// Runs the program as an unprivileged user: as `nobody` when the tests run
// as root, as the user itself otherwise.
class AsUser : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    TANVEX_SKIP_ON_WINDOWS("POSIX users and permissions");
    // The user's own run needs no prefix, and as_nobody_ stays false.
    if (geteuid() != 0) return;
    if (!on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    if (nobody == nullptr || nogroup == nullptr)
      GTEST_SKIP() << "no user nobody or group nogroup";
    nobody_uid = nobody->pw_uid;
    nobody_gid = nogroup->gr_gid;
    prefix_ = {"setpriv", "--reuid=nobody", "--regid=nogroup",
               "--clear-groups"};
    // The other user must be able to enter the test's folder to reach the map file.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    launch how;
    how.prefix = prefix_;
    // A trial run without arguments shows whether nobody can reach and start the program at all; a
    // failure there would look like a refused conversion in the tests.
    if (run({}, how).output != help_screen) {
      GTEST_SKIP()
          << "the program cannot be run as nobody from where it is built";
    }
    as_nobody_ = true;
  }

  // Gives a path to the user the program runs as.
  void own(const std::string& path) const {
    // Without the change of user, the files already belong to whoever runs the program.
    if (!as_nobody_) return;
    ASSERT_EQ(chown((dir_ / path).c_str(), nobody_uid, nobody_gid), 0) << path;
  }

  std::vector<std::string> prefix_;
  bool as_nobody_ = false;
  uid_t nobody_uid = 0;
  gid_t nobody_gid = 0;
};

// The refusals differ in what stands in the way. The read-only file lies in a folder open to
// everyone, where a rename would succeed, and is refused all the same. The folder of mode 0555
// holds a writable file but takes no fresh one. The last file may be written by nobody but belongs
// to root, an owner that nobody cannot give to a new file.
TEST_F(AsUser, ConvertsOnlyWhatItMayWriteAndOwn) {
  const struct {
    const char* what;
    mode_t dir_mode;
    mode_t file_mode;
    bool own_dir;
    bool own_file;
    bool root_only;
    // Must stay a reference: the checks below recognise success by the address of updated, which a
    // copy would not have.
    const std::string& output;
  } cases[] = {
      {"a file and a folder the user owns", 0755, 0644, true, true, false,
       updated},
      {"a file the user may not write", 0777, 0444, true, true, false,
       not_written},
      {"a folder that refuses new files", 0555, 0644, true, true, false,
       not_written},
      {"a file whose owner could not be kept", 0777, 0666, true, false, true,
       not_written},
  };
  for (const auto& c : cases) {
    if (c.root_only && !as_nobody_) continue;
    const fs::path sub = c.what;
    fs::create_directory(dir_ / sub);
    put((sub / name).string(), example1);
    ASSERT_EQ(chmod((dir_ / sub / name).c_str(), c.file_mode), 0);
    if (c.own_file) own((sub / name).string());
    if (c.own_dir) own(sub.string());
    // Set last, since a folder of mode 0555 would refuse the file to a user other than root.
    ASSERT_EQ(chmod((dir_ / sub).c_str(), c.dir_mode), 0);

    launch how;
    how.prefix = prefix_;
    const outcome result = run({(sub / name).string()}, how);
    EXPECT_EQ(result.output, c.output) << c.what;
    EXPECT_EQ(result.status, &c.output == &updated ? 0 : 1) << c.what;
    EXPECT_EQ(bytes((sub / name).string()),
              &c.output == &updated ? example1_converted : example1)
        << c.what;
    // Write permission is needed again to delete the file from its folder.
    ASSERT_EQ(chmod((dir_ / sub).c_str(), 0755), 0);
    EXPECT_EQ(listing(sub.string()), std::vector<std::string>{name}) << c.what;
  }
}

}  // namespace
}  // namespace tanvex::testing
