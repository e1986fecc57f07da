// The program run as a process, in a fresh directory of its own, with its
// console output, exit status, the file's bytes and the directory's listing
// compared whole.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include "fixture.h"

namespace tanvex::app {
namespace {

namespace fs = std::filesystem;

const std::string help_screen =
    "\n\n                       SA TANVEX program \n\n"
    "\n                                  TANVEX version 1.0.0\n"
    "                                  Converts trunker frequency maps\n"
    "                                  to the SA channel plan\n"
    "                                  Free software under the MIT licence\n\n"
    "\n Designed to update trunker frequency maps to the one used in SA.\n"
    " Use the command line arguments to enter the trunker file you want "
    "converted. \n"
    " ie TANVEX ????R??.txt \n\n"
    "\n This may not be the full frequency map but it seems to work for \n"
    " both voice and control channels. \n";
const std::string too_many =
    "\nToo many command line inputs\nFor help enter  TANVEX";
const std::string not_located = "The file can not be located";
const std::string rejected =
    "\n\n\n The file was not updated it did not seem to be a ????R??.txt file "
    "\n\n\n";
const std::string not_written =
    "\n\n\n The file was not updated it could not be written \n\n\n";
const std::string updated =
    "\n\n                The file was updated to the SA frequency map\n\n";

struct outcome {
  std::string output;
  int status = -1;  // the exit status, or 128 plus the signal that ended it
};

// Limits for the child process.
struct limits {
  rlim_t file_size = RLIM_INFINITY;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "tanvex-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (!entry.is_symlink())
        fs::permissions(entry.path(), fs::perms::owner_all,
                        fs::perm_options::add);
    }
    fs::remove_all(dir_);
  }

  outcome run(const std::vector<std::string>& args, limits limit = {}) const {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      if (limit.file_size != RLIM_INFINITY) {
        const rlimit fsize{limit.file_size, limit.file_size};
        setrlimit(RLIMIT_FSIZE, &fsize);
        signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG
      }
      std::vector<char*> argv{const_cast<char*>(TANVEX_PROGRAM)};
      for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(TANVEX_PROGRAM, argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    outcome result;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string bytes(const std::string& name) const {
    return testing::file_bytes((dir_ / name).string());
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

const std::string example1 =
    testing::file_bytes(testing::fixture_path("example1.txt"));
const std::string example1_converted =
    testing::file_bytes(testing::fixture_path("example1.converted.txt"));

TEST_F(Program, ShowsTheHelpScreenWithoutAnArgument) {
  const outcome result = run({});
  EXPECT_EQ(result.output, help_screen);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(listing().empty());
}

TEST_F(Program, RefusesMoreThanOneArgumentAndOpensNothing) {
  put("TESTR01.txt", example1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"TESTR01.txt", "TESTR01.txt"},
        {"TESTR01.txt", "a", "b"}}) {
    const outcome result = run(args);
    EXPECT_EQ(result.output, too_many);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(bytes("TESTR01.txt"), example1);
    EXPECT_EQ(listing(), std::vector<std::string>{"TESTR01.txt"});
  }
}

TEST_F(Program, CannotLocateWhatIsNoRegularFile) {
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("nowhere.txt", dir_ / "dangling.txt");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const std::vector<std::string> before = listing();
  for (const char* name :
       {"missing.txt", "????R??.txt", "folder", "", "dangling.txt", "fifo"}) {
    const outcome result = run({name});
    EXPECT_EQ(result.output, not_located) << name;
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(listing(), before) << name;
  }
}

TEST_F(Program, ConvertsAMapFileInPlace) {
  for (const char* name : {"TESTR01.txt", "my map R01.txt", "-R01.txt"}) {
    put(name, example1);
    const outcome result = run({name});
    EXPECT_EQ(result.output, updated) << name;
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(bytes(name), example1_converted) << name;
    EXPECT_EQ(listing(), std::vector<std::string>{name});
    fs::remove(dir_ / name);
  }
  for (const char* example : {"example1", "example2"}) {
    put("SAMPR02.txt", testing::file_bytes(testing::fixture_path(
                           example + std::string(".txt"))));
    EXPECT_EQ(run({"SAMPR02.txt"}).output, updated);
    EXPECT_EQ(bytes("SAMPR02.txt"),
              testing::file_bytes(testing::fixture_path(
                  example + std::string(".converted.txt"))));
  }
}

TEST_F(Program, LeavesARejectedFileAsItWas) {
  const std::string not_a_map = "Name\r\nm1\r\nO1\r\nP7\r\nv  1.5,64,64,x\r\n";
  put("TESTR01.txt", not_a_map);
  put("empty.txt", "");
  for (const char* name : {"TESTR01.txt", "empty.txt"}) {
    const outcome result = run({name});
    EXPECT_EQ(result.output, rejected) << name;
    EXPECT_EQ(result.status, 1) << name;
  }
  EXPECT_EQ(bytes("TESTR01.txt"), not_a_map);
  EXPECT_EQ(bytes("empty.txt"), "");
  EXPECT_EQ(listing(), (std::vector<std::string>{"TESTR01.txt", "empty.txt"}));
}

TEST_F(Program, KeepsPermissionBitsAndSymbolicLinks) {
  fs::create_directory(dir_ / "maps");
  put("maps/REALR01.txt", example1);
  ASSERT_EQ(chmod((dir_ / "maps/REALR01.txt").c_str(), 0640), 0);
  fs::create_symlink("maps/REALR01.txt", dir_ / "LINKR01.txt");

  const outcome result = run({"LINKR01.txt"});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "LINKR01.txt"));
  EXPECT_EQ(bytes("maps/REALR01.txt"), example1_converted);
  struct stat status {};
  ASSERT_EQ(stat((dir_ / "maps/REALR01.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(listing(), (std::vector<std::string>{"LINKR01.txt", "maps"}));
  EXPECT_EQ(fs::directory_iterator(dir_ / "maps")->path().filename(),
            "REALR01.txt");
}

TEST_F(Program, LeavesTheFileWholeWhenTheNewOneCannotBeWritten) {
  put("TESTR01.txt", example1);
  const outcome result = run({"TESTR01.txt"}, limits{.file_size = 64});
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(bytes("TESTR01.txt"), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{"TESTR01.txt"});
}

TEST_F(Program, DoesNotConvertAFileTheUserMayNotWrite) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  put("TESTR01.txt", example1);
  ASSERT_EQ(chmod((dir_ / "TESTR01.txt").c_str(), 0444), 0);
  const outcome result = run({"TESTR01.txt"});
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(bytes("TESTR01.txt"), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{"TESTR01.txt"});
}

}  // namespace
}  // namespace tanvex::app
