// The notes on lines that are no whole records, and a file converted before.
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

// Runs one table of map texts through every way out the program has. A case whose text would lose
// something is first run without -f and must leave the file and the directory alone; then each
// case is run so that it converts, as a dry run, into a new file and last in place. The notes must
// be the same in all three, and the bytes those of converted().
TEST_F(Options, NotesSayWhatBecameOfLinesThatAreNoWholeRecords) {
  const std::string header = "Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7\r\n";
  const std::string converted_header =
      "Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=0\r\n";
  // 25 bytes with its line end. After the header it fills bytes 33 to 57, so a Ctrl-Z put behind
  // it is byte 58, and a second copy after that is the 25 bytes left out.
  const std::string record = "v  0.0000,1e0,1e0,Upper\r\n";
  const std::string joined = " as one record";
  // Each note as a forced run tells it, with what the refusal says in its
  // place: "would be" for "was" or "were".
  static const struct {
    std::string name;
    std::string text;
    std::vector<std::string> notes;    // after the outcome, in a plain run
    // An empty list also marks a case that loses nothing: it is expected to convert without -f,
    // even where it has notes.
    std::vector<std::string> refused;  // where the run refuses the file
    // Only the start of the output, up to the number of pairs folded: "1 record read, 0" matches
    // "1 record read, 0 pairs folded, ...".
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
  // Comes once, after the last note of a refusal, and not at all when the run converts.
  const std::string mend = reason_line(
      name,
      "mend those lines, or convert the file as it stands with -f (--force)");
  const std::string damaged = console(
      "\n\n\n The file was not updated converting it would change more than "
      "its map \n\n\n");
  for (const auto& c : cases) {
    // Gives one line of standard error for each note, in the table's order. An empty list gives an
    // empty string, so such a case also checks that standard error stays silent.
    const auto told = [&](const std::vector<std::string>& notes) {
      std::string text;
      for (const std::string& note : notes) text += reason_line(name, note);
      return text;
    };
    const bool refused = !c.refused.empty();
    // Written anew for each case, as the one before left its converted text under the same name.
    put(name, c.text);
    // Without -f, a file that the conversion would damage is written on no
    // way out; the dry run says so too.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--dry-run", name},
          std::vector<std::string>{name}, std::vector<std::string>{"-b", name},
          std::vector<std::string>{"-n", name, "NEWR01.txt"},
          std::vector<std::string>{"-O", name}}) {
      // Cases that lose nothing have no refusal to check, so the loop ends before its first run.
      if (!refused) break;
      const outcome result = run(words);
      // With -O standard output is kept for the map, so a refusal leaves it empty and the console
      // text goes to standard error, ahead of the notes.
      const bool to_stdout = words[0] == "-O";
      EXPECT_EQ(result.output, to_stdout ? "" : damaged)
          << c.name << ", " << words[0];
      EXPECT_EQ(result.errors,
                (to_stdout ? damaged : "") + told(c.refused) + mend)
          << c.name << ", " << words[0];
      EXPECT_EQ(result.status, 1) << c.name << ", " << words[0];
      EXPECT_EQ(bytes(name), c.text) << c.name << ", " << words[0];
      // The map file must be alone: a refused -b leaves no backup, and a refused -n no new file.
      EXPECT_EQ(listing(), std::vector<std::string>{name})
          << c.name << ", " << words[0];
    }
    // With -f, or where nothing is lost, as the conversion's rules say.
    const std::vector<std::string> force =
        refused ? std::vector<std::string>{"-f"} : std::vector<std::string>{};
    // Puts -f before the other words where the case needs it; with an empty list the words stay as
    // they are.
    const auto with = [&](std::vector<std::string> words) {
      words.insert(words.begin(), force.begin(), force.end());
      return words;
    };
    // The order of the three runs matters: the dry run and -n leave the map file as the source for
    // the next, while the plain run overwrites it and so comes last.
    const outcome dry = run(with({"--dry-run", name}));
    EXPECT_EQ(dry.output.rfind(console(c.dry_run), 0), 0u)
        << c.name << ": " << dry.output;
    // Forced, even the dry run tells its notes with "was" and "were"; the "would be" wording
    // belongs to the refusal.
    EXPECT_EQ(dry.errors, told(c.notes)) << c.name;
    EXPECT_EQ(bytes(name), c.text) << c.name;
    const outcome fresh = run(with({"-n", name, "NEWR01.txt"}));
    EXPECT_EQ(fresh.errors, told(c.notes)) << c.name;
    EXPECT_EQ(bytes("NEWR01.txt"), converted(c.text)) << c.name;
    // Removed so that the listing after the plain run can expect the map file alone.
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
  // X is no channel digit, so each of the 13 records earns one note, and the file needs -f to
  // convert.
  for (int i = 0; i < 13; ++i) many += "v  0,X,1\r\n";
  put(name, many);
  const outcome counted = run({"-f", name});
  // Ten notes and the line that counts the rest: 13 - 10 = 3 more, 11 lines in all.
  EXPECT_EQ(std::count(counted.errors.begin(), counted.errors.end(), '\n'), 11)
      << counted.errors;
  EXPECT_TRUE(counted.errors.ends_with(
      reason_line(name, "and 3 more notes like these, not shown here")))
      << counted.errors;
}

// Makes a converted file from the chained map and gives it to each way out. Without -f none
// converts it again: the runs that would rewrite it leave it alone, and -O and -n pass its bytes
// on unchanged. Each run says so on standard error, yet exits with 0, unlike a refusal.
TEST_F(Options, AFileConvertedBeforeIsNotConvertedAgain) {
  // Its records hold the plan's frequencies, and their channels chain:
  // converted once more, it would fold another record.
  const std::string done = converted(chained);
  // The test rests on this: if a second conversion changed nothing, unchanged bytes could not show
  // that it was skipped.
  ASSERT_NE(converted(done), done);
  // Shared by the runs that write no map; the dry run differs only in saying "would not be
  // written".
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
    // The new file goes in front because the listing is compared in order, and NEWR01.txt comes
    // before TESTR01.txt.
    if (c.words[0] == "-n") names.insert(names.begin(), "NEWR01.txt");
    EXPECT_EQ(listing(), names) << c.words[0];
    if (c.words[0] == "-n") {
      // The copy holds the same bytes as its source, not those of a second conversion.
      EXPECT_EQ(bytes("NEWR01.txt"), done);
      fs::remove(dir_ / "NEWR01.txt");
    }
  }
  // -f converts it again.
  const outcome forced = run({"-f", name});
  EXPECT_EQ(forced.output, updated);
  EXPECT_EQ(forced.status, 0);
  // Differs from the text before the run, as checked at the start, so this shows that -f did
  // convert again.
  EXPECT_EQ(bytes(name), converted(done));
}

}  // namespace
}  // namespace tanvex::testing
