// Keeping the original (-b), and a file that the conversion leaves as it is.
#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/options.h"
#include "app/program.h"
#include "maps.h"

namespace tanvex::testing {
namespace {

using namespace options;

TEST_F(Options, BackupKeepsTheOriginalUnderAFreeNameBesideTheFile) {
  const std::string bak = name + ".bak";
  const std::string older = "an older backup";
  const struct {
    const char* what;
    std::string option;
    std::vector<std::string> there;  // names of the series there already
    std::string backup;              // the name the original takes
  } cases[] = {
      {"no backup yet", "-b", {}, bak},
      {"the long option", "--backup", {}, bak},
      {"NAME.bak taken", "-b", {bak}, bak + ".1"},
      {"one above the highest", "-b", {bak, bak + ".3"}, bak + ".4"},
      {"NAME.bak free, later ones taken", "-b", {bak + ".2"}, bak},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    put(name, example1);
    for (const std::string& taken : c.there) put(taken, older);
    const outcome result = run({c.option, name});
    EXPECT_EQ(result.output, updated) << c.what;
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_EQ(result.errors,
              c.backup == bak
                  ? ""
                  : reason_line(name, "the original is kept in " + c.backup +
                                          ", as " + bak + " is taken"))
        << c.what;
    EXPECT_EQ(bytes(name), example1_converted) << c.what;
    EXPECT_EQ(bytes(c.backup), example1) << c.what;
    // Nothing that was there is replaced.
    std::vector<std::string> names = {name, c.backup};
    for (const std::string& taken : c.there) {
      EXPECT_EQ(bytes(taken), older) << c.what << ": " << taken;
      names.push_back(taken);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listing(), names) << c.what;
  }
  // A rejected file is left alone, and no backup is made.
  put("BADR01.txt", bad_map);
  EXPECT_EQ(run({"-b", "BADR01.txt"}).output, rejected);
  EXPECT_FALSE(fs::exists(dir_ / "BADR01.txt.bak"));
}

TEST_F(Options, EveryBackupRunKeepsTheTextItFound) {
  // Replaced, and written in place where the file has another name. The
  // second run, asked to convert the converted file again, changes it all
  // the same: its text from before that run is kept too.
  for (const bool linked : {false, true}) {
    if (linked && windows_program()) continue;
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    put(name, chained);
    if (linked) fs::create_hard_link(dir_ / name, dir_ / "LINK.txt");
    ASSERT_EQ(run({"-b", name}).output, updated) << linked;
    const std::string once = bytes(name);
    ASSERT_NE(once, chained);
    EXPECT_EQ(bytes(name + ".bak"), chained) << linked;
    const outcome again = run({"-b", "-f", name});
    EXPECT_EQ(again.output, updated) << linked;
    EXPECT_EQ(again.status, 0) << linked;
    EXPECT_EQ(again.errors,
              reason_line(name, "the original is kept in " + name +
                                    ".bak.1, as " + name + ".bak is taken"))
        << linked;
    EXPECT_EQ(bytes(name), converted(once)) << linked;
    EXPECT_EQ(bytes(name + ".bak"), chained) << linked;
    EXPECT_EQ(bytes(name + ".bak.1"), once) << linked;
    std::vector<std::string> names = {name, name + ".bak", name + ".bak.1"};
    if (linked) names.insert(names.begin(), "LINK.txt");
    EXPECT_EQ(listing(), names) << linked;
  }
}

TEST_F(Options, AFileThatTheConversionLeavesAsItIsIsNotWritten) {
  // Asked to convert it again: nothing says that it was updated.
  put(name, example1_converted);
  const std::string unchanged = reason_line(
      name,
      "converted already: the conversion changes nothing, so the file was "
      "not written");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-f", name},
        std::vector<std::string>{"-f", "-b", name}}) {
    const ino_t before = inode_of(dir_ / name);
    const outcome result = run(words);
    EXPECT_EQ(result.output, "") << words.size();
    EXPECT_EQ(result.status, 0) << words.size();
    EXPECT_EQ(result.errors, unchanged) << words.size();
    EXPECT_EQ(bytes(name), example1_converted) << words.size();
    // Neither replaced nor backed up.
    if (!windows_program()) {
      EXPECT_EQ(inode_of(dir_ / name), before);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << words.size();
  }
  // Written into, where it has other names.
  if (!windows_program()) {
    fs::create_hard_link(dir_ / name, dir_ / "LINK.txt");
    const outcome linked = run({"-f", "-b", name});
    EXPECT_EQ(linked.errors, unchanged);
    EXPECT_EQ(listing(), (std::vector<std::string>{"LINK.txt", name}));
  }
  // A new file is written all the same.
  const outcome fresh = run({"-f", "-n", name, "NEWR01.txt"});
  EXPECT_EQ(fresh.errors, "");
  EXPECT_EQ(bytes("NEWR01.txt"), example1_converted);
}

TEST_F(Options, BackupTakesTheNextNameWhereItsNameHoldsAnything) {
  put(name, example1);
  fs::create_directory(dir_ / (name + ".bak"));
  const std::string next =
      reason_line(name, "the original is kept in " + name + ".bak.1, as " +
                            name + ".bak is taken");
  const outcome result = run({"-b", name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, next);
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(bytes(name + ".bak.1"), example1);
  EXPECT_TRUE(fs::is_empty(dir_ / (name + ".bak")));
  // A backup that the user dated, or numbered with a leading zero, is no
  // member of the series: it is passed over and left as it is.
  for (const std::string& own : {name + ".bak.20261225", name + ".bak.07"}) {
    put(own, "the user's own");
    put(name, example1);
    const outcome dated = run({"-b", name});
    EXPECT_EQ(dated.status, 0) << own;
    EXPECT_EQ(dated.errors,
              reason_line(name, "the original is kept in " + name +
                                    ".bak.2, as " + name + ".bak is taken"))
        << own;
    EXPECT_EQ(bytes(name + ".bak.2"), example1) << own;
    EXPECT_EQ(bytes(own), "the user's own") << own;
    fs::remove(dir_ / (name + ".bak.2"));
    fs::remove(dir_ / own);
  }
  if (!windows_program()) {
    fs::remove(dir_ / (name + ".bak"));
    fs::remove(dir_ / (name + ".bak.1"));
    put(name, example1);
    fs::create_symlink(name, dir_ / (name + ".bak"));
    EXPECT_EQ(run({"-b", name}).errors, next);
    EXPECT_EQ(bytes(name + ".bak.1"), example1);
    EXPECT_TRUE(fs::is_symlink(dir_ / (name + ".bak")));
  }
}

TEST_F(Options, BackupOfAFileWrittenInPlaceIsTheRecoveryCopy) {
  TANVEX_SKIP_ON_WINDOWS("hard links choose the in-place path on Linux");
  put(name, example1);
  fs::create_hard_link(dir_ / name, dir_ / "LINK.txt");
  put(name + ".bak", "an older backup");
  const outcome result = run({"-b", name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.errors,
            reason_line(name, "the original is kept in " + name +
                                  ".bak.1, as " + name + ".bak is taken"));
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(bytes("LINK.txt"), example1_converted);
  EXPECT_EQ(bytes(name + ".bak"), "an older backup");
  EXPECT_EQ(bytes(name + ".bak.1"), example1);
  // One copy, the backup: no recovery copy beside it.
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "LINK.txt", name, name + ".bak", name + ".bak.1"}));
}

}  // namespace
}  // namespace tanvex::testing
