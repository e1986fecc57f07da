#include "fuzz/properties.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapfile/record.h"
#include "plan/convert.h"
#include "reference_pairing.h"

namespace tanvex::testing {

namespace {

// Whether a map file with these bytes has a header of the right shape, read
// one character at a time as the DOS text rules deliver them.
bool header_is_valid(std::string_view bytes) {
  // The last entry is the line still being read, so five entries mean four ended lines.
  std::vector<std::string> lines(1);
  std::optional<char> after_plan;
  bool d_line_ended = false;
  for (const char byte : bytes) {
    if (byte == 26) break;
    if (byte == 13) continue;
    if (lines.size() <= 4) {
      lines.back() += byte;
      if (byte == '\n') lines.emplace_back();
    } else if (!after_plan) {
      after_plan = byte;
      // Only a D line has to be read to its end; with another byte here the answer is already
      // settled.
      if (byte != 'D') break;
    } else if (byte == '\n') {
      d_line_ended = true;
      break;
    }
  }
  // Four complete lines, and something after them.
  if (lines.size() < 5 || !after_plan) return false;
  // An ended line holds at least its newline, so index 0 exists even for a blank line, which fails
  // here.
  if (lines[1][0] != 'M' || lines[2][0] != 'O' || lines[3][0] != 'P') {
    return false;
  }
  // After the fourth line a lone "v" is enough, but "D1" without a newline is not.
  return *after_plan != 'D' || d_line_ended;
}

// The first character after the plan line, as the DOS text rules deliver
// it; -1 where the text ends first.
int first_after_plan(std::string_view bytes) {
  int lines = 0;
  for (const char byte : bytes) {
    if (byte == 26) break;
    if (byte == 13) continue;
    if (lines == 4) return static_cast<unsigned char>(byte);
    if (byte == '\n') ++lines;
  }
  return -1;
}

struct conversion {
  bool accepted = false;
  std::string output;
  // What the first pass told of the file as a whole.
  bool damaged = false;
  std::uint64_t records = 0;
  std::string verdict;
};

conversion convert(std::string_view bytes, std::size_t piece,
                   std::string& problem) {
  conversion result;
  std::vector<mapfile::linenum> line;
  plan::conversion converting(plan::memory_source(bytes), bytes.size(), piece);
  if (converting.scan() != plan::scanned::accepted) return result;
  result.damaged = converting.damaged();
  result.records = converting.records();
  result.verdict =
      std::string(result.damaged ? "damaged " : "whole ") +
      (converting.converted_before() ? "converted " : "unconverted ") +
      std::to_string(converting.notes_found()) + " " +
      std::to_string(converting.records());
  result.accepted = converting.render(
                        [&result](std::string_view text) {
                          result.output.append(text);
                          return true;
                        },
                        [&line](const plan::reported_record& reported) {
                          line.push_back(reported.record);
                        }) == plan::rendered::done;
  if (!result.accepted) return result;

  std::vector<mapfile::linenum> reference = line;
  for (auto& record : reference) record.myflag = mapfile::unpaired;
  reference_pairrecords(reference);
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (reference[i].myflag != line[i].myflag) {
      problem = "record " + std::to_string(i) + " has mark " +
                std::to_string(line[i].myflag) + ", the full pass gives " +
                std::to_string(reference[i].myflag);
      return result;
    }
  }
  return result;
}

}  // namespace

std::string check_conversion(std::string_view bytes) {
  std::string problem;
  const conversion first = convert(bytes, bytes.size() + 1, problem);
  if (!problem.empty()) return problem;
  // Read a byte at a time, and seven at a time, the file converts the same.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
    const conversion again = convert(bytes, piece, problem);
    if (first.accepted != again.accepted || first.output != again.output) {
      return "read " + std::to_string(piece) +
             " bytes at a time, the input converts differently";
    }
    // The first pass tells the same of the file, read in any pieces.
    if (first.verdict != again.verdict) {
      return "read " + std::to_string(piece) +
             " bytes at a time, the first pass tells otherwise of the file";
    }
  }
  if (first.accepted != header_is_valid(bytes)) {
    return first.accepted ? "a file with a broken header was accepted"
                          : "a file with a sound header was rejected";
  }
  if (first.output.size() > 6 * bytes.size() + 8) {
    return "the output is " + std::to_string(first.output.size()) +
           " bytes for an input of " + std::to_string(bytes.size());
  }
  if (!first.accepted) return "";
  // What a conversion that damages nothing writes is a file converted
  // before, which the conversion leaves alone. But where the folding left
  // out the records before one whose leading characters begin with D, that
  // one comes right after the plan line, where a D is the D line's: read
  // again, it is no record.
  const bool d_line_now =
      first_after_plan(first.output) == 'D' && first_after_plan(bytes) != 'D';
  if (!first.damaged && first.records != 0 && !d_line_now) {
    plan::conversion written(plan::memory_source(first.output),
                             first.output.size());
    if (written.scan() != plan::scanned::accepted ||
        !written.converted_before() || written.damaged()) {
      return "the converted file does not read as converted before";
    }
  }
  return "";
}

}  // namespace tanvex::testing
