// The copies of the original are no wider than the file, and two runs at
// once on one file convert it once.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include "app/program.h"
#include "maps.h"
#include "rewrite/fault_tests.h"
#include "rewrite/traced.h"
namespace tanvex::testing {
namespace {

using namespace fault_tests;

TEST_F(SystemCalls, CopiesOfTheOriginalAreNoWiderThanTheFile) {
  if (!on_path("setfacl") || !on_path("getfacl")) {
    GTEST_SKIP() << "setfacl and getfacl (package acl) are not installed";
  }
  const auto acl_of = [](const fs::path& path) {
    return command_output("getfacl -p --omit-header '" + path.string() +
                          "' 2>/dev/null | grep -v '^#'");
  };
  const auto setfacl = [](const std::string& args, const fs::path& path) {
    return std::system(
               ("setfacl " + args + " '" + path.string() + "' 2>/dev/null")
                   .c_str()) == 0;
  };
  // The runner's own folder is there for the clean run too, which lists it
  // as every run does.
  fs::create_directories(own_folder());
  ASSERT_EQ(chmod(own_folder().c_str(), 0700), 0);
  trace(example1, 1);
  // The copy stays where it was made when it cannot be removed; the copy
  // beside the file is refused where it must go to the runner's own folder.
  const std::string kept = inject(first_of({"unlinkat"}), "error=EIO", true);
  const std::string beside = inject(fresh_open, "error=EACCES");
  const std::string group_refused =
      inject(first_of({"fchown"}), "error=EPERM", true);
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(beside.empty());
  ASSERT_FALSE(group_refused.empty());
  // What a copy that is its owner's alone shows.
  const std::string owners_alone = "user::rw-\ngroup::---\nother::---\n\n";
  const struct {
    const char* what;
    const char* file_acl;  // setfacl's arguments for the file, if any
    const char* dir_default;
    bool in_temporary;
    bool group_kept;
  } cases[] = {
      {"a file whose group bits are the mask", "-m u:nobody:r--,g::---,m::r--",
       nullptr, false, true},
      {"a directory with a default ACL", nullptr, "-d -m u:nobody:rwx", false,
       true},
      // The file's directory may have kept everyone else out.
      {"an own folder with a default ACL", nullptr, "-d -m u:nobody:rwx", true,
       true},
      {"a copy that cannot take the file's group", "-m u:nobody:r--", nullptr,
       false, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "work");
    fs::remove_all(own_folder());
    fs::create_directory(dir_ / "work");
    fs::create_directories(own_folder());
    ASSERT_EQ(chmod(own_folder().c_str(), 0700), 0);
    const fs::path where = c.in_temporary ? own_folder() : dir_ / "work";
    if (c.dir_default != nullptr && !setfacl(c.dir_default, where)) {
      GTEST_SKIP() << "this file system has no access control lists";
    }
    prepare("work", example1, 1);
    const fs::path file = dir_ / "work" / name;
    // The file's own list: what it took from the directory goes.
    ASSERT_TRUE(setfacl("-b", file));
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    if (c.file_acl != nullptr && !setfacl(c.file_acl, file)) {
      GTEST_SKIP() << "this file system has no access control lists";
    }
    std::vector<std::string> injections = {kept};
    if (c.in_temporary) injections.push_back(beside);
    if (!c.group_kept) injections.push_back(group_refused);
    const outcome result = run_injected(injections);
    EXPECT_EQ(result.output, updated) << c.what;
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(where)) {
      const std::string entry_name = entry.path().filename().string();
      if (entry_name.rfind(".tanvex-", 0) == 0) copies.push_back(entry_name);
    }
    ASSERT_EQ(copies.size(), 1u) << c.what;
    const fs::path copy = where / copies[0];
    EXPECT_EQ(file_bytes(copy.string()), example1) << c.what;
    // It records the file it holds, for a later run to tell it by, where
    // the file system keeps such records.
    std::string of(4096, '\0');
    const ssize_t recorded =
        getxattr(copy.c_str(), "user.tanvex.copy_of", of.data(), of.size());
    if (recorded >= 0 || errno != ENOTSUP) {
      of.resize(recorded > 0 ? static_cast<std::size_t>(recorded) : 0);
      EXPECT_EQ(of, fs::canonical(file).string()) << c.what;
    }
    // The copy's entries are the original file's, with nothing of the
    // directory's default; or, in the temporary directory or without the
    // file's group, its owner's alone.
    std::string original_acl = acl_of(file);
    if (c.file_acl == nullptr) {
      EXPECT_EQ(original_acl.find("nobody"), std::string::npos) << c.what;
    }
    EXPECT_EQ(acl_of(copy),
              c.in_temporary || !c.group_kept ? owners_alone : original_acl)
        << c.what;
  }
}

TEST_F(SystemCalls, TwoRunsAtOnceOnOneFileConvertItOnce) {
  // The first run is held after its first write into the file, through one
  // name, while the second runs through the other.
  fs::create_directory(dir_ / "both");
  prepare("both", example1, 1);
  const held_call held{"pwrite64", (dir_ / "calls.txt").string(),
                       (dir_ / "both" / name).string(), 1};
  std::vector<std::string> words = held.words();
  words.insert(words.end(), {program_path(), name});
  launch first_errors;
  first_errors.error_file = (dir_ / "first.txt").string();
  launch second_errors;
  second_errors.error_file = (dir_ / "second.txt").string();
  child_process first(words, dir_ / "both", first_errors);
  EXPECT_TRUE(held.reached());
  const outcome second =
      child_process(command({"LINK0"}), dir_ / "both", second_errors).wait();
  held.release();
  const outcome converting = first.wait();
  EXPECT_EQ(bytes("both/" + name), example1_converted);
  EXPECT_EQ(listing("both"), (std::vector<std::string>{"LINK0", name}));
  // The first converts; the second stops, saying why, and writes nothing.
  EXPECT_EQ(converting.output, updated);
  EXPECT_EQ(converting.status, 0);
  EXPECT_EQ(second.output, not_written);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(bytes("second.txt"),
            reason_line("LINK0", "another run is converting this file"));
}

}  // namespace
}  // namespace tanvex::testing
