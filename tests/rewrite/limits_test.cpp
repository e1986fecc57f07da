// The rewrite at the system's edges: locks of other programs, names looked
// at before they are opened, a file held open for writing, names at the
// system's limit, a console that has gone, large files and too little
// memory.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/program.h"
#include "maps.h"
#include "rewrite/rewrite_tests.h"
namespace tanvex::testing {
namespace {

using namespace rewrite_tests;

TEST_F(Rewrite, OnlyALockThatAWriterTakesKeepsARunOut) {
  TANVEX_SKIP_ON_WINDOWS("POSIX locks");
  // A reader's lock of any kind, over any range, is no writer's: the file
  // is replaced. Written into, which is done only under the run's own lock,
  // a file that a reader's lock covers whole is not.
  const struct {
    const char* what;
    int command;  // 0 for flock
    off_t length;
    bool blocks_writing_into;
  } readers[] = {
      {"flock", 0, 0, false},
      {"a POSIX lock of the whole file", F_SETLK, 0, true},
      {"an OFD lock of the whole file", F_OFD_SETLK, 0, true},
      {"a POSIX lock of its first bytes", F_SETLK, 10, false},
  };
  for (const auto& r : readers) {
    for (const bool linked : {false, true}) {
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      put(name, example1);
      if (linked) fs::create_hard_link(dir_ / name, dir_ / "LINK.txt");
      const int reader = open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      if (r.command == 0) {
        ASSERT_EQ(flock(reader, LOCK_SH), 0);
      } else {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = r.length;
        ASSERT_EQ(fcntl(reader, r.command, &lock), 0) << r.what;
      }
      const bool stops = linked && r.blocks_writing_into;
      const outcome dry = run({"--dry-run", name});
      EXPECT_EQ(dry.status, 0) << r.what << linked;
      const outcome result = run({name});
      EXPECT_EQ(result.output, stops ? not_written : updated)
          << r.what << linked;
      EXPECT_EQ(result.errors,
                stops ? reason_line(name,
                                    "the file must be written into, which is "
                                    "done only under a lock, and another "
                                    "program holds a reader's lock on all of "
                                    "it")
                      : "")
          << r.what << linked;
      EXPECT_EQ(result.status, stops ? 1 : 0) << r.what << linked;
      // Closing its descriptor lets a POSIX lock go: only now is the file
      // read.
      close(reader);
      EXPECT_EQ(bytes(name), stops ? example1 : example1_converted)
          << r.what << linked;
    }
  }
  // Another program's write lock on the file stops the dry run and the run
  // alike, named as what it is.
  fs::remove(dir_ / "LINK.txt");
  put(name, example1);
  const int writer = open((dir_ / name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0);
  const std::string locked =
      reason_line(name, "another program holds a lock on the file");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--dry-run", name},
        std::vector<std::string>{name}}) {
    const outcome result = run(words);
    EXPECT_EQ(result.output, not_written) << words[0];
    EXPECT_EQ(result.errors, locked) << words[0];
    EXPECT_EQ(result.status, 1) << words[0];
    EXPECT_EQ(bytes(name), example1) << words[0];
  }
  close(writer);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

TEST_F(Rewrite, LooksAtANameBeforeItOpensIt) {
  TANVEX_SKIP_ON_WINDOWS("POSIX FIFOs");
  ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0);
  // A writer waits on the FIFO for a reader, which the program must not be.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open((dir_ / name).c_str(), O_WRONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  const outcome result = run({name});
  EXPECT_EQ(result.output, not_located);
  EXPECT_EQ(result.errors, reason_line(name, "not a regular file"));
  EXPECT_EQ(result.status, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0)
      << "the writer was let through";
  kill(writer, SIGKILL);
  waitpid(writer, &status, 0);
}

TEST_F(Rewrite, WritesIntoAFileAnotherProgramHoldsOpenForWriting) {
  TANVEX_SKIP_ON_WINDOWS("POSIX leases");
  put(name, example1);
  const int writer = open((dir_ / name).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  struct stat before {};
  ASSERT_EQ(stat((dir_ / name).c_str(), &before), 0);
  const outcome result = run({name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.errors, "");
  // The other program's later writes still reach the file by its name.
  const std::string line = "v  412.0000,1f4,1f4,later\r\n";
  ASSERT_EQ(write(writer, line.data(), line.size()),
            static_cast<ssize_t>(line.size()));
  close(writer);
  struct stat after {};
  ASSERT_EQ(stat((dir_ / name).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(bytes(name), example1_converted + line);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

TEST_F(Rewrite, ConvertsANameOfTheLongestLengthAllowed) {
  const std::string longest = std::string(248, 'n') + "R01.txt";
  ASSERT_EQ(longest.size(), 255u);
  put(longest, example1);
  const outcome result = run({longest});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(bytes(longest), example1_converted);
  EXPECT_EQ(listing(), std::vector<std::string>{longest});
}

TEST_F(Rewrite, GoesOnWhenTheConsoleHasGone) {
  TANVEX_SKIP_ON_WINDOWS("POSIX pipes and SIGPIPE");
  put(name, example1);
  launch how;
  how.broken_output = true;
  // A script that retries on failure must not convert the file twice.
  const outcome result = run({name}, how);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(bytes(name), example1_converted);
}

// A file of several mebibytes, read from the disk a mebibyte at a time,
// converts exactly as the core converts it whole: pairs far apart, and
// newlines in leading characters across the reads.
TEST_F(Rewrite, ConvertsALargeFileAsTheCoreDoes) {
  std::string text = "Big site\r\nMAP=1\r\nOPTIONS=1\r\nPLAN=7\r\n";
  for (int i = 0; i < 150000; ++i) {
    char record[64];
    std::snprintf(record, sizeof record, "%s412.0000,%x,1,%d\r\n",
                  i % 1000 == 0 ? "\n\n\n" : "v  ", (i * 7) % 760, i);
    text += record;
  }
  put(name, text);
  const std::string expected = converted(text);
  // The newlines join lines into records, which the user asks for.
  const outcome result = run({"-f", name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(same_text(bytes(name), expected));
}

TEST_F(Rewrite, ConvertsInLittleMemoryAndNeverAborts) {
  TANVEX_SKIP_ON_WINDOWS("POSIX address space limits");
  TANVEX_SKIP_UNDER_EMULATION(
      "the emulator maps the program's memory itself, so an address space "
      "limit does not bind the program as it binds a native one");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
#endif
#endif
  // A map file of 160 MiB, nearly all of it the last field of its record,
  // against 64 MiB of address space: it is read a piece at a time.
  const std::string start = example1.substr(0, example1.size() - 2) + "z";
  const auto size = std::uintmax_t{160} << 20;
  put(name, start);
  ASSERT_EQ(truncate((dir_ / name).c_str(), static_cast<off_t>(size)), 0);
  launch how;
  how.address_space = rlim_t{64} << 20;
  outcome result = run({name}, how);
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  const std::string converted_start =
      example1_converted.substr(0, example1_converted.size() - 2) + "z";
  EXPECT_TRUE(same_text(bytes(name).substr(0, converted_start.size()),
                        converted_start));
  EXPECT_EQ(listing(), std::vector<std::string>{name});

  // With another name, the file is written in place, which needs the whole
  // new text in memory: there is not enough of it, and nothing is written.
  put(name, start);
  ASSERT_EQ(truncate((dir_ / name).c_str(), static_cast<off_t>(size)), 0);
  fs::create_hard_link(dir_ / name, dir_ / "OTHERR01.txt");
  result = run({name}, how);
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(fs::file_size(dir_ / name), size);
  EXPECT_EQ(bytes(name).substr(0, start.size()), start);
  EXPECT_EQ(listing(), (std::vector<std::string>{"OTHERR01.txt", name}));

  // A dry run keeps nothing of a field either: here a record's old
  // frequency text, all but the whole file, which is a hole of NULs.
  fs::remove(dir_ / "OTHERR01.txt");
  put(name, "Huge field\r\nM1\r\nO1\r\nP7\r\nv  ");
  const std::string tail = ",1f4,1f4,x\r\n";
  const int fd = open((dir_ / name).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size)),
            static_cast<ssize_t>(tail.size()));
  close(fd);
  result = run({"--dry-run", name}, how);
  EXPECT_EQ(result.output,
            "1 record read, 0 pairs folded, 1 record would be written\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace tanvex::testing
