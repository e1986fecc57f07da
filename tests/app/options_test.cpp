// The help screen, the command lines the program does not take, the map on
// standard output, the kept date, the dry run, and the line on standard
// error on a terminal and in a pipe.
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

TEST_F(Options, HelpListsTheOptionsAndAPlainRunStaysAsItWas) {
  const outcome help = run({"--help"});
  // The long help begins with the whole plain help screen and adds the options after it.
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
  // A file whose name is also an option shows that the words after -- are no longer read as
  // options.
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

TEST_F(Options, ToStdoutNamesAStandardOutputThatTakesNoMore) {
  // A full device takes none of the map: the reason names standard output,
  // and no console text goes before it.
  put(name, example1);
  std::vector<std::string> shell = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  for (const std::string& word : command({"-O", name})) shell.push_back(word);
  launch how;
  how.error_file = dir_.string() + ".errors";
  const outcome result = child_process(shell, dir_, how).wait();
  EXPECT_EQ(result.status, 1);
  const std::string errors = file_bytes(how.error_file);
  if (windows_program()) {
    // The reason is the system's own text, which Wine words otherwise.
    const std::string start = stderr_line("standard output: ");
    EXPECT_EQ(errors.rfind(start.substr(0, start.size() - 2), 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  } else {
    EXPECT_EQ(errors, stderr_line("standard output: No space left on device"));
  }
  EXPECT_EQ(bytes(name), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
  fs::remove(how.error_file);
}

TEST_F(Options, KeepDateKeepsTheMapFilesModificationTime) {
  // 2020-03-04 05:06:07.5, which every system here can hold exactly.
  const auto dated = [this](const std::string& file) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time, with half a second in nanoseconds.
    const std::array<timespec, 2> times = {timespec{0, UTIME_OMIT},
                                           timespec{1583298367, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / file).c_str(), times.data(), 0), 0);
  };
  const auto modified = [this](const std::string& file) {
    struct stat status {};
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(stat((dir_ / file).c_str(), &status), 0) << file;
    return std::pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  };
  // Seconds and nanoseconds are compared as a pair, so a date cut to whole seconds would fail.
  const std::pair<time_t, long> wanted(1583298367, 500000000);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-k", name},
        std::vector<std::string>{"--keep-date", "-b", name}}) {
    put(name, example1);
    // Set after the file is written, as writing gives it the present time.
    dated(name);
    const outcome result = run(words);
    EXPECT_EQ(result.output, updated) << words.size();
    EXPECT_EQ(result.errors, "") << words.size();
    EXPECT_EQ(bytes(name), example1_converted) << words.size();
    EXPECT_EQ(modified(name), wanted) << words.size();
    // Three words mean the run with --backup. The copy of the original carries the original's date
    // as well.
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
  // The same file without the option: its old date must be gone after the conversion.
  EXPECT_EQ(run({name}).output, updated);
  EXPECT_NE(modified(name), wanted);
}

// The last count follows from the other two: a folded pair turns two records into one, so 4 read
// with 1 pair folded leaves 3.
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
  // The outcome text, reason and status are those of a plain run that refuses the file, so a dry
  // run can tell beforehand whether the conversion would go through.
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
