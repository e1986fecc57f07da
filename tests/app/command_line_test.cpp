// Every rule of the command line on one screen: the words after the
// program's name, and the job, the backup and the file names they ask for.
#include "app/command_line.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "messages/messages.h"

namespace tanvex::app {
namespace {

using job = command::job;

TEST(CommandLine, TakesOnlyWholeOptionsAndEveryOtherWordAsAName) {
  const struct {
    std::vector<std::string> words;
    job what;
    bool backup;
    std::vector<std::string> files;
  } cases[] = {
      {{}, job::help, false, {}},
      {{"MAPR01.txt"}, job::convert, false, {"MAPR01.txt"}},
      {{"-b", "MAPR01.txt"}, job::convert, true, {"MAPR01.txt"}},
      {{"MAPR01.txt", "--backup"}, job::convert, true, {"MAPR01.txt"}},
      {{"--dry-run", "MAPR01.txt"}, job::dry_run, false, {"MAPR01.txt"}},
      {{"-n", "IN.txt", "OUT.txt"},
       job::new_file,
       false,
       {"IN.txt", "OUT.txt"}},
      {{"--new-file", "IN.txt", "OUT.txt"},
       job::new_file,
       false,
       {"IN.txt", "OUT.txt"}},
      // Help and the version come before anything else the line asks.
      {{"MAPR01.txt", "--help"}, job::help_options, false, {"MAPR01.txt"}},
      {{"-h"}, job::help_options, false, {}},
      {{"-V", "-b"}, job::version, true, {}},
      {{"-f", "MAPR01.txt"}, job::convert, false, {"MAPR01.txt"}},
      {{"--force", "-b", "MAPR01.txt"}, job::convert, true, {"MAPR01.txt"}},
      {{"--version"}, job::version, false, {}},
      // Only a word that is an option in full is one; after "--" none is.
      {{"-x"}, job::convert, false, {"-x"}},
      {{"--helpful"}, job::convert, false, {"--helpful"}},
      {{"-bn", "MAPR01.txt"}, job::too_many, false, {"-bn", "MAPR01.txt"}},
      {{"--", "-b"}, job::convert, false, {"-b"}},
      {{"--", "--", "x"}, job::too_many, false, {"--", "x"}},
      // What the line does not take.
      {{"A.txt", "B.txt"}, job::too_many, false, {"A.txt", "B.txt"}},
      {{"-b"}, job::no_file, true, {}},
      {{"--dry-run"}, job::no_file, false, {}},
      {{"-n", "IN.txt"}, job::new_file_needs_two, false, {"IN.txt"}},
      {{"-n", "A", "B", "C"}, job::new_file_needs_two, false, {"A", "B", "C"}},
      {{"-b", "--dry-run", "MAPR01.txt"}, job::not_alone, true, {"MAPR01.txt"}},
      {{"-n", "-b", "IN.txt", "OUT.txt"},
       job::not_alone,
       true,
       {"IN.txt", "OUT.txt"}},
      // Standard output: -O, or "-" as the new file, which "./-" is not.
      {{"-O", "MAPR01.txt"}, job::to_stdout, false, {"MAPR01.txt"}},
      {{"--to-stdout", "MAPR01.txt"}, job::to_stdout, false, {"MAPR01.txt"}},
      {{"-n", "IN.txt", "-"}, job::to_stdout, false, {"IN.txt"}},
      {{"-n", "IN.txt", "./-"}, job::new_file, false, {"IN.txt", "./-"}},
      {{"-O", "-b", "MAPR01.txt"}, job::not_alone, true, {"MAPR01.txt"}},
      {{"-O", "-n", "IN.txt", "-"}, job::not_alone, false, {"IN.txt", "-"}},
      // The date kept, where a file is written.
      {{"-k", "MAPR01.txt"}, job::convert, false, {"MAPR01.txt"}},
      {{"-k", "-b", "MAPR01.txt"}, job::convert, true, {"MAPR01.txt"}},
      {{"--keep-date", "-n", "IN.txt", "OUT.txt"},
       job::new_file,
       false,
       {"IN.txt", "OUT.txt"}},
      {{"-k", "-O", "MAPR01.txt"}, job::no_date_to_keep, false, {"MAPR01.txt"}},
      {{"-k", "--dry-run", "MAPR01.txt"},
       job::no_date_to_keep,
       false,
       {"MAPR01.txt"}},
      {{"-k", "-n", "IN.txt", "-"}, job::no_date_to_keep, false, {"IN.txt"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    std::vector<const char*> argv = {"tanvex"};
    for (const std::string& word : c.words) {
      argv.push_back(word.c_str());
      shown += word + " ";
    }
    const command asked =
        command_of(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(asked.what, c.what) << shown;
    EXPECT_EQ(asked.backup, c.backup) << shown;
    EXPECT_EQ(asked.keep_date, shown.find("-k") != std::string::npos) << shown;
    EXPECT_EQ(asked.force, shown.find("-f ") != std::string::npos ||
                               shown.find("--force") != std::string::npos)
        << shown;
    EXPECT_EQ(std::vector<std::string>(asked.files.begin(), asked.files.end()),
              c.files)
        << shown;
  }
}

// The text of the project's file at `path`, from its source folder.
std::string source_file(const std::string& path) {
  std::ifstream in(std::string(TANVEX_SOURCE_DIR) + "/" + path,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `word` as the manual page's roff writes it: each - as \-.
std::string in_roff(std::string_view word) {
  std::string roff;
  for (const char c : word) {
    if (c == '-') roff += '\\';
    roff += c;
  }
  return roff;
}

TEST(CommandLine, HoldsTheHelpTheCompletionAndTheManualPageToItsOptions) {
  const std::string help(messages::options);
  const std::string completion = source_file("completion/tanvex.bash");
  const std::string manual = source_file("docs/tanvex.1.in");
  ASSERT_FALSE(completion.empty());
  ASSERT_FALSE(manual.empty());
  // The words the completion offers, between the quotes of its list.
  const std::size_t list = completion.find("compgen -W '");
  ASSERT_NE(list, std::string::npos);
  const std::size_t start = list + std::string("compgen -W '").size();
  std::istringstream offered(
      completion.substr(start, completion.find('\'', start) - start));
  std::vector<std::string> offers;
  for (std::string word; offered >> word;) offers.push_back(word);
  std::size_t words = 0;
  for (const option_words& each : options_table) {
    const std::string word(each.word);
    const std::string short_word(each.short_word);
    // The command line takes each of its words.
    for (const std::string& form : {word, short_word}) {
      if (form.empty()) continue;
      ++words;
      EXPECT_NE(std::find(offers.begin(), offers.end(), form), offers.end())
          << form << " is not offered";
      const std::vector<const char*> argv = {"tanvex", form.c_str(), "A.txt"};
      const command asked = command_of(3, argv.data());
      EXPECT_NE(asked.files.size(), 2u) << form << " is taken as a name";
    }
    // The manual page gives it a paragraph of its own, its words together.
    const std::string pair =
        short_word.empty()
            ? "\n.B " + in_roff(word) + "\n"
            : "\n.BR " + in_roff(short_word) + " \", \" " + in_roff(word);
    const std::string turned =
        "\n.BR " + in_roff(word) + " \", \" " + in_roff(short_word);
    EXPECT_TRUE(
        manual.find(pair) != std::string::npos ||
        (!short_word.empty() && manual.find(turned) != std::string::npos))
        << word << " has no paragraph in the manual page";
    // The help screen lists it, short form first.
    const std::string listed =
        short_word.empty() ? "      " + word : "  " + short_word + ", " + word;
    EXPECT_NE(help.find("\n" + listed + " "), std::string::npos)
        << word << " is not on the help screen";
  }
  // Nothing else is offered.
  EXPECT_EQ(offers.size(), words);
}

TEST(CommandLine, KnowsTheNamesOfMapFiles) {
  // Four characters, R, one or two more, and .txt, in any case, as the
  // page and the completion tell them too, from one table.
  std::istringstream table(source_file("tests/app/map_names.txt"));
  // Both kinds are read, so that an empty table cannot pass.
  bool map_seen = false;
  bool other_seen = false;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string name = line.substr(space + 1);
    const std::string kind = line.substr(0, space);
    ASSERT_TRUE(kind == "map" || kind == "other") << line;
    const bool map = kind == "map";
    EXPECT_EQ(named_like_a_map(name.c_str()), map) << name;
    (map ? map_seen : other_seen) = true;
  }
  EXPECT_TRUE(map_seen && other_seen);
  // The name is the part after the last folder.
  for (const char* name : {"maps/adelr01.Txt", "/x.y/ABCDR9.txt"}) {
    EXPECT_TRUE(named_like_a_map(name)) << name;
  }
  for (const char* name : {"ADELR01.txt/", "maps/ADELR01.txt/x", ""}) {
    EXPECT_FALSE(named_like_a_map(name)) << name;
  }
  // A drop: several names, and no option.
  const auto alone = [](std::vector<const char*> words) {
    words.insert(words.begin(), "tanvex");
    return several_names_alone(static_cast<int>(words.size()), words.data());
  };
  EXPECT_TRUE(alone({"A.txt", "B.txt"}));
  EXPECT_TRUE(alone({"A.txt", "B.txt", "A.txt.bak"}));
  EXPECT_FALSE(alone({"A.txt"}));
  EXPECT_FALSE(alone({"-b", "A.txt", "B.txt"}));
  EXPECT_FALSE(alone({"--", "A.txt", "B.txt"}));
}

}  // namespace
}  // namespace tanvex::app
