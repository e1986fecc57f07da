// The program run as a process, with its console output, exit status, the
// file's bytes and the directory's listing compared whole.
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/program.h"

namespace tanvex::testing {
namespace {

using Program = ProgramTest;

TEST_F(Program, ShowsTheHelpScreenWithoutAnArgument) {
  const outcome result = run({});
  EXPECT_EQ(result.output, help_screen);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(listing().empty());
}

TEST_F(Program, AnswersTheUsualOptions) {
  std::vector<std::string> helps = {"--help", "-h"};
  if (windows_program()) helps.push_back("/?");
  for (const std::string& option : helps) {
    const outcome result = run({option});
    // The help screen, then the options.
    EXPECT_EQ(result.output.rfind(help_screen, 0), 0u) << option;
    EXPECT_NE(result.output.find(console("\n Options:\n")), std::string::npos)
        << option;
    EXPECT_EQ(result.status, 0) << option;
    EXPECT_EQ(result.errors, "") << option;
  }
  for (const std::string option : {"--version", "-V"}) {
    const outcome result = run({option});
    EXPECT_EQ(result.output, version) << option;
    EXPECT_EQ(result.status, 0) << option;
  }
  EXPECT_TRUE(listing().empty());
  // A file really named so is converted by a path to it.
  put("-h", example1);
  const outcome result = run({windows_program() ? ".\\-h" : "./-h"});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(bytes("-h"), example1_converted);
  // A word that is no option is a name like any other.
  EXPECT_EQ(run({"--helpful"}).output, not_located);
}

// The reason for a file that ends before its header of 4 lines has.
std::string short_of(int lines) {
  std::string text = "the file has ";
  text.append(std::to_string(lines)).append(lines == 1 ? " line" : " lines");
  return text.append(
      ", and a map file begins with a header of 4 (a name, then lines "
      "beginning with M, O and P)");
}

TEST_F(Program, SaysWhyOnStandardError) {
  put("TESTR01.txt", example1);
  fs::create_directory(dir_ / "folder");
  // The reasons of the program's own.
  static const struct {
    std::string bytes;
    std::string reason;
  } rejections[] = {
      {"", "the file is empty"},
      // No line end at all, or lines that end in CR alone.
      {"abc",
       "the file holds 3 bytes and no line end, and a map file begins with "
       "a header of 4 lines (a name, then lines beginning with M, O and P)"},
      {"N",
       "the file holds 1 byte and no line end, and a map file begins with "
       "a header of 4 lines (a name, then lines beginning with M, O and P)"},
      {"N\rM1\rO1\rP7\rv  1.5,64,64,x\r",
       "the file's lines end in a carriage return alone, as an old Mac's "
       "text does, where DOS text ends them in CR LF"},
      // Saved as "Unicode" by Notepad, with its byte-order mark or without.
      {std::string("\xff\xfeN\0\r\0\n\0M\0\r\0\n\0", 14),
       "this is UTF-16 text, as Notepad saves \"Unicode\", where a map file "
       "is DOS text: save it as ANSI or UTF-8"},
      {std::string("N\0\r\0\n\0M\0\r\0\n\0O\0", 14),
       "this is UTF-16 text, as Notepad saves \"Unicode\", where a map file "
       "is DOS text: save it as ANSI or UTF-8"},
      {"N\nM", short_of(1)},
      {"a text file\nof two lines\n", short_of(2)},
      {"N\nM\nO\nP", short_of(3)},
      // A Ctrl-Z at the very end ends DOS text, as it should.
      {"N\r\nM\r\n\x1a", short_of(2)},
      {"N\nM\nO\nP\n",
       "the file has its header of 4 lines and nothing after it, where a map "
       "file has its records"},
      {"N\nM\nO\nP\nD1",
       "the file ends inside the D line, where a map file has its records "
       "after it"},
      {"N\nm\nO\nP\nv  1,1,1\n",
       "line 2 begins with m, where a map file's "
       "begins with M"},
      {"N\nM\n\nP\nv  1,1,1\n",
       "line 3 is empty, where a map file's "
       "begins with O"},
      {"N\nM\nO\n\tP\nv  1,1,1\n",
       "line 4 begins with byte 0x09, where a "
       "map file's begins with P"},
      // What is no text at all: a picture's header, and a program's.
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       "this is not a text file: byte 7 is a Ctrl-Z, which ends DOS text"},
      {std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\n\0\0\n",
                   14),
       "this is not a text file: line 1 holds a NUL byte"},
  };
  for (const auto& c : rejections) {
    put("BADR01.txt", c.bytes);
    const outcome result = run({"BADR01.txt"});
    EXPECT_EQ(result.output, rejected) << c.reason;
    EXPECT_EQ(result.errors, reason_line("BADR01.txt", c.reason));
  }
  // The system's own texts for a failed call.
  const outcome missing = run({"missing.txt"});
  EXPECT_EQ(missing.output, not_located);
  if (windows_program()) {
    EXPECT_EQ(missing.errors.rfind("tanvex: missing.txt: ", 0), 0u)
        << missing.errors;
    EXPECT_EQ(run({"folder"}).errors, reason_line("folder", "is a folder"));
  } else {
    EXPECT_EQ(missing.errors,
              reason_line("missing.txt", "No such file or directory"));
    EXPECT_EQ(run({"folder"}).errors, reason_line("folder", "Is a directory"));
    EXPECT_EQ(run({"/dev/null"}).errors,
              reason_line("/dev/null", "not a regular file"));
  }
  // A success says nothing there.
  const outcome converted = run({"TESTR01.txt"});
  EXPECT_EQ(converted.output, updated);
  EXPECT_EQ(converted.errors, "");
}

TEST_F(Program, ShowsTheControlCharactersOfANameEscaped) {
  TANVEX_SKIP_ON_WINDOWS("names with control characters");
  // A name that would set the window's title and clear the screen, one
  // with a line end, and one with a C1 control character as UTF-8 holds it.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a\x1b]0;title\x07\x1b[2JR01.txt", "a\\033]0;title\\a\\033[2JR01.txt"},
      {"b\nc\tdR01.txt", "b\\nc\\tdR01.txt"},
      {"e\xc2\x9b"
       "2JR01.txt",
       "e\\302\\2332JR01.txt"},
      {"f\x7f\x01R01.txt", "f\\177\\001R01.txt"},
  };
  for (const auto& c : cases) {
    const outcome missing = run({c.name});
    EXPECT_EQ(missing.output, not_located) << c.shown;
    EXPECT_EQ(missing.errors,
              reason_line(c.shown, "No such file or directory"));
    // A new file's name in the console text on standard output too.
    put("DEMOR01.txt", example1);
    const outcome made = run({"-n", "DEMOR01.txt", c.name});
    EXPECT_EQ(made.output, new_file_written(c.shown));
    EXPECT_EQ(bytes(c.name), example1_converted) << c.shown;
    fs::remove(dir_ / c.name);
  }
}

TEST_F(Program, RefusesMoreThanOneArgumentAndOpensNothing) {
  put("TESTR01.txt", example1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"TESTR01.txt", "TESTR01.txt"},
        {"TESTR01.txt", "a", "b"}}) {
    const outcome result = run(args);
    EXPECT_EQ(result.output, too_many);
    // The reason, then the loop that takes several files.
    const std::string reason =
        console("tanvex: converts one map file at a time, and " +
                std::to_string(args.size()) + " were given\n");
    EXPECT_EQ(result.errors.rfind(reason, 0), 0u) << result.errors;
    EXPECT_EQ(result.errors.find("tanvex: for several files, a loop: for "),
              reason.size())
        << result.errors;
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(bytes("TESTR01.txt"), example1);
    EXPECT_EQ(listing(), std::vector<std::string>{"TESTR01.txt"});
  }
}

TEST_F(Program, CannotLocateWhatIsNoRegularFile) {
  fs::create_directory(dir_ / "folder");
  put("TESTR01.txt", example1);
  // Wildcards are not expanded, even where they would match a map file.
  std::vector<std::string> names = {
      "missing.txt", "????R??.txt",
      "TEST*.txt",   "TESTR0?.txt",
      "folder",      "",
      "-x",          std::string(300, 'n') + "R01.txt",
  };
  if (!windows_program()) {
    fs::create_symlink("nowhere.txt", dir_ / "dangling.txt");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    names.insert(names.end(),
                 {"dangling.txt", "fifo", "/dev/null", "\xff\xfeR01.txt"});
  }
  const std::vector<std::string> before = listing();
  for (const std::string& name : names) {
    const outcome result = run({name});
    EXPECT_EQ(result.output, not_located) << name;
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(listing(), before) << name;
  }
  EXPECT_EQ(bytes("TESTR01.txt"), example1);
}

TEST_F(Program, ConvertsAMapFileInPlace) {
  std::vector<std::string> names = {"TESTR01.txt", "my map R01.txt", "-R01.txt",
                                    "caf\xc3\xa9 \xce\xa3R01.txt"};
  // A name that is not UTF-8 is a name like any other to a POSIX system.
  if (!windows_program()) names.push_back("\xff\xfeR01.txt");
  for (const std::string& name : names) {
    put(name, example1);
    const outcome result = run({name});
    EXPECT_EQ(result.output, updated) << name;
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(bytes(name), example1_converted) << name;
    EXPECT_EQ(listing(), std::vector<std::string>{name});
    fs::remove(dir_ / name);
  }
  // The second example reads an upper-case digit as the rules read it,
  // which the user must ask for.
  for (const std::string example : {"example1", "example2"}) {
    put("SAMPR02.txt", file_bytes(fixture_path(example + ".txt")));
    const std::vector<std::string> words =
        example == "example1" ? std::vector<std::string>{"SAMPR02.txt"}
                              : std::vector<std::string>{"-f", "SAMPR02.txt"};
    EXPECT_EQ(run(words).output, updated);
    EXPECT_EQ(bytes("SAMPR02.txt"),
              file_bytes(fixture_path(example + ".converted.txt")));
  }
}

TEST_F(Program, OpensAFileOfMoreThanTwoGibibytes) {
  // On a 32-bit system a file this large opens only with 64-bit offsets. A
  // sparse file, whose header is rejected as soon as it has been read.
  put("HUGER01.txt", "Site\r\nX=1\r\nOPTIONS=0\r\nPLAN=7\r\nv  1,0,1\r\n");
  const auto size = std::uintmax_t{3} << 30;
  fs::resize_file(dir_ / "HUGER01.txt", size);
  const outcome result = run({"HUGER01.txt"});
  EXPECT_EQ(result.output, rejected);
  EXPECT_EQ(
      result.errors,
      reason_line("HUGER01.txt",
                  "line 2 begins with X, where a map file's begins with M"));
  EXPECT_EQ(fs::file_size(dir_ / "HUGER01.txt"), size);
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

TEST_F(Program, FollowsASymbolicLinkAndKeepsIt) {
  fs::create_directory(dir_ / "maps");
  put("maps/REALR01.txt", example1);
  fs::create_symlink("maps/REALR01.txt", dir_ / "LINKR01.txt");

  const outcome result = run({"LINKR01.txt"});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "LINKR01.txt"));
  EXPECT_EQ(bytes("maps/REALR01.txt"), example1_converted);
  EXPECT_EQ(listing(), (std::vector<std::string>{"LINKR01.txt", "maps"}));
  EXPECT_EQ(listing("maps"), std::vector<std::string>{"REALR01.txt"});
}

TEST_F(Program, KeepsPermissionBits) {
  TANVEX_SKIP_ON_WINDOWS("POSIX permission bits");
  for (const mode_t mode :
       {mode_t{0600}, mode_t{0640}, mode_t{02640}, mode_t{0444}}) {
    put("TESTR01.txt", example1);
    ASSERT_EQ(chmod((dir_ / "TESTR01.txt").c_str(), mode), 0);
    const outcome result = run({"TESTR01.txt"});
    // Only root may convert a file without write permission.
    const bool may_write = (mode & 0200) != 0 || geteuid() == 0;
    EXPECT_EQ(result.output, may_write ? updated : not_written)
        << std::oct << mode;
    struct stat status {};
    ASSERT_EQ(stat((dir_ / "TESTR01.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(listing(), std::vector<std::string>{"TESTR01.txt"});
    fs::remove(dir_ / "TESTR01.txt");
  }
}

}  // namespace
}  // namespace tanvex::testing
