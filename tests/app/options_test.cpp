// The options for keeping the original and for a look before writing, the
// command lines the program does not take, and the line on standard error on
// a terminal.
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

#include "app/program.h"
#include "maps.h"

namespace tanvex::testing {
namespace {

using Options = ProgramTest;

const std::string name = "TESTR01.txt";

std::string stderr_line(const std::string& text) {
  return console("tanvex: " + text + "\n");
}

ino_t inode_of(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST_F(Options, HelpListsTheOptionsAndAPlainRunStaysAsItWas) {
  const outcome help = run({"--help"});
  EXPECT_EQ(help.output.rfind(help_screen, 0), 0u);
  EXPECT_NE(help.output.find(console("  -b, --backup ")), std::string::npos);
  EXPECT_NE(help.output.find(console("  -n, --new-file IN OUT ")),
            std::string::npos);
  EXPECT_NE(help.output.find(console("      --dry-run ")), std::string::npos);
  EXPECT_EQ(run({}).output, help_screen);
  // A plain name converts as it did, and a name after -- is a name.
  put(name, example1);
  const outcome plain = run({name});
  EXPECT_EQ(plain.output, updated);
  EXPECT_EQ(plain.errors, "");
  EXPECT_EQ(listing(), std::vector<std::string>{name});
  put("-b", example1);
  EXPECT_EQ(run({"--", "-b"}).output, updated);
  EXPECT_EQ(bytes("-b"), example1_converted);
}

TEST_F(Options, RefusesACommandLineItDoesNotTake) {
  put(name, example1);
  const std::string for_help = console("\nFor help enter  TANVEX");
  const std::string alone = stderr_line(
      "--backup, --new-file, --to-stdout and --dry-run each go alone");
  const std::string no_date = stderr_line(
      "--keep-date keeps the date of a file written, and --to-stdout and "
      "--dry-run write none");
  // Several names: one at a time, and the loop that takes them all.
  const std::string loop = stderr_line(
      windows_program()
          ? "for several files, a loop: for %f in (????R?.txt ????R??.txt) "
            "do tanvex.exe \"%f\""
          : "for several files, a loop: for f in ????R?.[Tt][Xx][Tt] "
            "????R??.[Tt][Xx][Tt]; do tanvex \"$f\"; done");
  const struct {
    std::vector<std::string> args;
    std::string output;
    std::string errors;
  } cases[] = {
      {{name, name},
       too_many,
       stderr_line("converts one map file at a time, and 2 were given") + loop},
      {{name, "a", "b"},
       too_many,
       stderr_line("converts one map file at a time, and 3 were given") + loop},
      {{"-b", name, "a"},
       too_many,
       stderr_line("converts one map file at a time, and 2 were given") + loop},
      {{"-b"}, for_help, stderr_line("no map file was given")},
      {{"--dry-run"}, for_help, stderr_line("no map file was given")},
      {{"-n", name},
       for_help,
       stderr_line(
           "--new-file takes two names: the map file and the new file")},
      {{"--new-file", name, "a", "b"},
       for_help,
       stderr_line(
           "--new-file takes two names: the map file and the new file")},
      {{"-b", "--dry-run", name}, for_help, alone},
      {{"-n", "-b", name, "OUT.txt"}, for_help, alone},
      {{"-O", "-b", name}, for_help, alone},
      {{"-O", "--dry-run", name}, for_help, alone},
      {{"-O", "-n", name, "OUT.txt"}, for_help, alone},
      {{"-O"}, for_help, stderr_line("no map file was given")},
      {{"-O", name, name},
       too_many,
       stderr_line("converts one map file at a time, and 2 were given") + loop},
      {{"-k", "-O", name}, for_help, no_date},
      {{"-k", "--dry-run", name}, for_help, no_date},
      {{"-k", "-n", name, "-"}, for_help, no_date},
      {{"-n", name, "a", "-"},
       for_help,
       stderr_line(
           "--new-file takes two names: the map file and the new file")},
      {{"-k"}, for_help, stderr_line("no map file was given")},
  };
  for (const auto& c : cases) {
    const outcome result = run(c.args);
    // Where standard output was to carry the map, it carries nothing, and
    // the console text goes before the reason, on a line of its own.
    const bool map_out =
        std::find(c.args.begin(), c.args.end(), "-O") != c.args.end() ||
        c.args.back() == "-";
    EXPECT_EQ(result.output, map_out ? "" : c.output)
        << c.args[0] << " " << c.args.size();
    EXPECT_EQ(result.errors,
              map_out ? c.output + console("\n") + c.errors : c.errors)
        << c.args[0] << " " << c.args.size();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(bytes(name), example1);
    EXPECT_EQ(listing(), std::vector<std::string>{name});
  }
}

TEST_F(Options, NotesSayWhatBecameOfLinesThatAreNoWholeRecords) {
  const std::string header = "Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7\r\n";
  const std::string converted_header =
      "Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=0\r\n";
  const std::string record = "v  0.0000,1e0,1e0,Upper\r\n";
  const std::string joined = " as one record";
  // Each note as a forced run tells it, with what the refusal says in its
  // place: "would be" for "was" or "were".
  static const struct {
    std::string name;
    std::string text;
    std::vector<std::string> notes;    // after the outcome, in a plain run
    std::vector<std::string> refused;  // where the run refuses the file
    std::string dry_run;               // the dry run's count
  } cases[] = {
      {"a clean file",
       header + record + "\r\n\r\n",
       {},
       {},
       "1 record read, 0"},
      {"a note line between records",
       header + record + "; keep this note\r\n" + record,
       {"line 6 is not a whole record, and was joined to line 7" + joined},
       {"line 6 is not a whole record, and would be joined to line 7" + joined},
       "2 records read, 0"},
      {"a blank line between records",
       header + record + "\r\n\r\n" + record,
       {"lines 6 to 7 are empty, and were joined to line 8" + joined},
       {"lines 6 to 7 are empty, and would be joined to line 8" + joined},
       "2 records read, 0"},
      {"a short last line",
       header + record + "v  0.0000,64\r\n",
       {"line 6 is not a whole record, and was left out at the end of the "
        "file"},
       {"line 6 is not a whole record, and would be left out at the end of "
        "the file"},
       "1 record read, 0"},
      {"a header and a note line",
       header + "; keep this note\r\n",
       {"line 5 is not a whole record, and was left out at the end of the "
        "file"},
       {"line 5 is not a whole record, and would be left out at the end of "
        "the file"},
       "0 records read, 0"},
      {"an upper-case digit",
       header + "v  0.0000,1E0,1e0\r\n",
       {"line 5: the channel \"1E0\" holds a character other than 0-9 and "
        "a-f, and was read as 100 (channel 256)"},
       {"line 5: the channel \"1E0\" holds a character other than 0-9 and "
        "a-f, and would be read as 100 (channel 256)"},
       "1 record read, 0"},
      {"bytes after a Ctrl-Z",
       header + record + "\x1a" + record,
       {"byte 58, on line 6, is a Ctrl-Z, which ends DOS text: the 25 bytes "
        "after it were left out"},
       {"byte 58, on line 6, is a Ctrl-Z, which ends DOS text: the 25 bytes "
        "after it would be left out"},
       "1 record read, 0"},
      {"a record added to a converted file that folds a kept one",
       converted_header + "c  412.6000,a,a,\r\nv  0.0000,186,186,\r\n",
       {"line 5 holds the frequency of channel a under the plan already, and "
        "its record was folded into one of channel 186 and left out"},
       {"line 5 holds the frequency of channel a under the plan already, and "
        "its record would be folded into one of channel 186 and left out"},
       "2 records read, 1"},
      // These lose nothing.
      {"a record cut by the end",
       header + record + "v  0.0000,64,64",
       {"line 6 has no line end, as the file ends in it: its record was kept "
        "as it stands"},
       {},
       "2 records read, 1"},
      {"Ctrl-Zs padding the end",
       header + record + "\x1a\x1a",
       {"byte 58, on line 6, is a Ctrl-Z, which ends DOS text: the byte "
        "after it was left out"},
       {},
       "1 record read, 0"},
      {"PLAN=0 in a file not converted",
       converted_header + record + record,
       {},
       {},
       "2 records read, 0"},
      {"a channel with a blank and a zero before it",
       header + "v  0.0000, 017c,1\r\n",
       {},
       {},
       "1 record read, 0"},
  };
  const std::string mend = reason_line(
      name,
      "mend those lines, or convert the file as it stands with -f (--force)");
  const std::string damaged = console(
      "\n\n\n The file was not updated converting it would change more than "
      "its map \n\n\n");
  for (const auto& c : cases) {
    const auto told = [&](const std::vector<std::string>& notes) {
      std::string text;
      for (const std::string& note : notes) text += reason_line(name, note);
      return text;
    };
    const bool refused = !c.refused.empty();
    put(name, c.text);
    // Without -f, a file that the conversion would damage is written on no
    // way out; the dry run says so too.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--dry-run", name},
          std::vector<std::string>{name}, std::vector<std::string>{"-b", name},
          std::vector<std::string>{"-n", name, "NEWR01.txt"},
          std::vector<std::string>{"-O", name}}) {
      if (!refused) break;
      const outcome result = run(words);
      const bool to_stdout = words[0] == "-O";
      EXPECT_EQ(result.output, to_stdout ? "" : damaged)
          << c.name << ", " << words[0];
      EXPECT_EQ(result.errors,
                (to_stdout ? damaged : "") + told(c.refused) + mend)
          << c.name << ", " << words[0];
      EXPECT_EQ(result.status, 1) << c.name << ", " << words[0];
      EXPECT_EQ(bytes(name), c.text) << c.name << ", " << words[0];
      EXPECT_EQ(listing(), std::vector<std::string>{name})
          << c.name << ", " << words[0];
    }
    // With -f, or where nothing is lost, as the conversion's rules say.
    const std::vector<std::string> force =
        refused ? std::vector<std::string>{"-f"} : std::vector<std::string>{};
    const auto with = [&](std::vector<std::string> words) {
      words.insert(words.begin(), force.begin(), force.end());
      return words;
    };
    const outcome dry = run(with({"--dry-run", name}));
    EXPECT_EQ(dry.output.rfind(console(c.dry_run), 0), 0u)
        << c.name << ": " << dry.output;
    EXPECT_EQ(dry.errors, told(c.notes)) << c.name;
    EXPECT_EQ(bytes(name), c.text) << c.name;
    const outcome fresh = run(with({"-n", name, "NEWR01.txt"}));
    EXPECT_EQ(fresh.errors, told(c.notes)) << c.name;
    EXPECT_EQ(bytes("NEWR01.txt"), converted(c.text)) << c.name;
    std::filesystem::remove(dir_ / "NEWR01.txt");
    const outcome plain = run(with({name}));
    EXPECT_EQ(plain.output, updated) << c.name;
    EXPECT_EQ(plain.status, 0) << c.name;
    EXPECT_EQ(plain.errors, told(c.notes)) << c.name;
    EXPECT_EQ(bytes(name), converted(c.text)) << c.name;
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << c.name;
  }
  // At most ten notes, and a count of the rest.
  std::string many = header;
  for (int i = 0; i < 13; ++i) many += "v  0,X,1\r\n";
  put(name, many);
  const outcome counted = run({"-f", name});
  EXPECT_EQ(std::count(counted.errors.begin(), counted.errors.end(), '\n'), 11)
      << counted.errors;
  EXPECT_TRUE(counted.errors.ends_with(
      reason_line(name, "and 3 more notes like these, not shown here")))
      << counted.errors;
}

// A map file whose channels chain, so that converting it once more folds
// another record: a second conversion is not the first.
const std::string chained =
    "Chain\r\nM1\r\nO1\r\nP7\r\n"
    "v  1.5,64,64,r0\r\nv  1.5,35c,35c,r1\r\nv  1.5,186,186,r2\r\n"
    "v  1.5,1e0,1e0,r3\r\n";

TEST_F(Options, AFileConvertedBeforeIsNotConvertedAgain) {
  // Its records hold the plan's frequencies, and their channels chain:
  // converted once more, it would fold another record.
  const std::string done = converted(chained);
  ASSERT_NE(converted(done), done);
  const std::string again =
      "converted already: its records hold the plan's frequencies, so the "
      "file ";
  const std::string force = " -f (--force) converts it again";
  const struct {
    std::vector<std::string> words;
    std::string output;
    std::string errors;
  } cases[] = {
      {{name}, "", again + "was not written;" + force},
      {{"-b", name}, "", again + "was not written;" + force},
      {{"--dry-run", name}, "", again + "would not be written;" + force},
      // Written out, its own bytes go as they are.
      {{"-O", name},
       done,
       "converted already: its records hold the plan's frequencies, so its "
       "text was written out as it is;" +
           force},
      {{"-n", name, "NEWR01.txt"},
       new_file_written("NEWR01.txt"),
       "converted already: its records hold the plan's frequencies, so its "
       "text was written out as it is;" +
           force},
  };
  for (const auto& c : cases) {
    put(name, done);
    const outcome result = run(c.words);
    EXPECT_EQ(result.output, c.output) << c.words[0];
    EXPECT_EQ(result.errors, reason_line(name, c.errors)) << c.words[0];
    EXPECT_EQ(result.status, 0) << c.words[0];
    EXPECT_EQ(bytes(name), done) << c.words[0];
    std::vector<std::string> names = {name};
    if (c.words[0] == "-n") names.insert(names.begin(), "NEWR01.txt");
    EXPECT_EQ(listing(), names) << c.words[0];
    if (c.words[0] == "-n") {
      EXPECT_EQ(bytes("NEWR01.txt"), done);
      fs::remove(dir_ / "NEWR01.txt");
    }
  }
  // -f converts it again.
  const outcome forced = run({"-f", name});
  EXPECT_EQ(forced.output, updated);
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(bytes(name), converted(done));
}

TEST_F(Options, ToStdoutRefusesAStandardOutputThatIsTheFileItself) {
  TANVEX_SKIP_ON_WINDOWS(
      "Wine tells nothing of the file behind a standard handle that it made "
      "from a Unix file (GetFileInformationByHandle: invalid handle)");
  // Appended to the map file, standard output would read the map back as
  // it is written: the run refuses before it writes a byte.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-O", name},
        std::vector<std::string>{"-n", name, "-"}}) {
    put(name, example1);
    std::vector<std::string> shell = {"sh", "-c", "exec \"$@\" >>\"$0\"", name};
    for (const std::string& word : command(words)) shell.push_back(word);
    launch how;
    how.error_file = dir_.string() + ".errors";
    const outcome result = child_process(shell, dir_, how).wait();
    EXPECT_EQ(result.status, 1) << words[0];
    EXPECT_EQ(file_bytes(how.error_file),
              not_written +
                  reason_line(name,
                              "standard output is the map file itself, which "
                              "the map cannot be written into as it is read"))
        << words[0];
    EXPECT_EQ(bytes(name), example1) << words[0];
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << words[0];
    fs::remove(how.error_file);
  }
}

TEST_F(Options, ToStdoutWritesTheMapAloneAndOnlyReadsTheFile) {
  const std::string example2 = file_bytes(fixture_path("example2.txt"));
  const std::string notes =
      reason_line(name,
                  "line 7: the channel \"17C\" holds a character other than "
                  "0-9 and a-f, and was read as 170 (channel 368)") +
      reason_line(name,
                  "line 7 has no line end, as the file ends in it: its record "
                  "was kept as it stands");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-f", "-O", name},
        std::vector<std::string>{"--force", "--to-stdout", name},
        std::vector<std::string>{"-f", "-n", name, "-"}}) {
    put(name, example2);
    const outcome result = run(words);
    // Byte for byte what the plain run writes, with no CR added on Windows;
    // the notes on standard error.
    EXPECT_EQ(result.output, converted(example2)) << words[0];
    EXPECT_EQ(result.errors, notes) << words[0];
    EXPECT_EQ(result.status, 0) << words[0];
    EXPECT_EQ(bytes(name), example2) << words[0];
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << words[0];
  }
  EXPECT_EQ(run({"-f", name}).output, updated);
  EXPECT_EQ(bytes(name), converted(example2));
  // A refused file: nothing on standard output, the console text and the
  // reason on standard error, and the plain run's exit status.
  put("BADR01.txt", bad_map);
  const outcome bad = run({"-O", "BADR01.txt"});
  EXPECT_EQ(bad.output, "");
  EXPECT_EQ(bad.errors,
            rejected + reason_line("BADR01.txt",
                                   "line 2 begins with m, where a map file's "
                                   "begins with M"));
  EXPECT_EQ(bad.status, 1);
  const outcome missing = run({"-O", "missing.txt"});
  EXPECT_EQ(missing.output, "");
  EXPECT_EQ(
      missing.errors.rfind(console(not_located + "\ntanvex: missing.txt: "), 0),
      0u)
      << missing.errors;
  EXPECT_EQ(missing.status, 1);
}

TEST_F(Options, KeepDateKeepsTheMapFilesModificationTime) {
  // 2020-03-04 05:06:07.5, which every system here can hold exactly.
  const auto dated = [this](const std::string& file) {
    const std::array<timespec, 2> times = {timespec{0, UTIME_OMIT},
                                           timespec{1583298367, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / file).c_str(), times.data(), 0), 0);
  };
  const auto modified = [this](const std::string& file) {
    struct stat status {};
    EXPECT_EQ(stat((dir_ / file).c_str(), &status), 0) << file;
    return std::pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  };
  const std::pair<time_t, long> wanted(1583298367, 500000000);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-k", name},
        std::vector<std::string>{"--keep-date", "-b", name}}) {
    put(name, example1);
    dated(name);
    const outcome result = run(words);
    EXPECT_EQ(result.output, updated) << words.size();
    EXPECT_EQ(result.errors, "") << words.size();
    EXPECT_EQ(bytes(name), example1_converted) << words.size();
    EXPECT_EQ(modified(name), wanted) << words.size();
    if (words.size() == 3) {
      EXPECT_EQ(modified(name + ".bak"), wanted);
      fs::remove(dir_ / (name + ".bak"));
    }
  }
  // The new file takes the map file's date, the map file is as it was; and
  // without -k, the date is the writing's.
  put(name, example1);
  dated(name);
  EXPECT_EQ(run({"-k", "-n", name, "NEWR01.txt"}).errors, "");
  EXPECT_EQ(modified("NEWR01.txt"), wanted);
  EXPECT_EQ(modified(name), wanted);
  EXPECT_EQ(run({name}).output, updated);
  EXPECT_NE(modified(name), wanted);
}

TEST_F(Options, DryRunCountsAndWritesNothing) {
  put(name, example1);
  for (const std::string option : {"--dry-run"}) {
    const outcome result = run({option, name});
    EXPECT_EQ(result.output,
              console("4 records read, 1 pair folded, 3 records would be "
                      "written\n"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
  }
  EXPECT_EQ(bytes(name), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
  // One record, nothing folded: the counts in the singular.
  put("ONER01.txt", "N\r\nM\r\nO\r\nP\r\nv  1.5,64,64,x\r\n");
  EXPECT_EQ(run({"--dry-run", "ONER01.txt"}).output,
            console("1 record read, 0 pairs folded, 1 record would be "
                    "written\n"));
  // What would not convert says why, as a plain run does.
  put("BADR01.txt", bad_map);
  const outcome bad = run({"--dry-run", "BADR01.txt"});
  EXPECT_EQ(bad.output, rejected);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(
      bad.errors,
      reason_line("BADR01.txt",
                  "line 2 begins with m, where a map file's begins with M"));
  const outcome missing = run({"--dry-run", "missing.txt"});
  EXPECT_EQ(missing.output, not_located);
  EXPECT_EQ(missing.status, 1);
}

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

TEST_F(Options, InAPipeThatBothStreamsGoToTheReasonStartsALineOfItsOwn) {
  launch both;
  both.errors_with_output = true;
  const outcome missing = run({"missing.txt"}, both);
  EXPECT_EQ(
      missing.output.rfind(not_located + console("\ntanvex: missing.txt: "), 0),
      0u)
      << missing.output;
  // A text that ends its line needs no line of its own.
  put("BADR01.txt", bad_map);
  EXPECT_EQ(run({"BADR01.txt"}, both).output,
            rejected + reason_line("BADR01.txt",
                                   "line 2 begins with m, where a map "
                                   "file's begins with M"));
}

TEST_F(Options, NewFileLeavesTheMapFileAlone) {
  put(name, example1);
  if (!windows_program()) {
    ASSERT_EQ(chmod((dir_ / name).c_str(), 0640), 0);
  }
  for (const std::string option : {"-n", "--new-file"}) {
    const outcome result = run({option, name, "NEWR01.txt"});
    EXPECT_EQ(result.output, new_file_written("NEWR01.txt")) << option;
    EXPECT_EQ(result.status, 0) << option;
    EXPECT_EQ(result.errors, "") << option;
    EXPECT_EQ(bytes(name), example1) << option;
    EXPECT_EQ(bytes("NEWR01.txt"), example1_converted) << option;
    EXPECT_EQ(listing(), (std::vector<std::string>{"NEWR01.txt", name}));
  }
  // An existing file of that name is replaced, and keeps its own mode.
  put("NEWR01.txt", "older");
  if (!windows_program()) {
    ASSERT_EQ(chmod((dir_ / "NEWR01.txt").c_str(), 0604), 0);
  }
  fs::create_directory(dir_ / "sub");
  EXPECT_EQ(run({"-n", name, "NEWR01.txt"}).output,
            new_file_written("NEWR01.txt"));
  EXPECT_EQ(bytes("NEWR01.txt"), example1_converted);
  EXPECT_EQ(run({"-n", name, "sub/OUT.txt"}).output,
            new_file_written("sub/OUT.txt"));
  EXPECT_EQ(bytes("sub/OUT.txt"), example1_converted);
  if (!windows_program()) {
    struct stat status {};
    ASSERT_EQ(stat((dir_ / "NEWR01.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(Options, NewFileTakesTheUmaskAndKeepsWhatAnExistingFileHas) {
  TANVEX_SKIP_ON_WINDOWS("POSIX modes, owners and the umask");
  put(name, example1);
  ASSERT_EQ(chmod((dir_ / name).c_str(), 0777), 0);
  launch masked;
  masked.prefix = {"sh", "-c", "umask 027; exec \"$0\" \"$@\""};
  EXPECT_EQ(run({"-n", name, "NEWR01.txt"}, masked).output,
            new_file_written("NEWR01.txt"));
  EXPECT_EQ(mode_of(dir_ / "NEWR01.txt"), 0750u);
  EXPECT_EQ(bytes("NEWR01.txt"), example1_converted);

  // An existing file keeps its own owner, group and mode.
  put("OLDR01.txt", "older");
  ASSERT_EQ(chmod((dir_ / "OLDR01.txt").c_str(), 0600), 0);
  const bool give_away = geteuid() == 0;
  if (give_away) {
    ASSERT_EQ(chown((dir_ / "OLDR01.txt").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat((dir_ / "OLDR01.txt").c_str(), &before), 0);
  const outcome result = run({"-n", name, "OLDR01.txt"}, masked);
  EXPECT_EQ(result.output, new_file_written("OLDR01.txt"));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(bytes("OLDR01.txt"), example1_converted);
  struct stat after {};
  ASSERT_EQ(stat((dir_ / "OLDR01.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(listing(),
            (std::vector<std::string>{"NEWR01.txt", "OLDR01.txt", name}));
}

// Sets a kernel setting for as long as it lives, and puts it back.
class kernel_setting {
 public:
  kernel_setting(const std::string& setting, const std::string& value)
      : path_("/proc/sys/fs/" + setting) {
    // A file under /proc tells no size: it is read as a stream.
    std::ifstream in(path_);
    set_ = static_cast<bool>(std::getline(in, old_)) && write(value);
  }
  ~kernel_setting() {
    if (set_) (void)write(old_);
  }
  kernel_setting(const kernel_setting&) = delete;
  kernel_setting& operator=(const kernel_setting&) = delete;
  bool set() const {
    return set_;
  }

 private:
  bool write(const std::string& value) const {
    std::ofstream out(path_);
    out << value;
    out.flush();
    return static_cast<bool>(out);
  }
  std::string path_;
  std::string old_;
  bool set_ = false;
};

TEST_F(Options, NewFileFollowsLinksAsTheKernelDoes) {
  TANVEX_SKIP_ON_WINDOWS("POSIX links and the kernel's link protections");
  TANVEX_SKIP_UNDER_EMULATION("the emulator resolves names itself");
  put(name, example1);
  // A link to a file that does not exist is not written through, as cp
  // does not: nothing is made at either end.
  fs::create_symlink("MISSING.txt", dir_ / "DANGLING.txt");
  const outcome dangling = run({"-n", name, "DANGLING.txt"});
  EXPECT_EQ(dangling.output, not_written);
  EXPECT_EQ(dangling.errors,
            reason_line("DANGLING.txt",
                        "a link to a file that does not exist, which is "
                        "not written through"));
  EXPECT_EQ(dangling.status, 1);
  EXPECT_TRUE(fs::is_symlink(dir_ / "DANGLING.txt"));
  EXPECT_EQ(listing(), (std::vector<std::string>{"DANGLING.txt", name}));
  fs::remove(dir_ / "DANGLING.txt");

  if (geteuid() != 0) GTEST_SKIP() << "the protections bind root's run alone";
  const kernel_setting symlinks("protected_symlinks", "1");
  const kernel_setting regular("protected_regular", "1");
  if (!symlinks.set() || !regular.set()) {
    GTEST_SKIP() << "the kernel's link protections cannot be set here";
  }
  // Another user's links and file, planted in a sticky folder that all may
  // write, as in the system's temporary directory.
  fs::create_directory(dir_ / "pub");
  ASSERT_EQ(chmod((dir_ / "pub").c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  put("ROOT.txt", "root's own file");
  fs::create_symlink("../ROOT.txt", dir_ / "pub" / "LINK.txt");
  fs::create_symlink("../NEW.txt", dir_ / "pub" / "NEWLINK.txt");
  put("pub/OTHER.txt", "another user's file");
  for (const char* planted :
       {"pub/LINK.txt", "pub/NEWLINK.txt", "pub/OTHER.txt"}) {
    ASSERT_EQ(lchown((dir_ / planted).c_str(), 65534, 65534), 0) << planted;
  }
  for (const std::string out :
       {"pub/LINK.txt", "pub/NEWLINK.txt", "pub/OTHER.txt"}) {
    const outcome result = run({"-n", name, out});
    EXPECT_EQ(result.output, not_written) << out;
    EXPECT_EQ(result.errors, reason_line(out, "Permission denied")) << out;
    EXPECT_EQ(result.status, 1) << out;
  }
  EXPECT_EQ(bytes("ROOT.txt"), "root's own file");
  EXPECT_FALSE(fs::exists(dir_ / "NEW.txt"));
  EXPECT_EQ(bytes("pub/OTHER.txt"), "another user's file");
  EXPECT_EQ(listing("pub"),
            (std::vector<std::string>{"LINK.txt", "NEWLINK.txt", "OTHER.txt"}));
  // A conversion through such a link is refused as the kernel refuses to
  // open it.
  put("ROOT.txt", example1);
  const outcome through = run({"pub/LINK.txt"});
  EXPECT_EQ(through.output, not_located);
  EXPECT_EQ(through.errors, reason_line("pub/LINK.txt", "Permission denied"));
  EXPECT_EQ(bytes("ROOT.txt"), example1);
}

TEST_F(Options, NewFileEndsOnASignalHeldAtItsRenameOnceItHasToldTheOutcome) {
  TANVEX_SKIP_ON_WINDOWS("the signal is injected into a POSIX system call");
  TANVEX_SKIP_UNDER_EMULATION(
      "strace would trace the emulator's own calls, not the program's");
  if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
  put(name, example1);
  launch how;
  how.prefix =
      under_strace({"-o", "/dev/null", "-e", "trace=" + rename_calls, "-e",
                    "inject=" + rename_calls + ":signal=TERM:when=1"});
  const outcome result = run({"-n", name, "NEWR01.txt"}, how);
  EXPECT_EQ(result.output, new_file_written("NEWR01.txt"));
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(bytes("NEWR01.txt"), example1_converted);
  EXPECT_EQ(bytes(name), example1);
}

TEST_F(Options, NewFileRefusesWhatItMustNotWrite) {
  put(name, example1);
  fs::create_directory(dir_ / "folder");
  put("BADR01.txt", bad_map);
  const struct {
    std::vector<std::string> args;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"-n", name, name},
       not_written,
       reason_line(name, "the new file would be the map file itself")},
      {{"-n", name, "folder"},
       not_written,
       reason_line("folder",
                   windows_program() ? "is a folder" : "not a regular file")},
      {{"-n", "BADR01.txt", "OUT.txt"},
       rejected,
       reason_line("BADR01.txt",
                   "line 2 begins with m, where a map file's begins with M")},
      {{"-n", "missing.txt", "OUT.txt"}, not_located, ""},
  };
  for (const auto& c : cases) {
    const outcome result = run(c.args);
    EXPECT_EQ(result.output, c.output) << c.args[2];
    if (!c.errors.empty()) {
      EXPECT_EQ(result.errors, c.errors) << c.args[2];
    }
    EXPECT_EQ(result.status, 1) << c.args[2];
    EXPECT_EQ(bytes(name), example1);
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"BADR01.txt", name, "folder"}));
  }
}

TEST_F(Options, OnATerminalTheReasonStartsALineOfItsOwn) {
  TANVEX_SKIP_ON_WINDOWS("a POSIX pseudo-terminal");
  if (on_a_terminal({"true"}, dir_) == "no pseudo-terminal") {
    GTEST_SKIP() << "the system gives no pseudo-terminal (no /dev/pts)";
  }
  // The terminal shows each newline as CR LF.
  EXPECT_EQ(on_a_terminal(command({"missing.txt"}), dir_),
            "The file can not be located\r\n"
            "tanvex: missing.txt: No such file or directory\r\n");
  put(name, example1);
  EXPECT_EQ(on_a_terminal(command({name, name}), dir_),
            "\r\nToo many command line inputs\r\nFor help enter  TANVEX\r\n"
            "tanvex: converts one map file at a time, and 2 were given\r\n"
            "tanvex: for several files, a loop: for f in ????R?.[Tt][Xx][Tt] "
            "????R??.[Tt][Xx][Tt]; do tanvex \"$f\"; done\r\n");
  // A text that ended its line gets no empty line after it.
  put("BADR01.txt", bad_map);
  EXPECT_EQ(
      on_a_terminal(command({"BADR01.txt"}), dir_),
      "\r\n\r\n\r\n The file was not updated it did not seem to be a "
      "????R??.txt file \r\n\r\n\r\n"
      "tanvex: BADR01.txt: line 2 begins with m, where a map file's begins "
      "with M\r\n");
}

}  // namespace
}  // namespace tanvex::testing
