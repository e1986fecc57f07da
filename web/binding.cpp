// The converter for the web page: the bytes of a map file in; the outcome,
// the reason for a refusal, the converted bytes, the notes and a row for
// each record out. The page reads the
// results straight from the module's memory, at the offsets fixed below. The
// functions are exported by name when the module is linked.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/writer.h"
#include "messages/messages.h"
#include "plan/convert.h"

namespace {

namespace messages = tanvex::messages;

// A text in the module's memory: where it starts and how many bytes it has.
struct text_ref {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

text_ref refer(std::string_view text) {
  return {
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(text.data())),
      static_cast<std::uint32_t>(text.size())};
}

// One record of the table, 32 bytes.
struct row {
  char flags_read[3];    // the leading characters, as read
  char flags[3];         // and as written
  std::int16_t channel;  // read as signed; the page shows it in hex too
  std::int16_t myflag;   // unpaired, upper or lower
  std::uint8_t frequency_size;
  char frequency[13];    // the new frequency, as written
  std::uint32_t old_at;  // the old frequency text, in the text pool
  std::uint32_t old_size;
};
static_assert(sizeof(row) == 32);
static_assert(offsetof(row, channel) == 6 && offsetof(row, myflag) == 8 &&
              offsetof(row, frequency_size) == 10 &&
              offsetof(row, frequency) == 11 && offsetof(row, old_at) == 24 &&
              offsetof(row, old_size) == 28);

// What a conversion gives the page; every field is 32 bits.
struct result {
  std::uint32_t converted = 0;  // 1: the file was converted; 0: rejected
  text_ref reason;              // why it was rejected, or empty
  text_ref output;              // the converted file
  std::uint32_t records = 0;    // records read
  std::uint32_t folded = 0;     // lower records left out
  std::uint32_t rows = 0;       // where the rows start
  std::uint32_t pool = 0;       // the old frequency texts, one after another
  std::uint32_t pool_size = 0;
  text_ref notes;  // the notes, one line each: the first thousand or so
  std::uint32_t note_records = 0;  // for each of them: its record, from 1,
                                   // or 0 where it is about none
  std::uint32_t notes_kept = 0;
  std::uint32_t notes_found = 0;  // the notes in all, those kept among them
  std::uint32_t unchanged = 0;    // 1: the converted file is the file read
  // 1: converting the file would change more than its map, as the notes
  // say; not to be saved unless the user asks for it all the same
  std::uint32_t damaged = 0;
  // 1: its records hold the plan's frequencies already: converted before,
  // and not to be saved again unless asked
  std::uint32_t converted_before = 0;
};
static_assert(sizeof(result) == 72);

// The results of the last conversion, held until the next.
struct held {
  result shown;
  std::string output;
  std::vector<row> rows;
  std::string pool;
  // Why a file was rejected, for as long as the page shows it.
  std::string reason;
  std::string notes;
  std::vector<std::uint32_t> note_records;
};

// The notes the page tells: those the conversion kept, in the console's
// words (of a conversion refused, where `told` says so), after the note that
// the conversion changes nothing where it does not.
void keep_notes(const tanvex::plan::conversion& converting, bool unchanged,
                messages::tense told, held& now) {
  using tanvex::mapfile::note;
  const auto kept = [&now](std::string_view text, std::uint32_t record) {
    now.notes.append(text).append(1, '\n');
    now.note_records.push_back(record);
  };
  std::uint64_t found = converting.notes_found();
  if (unchanged) {
    kept(messages::unchanged_page, 0);
    ++found;
  }
  for (const note& said : converting.notes()) {
    const bool about_a_record = said.what == note::kind::joined ||
                                said.what == note::kind::odd_channel ||
                                said.what == note::kind::cut ||
                                said.what == note::kind::folded_converted;
    kept(messages::note_text(said, told),
         about_a_record ? static_cast<std::uint32_t>(said.record + 1) : 0);
  }
  now.shown.notes = refer(now.notes);
  now.shown.note_records = static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(now.note_records.data()));
  now.shown.notes_kept = static_cast<std::uint32_t>(now.note_records.size());
  now.shown.notes_found = static_cast<std::uint32_t>(found);
}

held& last() {
  static held results;
  return results;
}

}  // namespace

extern "C" {

// Room for a file of `size` bytes, to be filled by the page; released by
// tanvex_convert.
char* tanvex_input(std::size_t size) {
  return new char[std::max<std::size_t>(size, 1)];
}

// Converts the `size` bytes at `bytes` and releases them; with `force` 1, a
// file that the conversion would damage, or one converted before, as the
// program's -f does. The result stays valid until the next call.
const result* tanvex_convert(char* bytes, std::size_t size, int force) {
  using namespace tanvex;
  held& now = last();
  now = held{};
  const std::string_view input(bytes, size);
  // Read as the program reads a file.
  plan::conversion converting(plan::memory_source(input), size);
  if (converting.scan() != plan::scanned::accepted) {
    delete[] bytes;
    now.reason = messages::rejection_text(converting.why_rejected());
    now.shown.reason = refer(now.reason);
    return &now.shown;
  }
  now.rows.reserve(static_cast<std::size_t>(converting.records()));
  const auto listed = [&now](const plan::reported_record& reported) {
    row r{};
    std::copy_n(reported.flags_read.data(), 3, r.flags_read);
    std::copy_n(reported.record.flags.data(), 3, r.flags);
    r.channel = reported.record.channel;
    r.myflag = reported.record.myflag;
    r.frequency_size = static_cast<std::uint8_t>(
        std::min<std::size_t>(reported.frequency.length, sizeof r.frequency));
    std::copy_n(reported.frequency.chars.data(), r.frequency_size, r.frequency);
    r.old_at = static_cast<std::uint32_t>(now.pool.size());
    r.old_size = static_cast<std::uint32_t>(reported.old_frequency.size());
    now.pool.append(reported.old_frequency);
    if (reported.record.myflag == mapfile::lower) ++now.shown.folded;
    now.rows.push_back(r);
  };
  // Bytes in memory neither fail to read nor change between the passes, but
  // a conversion that did not go through is never shown as one.
  const bool rendered = converting.render(
                            [&now](std::string_view text) {
                              now.output.append(text);
                              return true;
                            },
                            listed) == plan::rendered::done;
  const bool unchanged = rendered && now.output == input;
  delete[] bytes;
  if (!rendered) {
    now = held{};
    return &now.shown;
  }
  now.shown.converted = 1;
  now.shown.output = refer(now.output);
  now.shown.records = static_cast<std::uint32_t>(converting.records());
  now.shown.rows = static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(now.rows.data()));
  const text_ref pool = refer(now.pool);
  now.shown.pool = pool.at;
  now.shown.pool_size = pool.size;
  // Held back, the file is shown as the program would leave it.
  const bool held_back =
      force == 0 && (converting.damaged() || converting.converted_before());
  now.shown.damaged = converting.damaged() ? 1 : 0;
  now.shown.converted_before = converting.converted_before() ? 1 : 0;
  now.shown.unchanged = unchanged ? 1 : 0;
  keep_notes(converting, unchanged && !held_back,
             force == 0 && converting.damaged() ? messages::tense::refused
                                                : messages::tense::made,
             now);
  return &now.shown;
}

}  // extern "C"
