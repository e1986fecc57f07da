#include "fuzz/properties.h"

#include <cstddef>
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
      if (byte != 'D') break;
    } else if (byte == '\n') {
      d_line_ended = true;
      break;
    }
  }
  // Four complete lines, and something after them.
  if (lines.size() < 5 || !after_plan) return false;
  if (lines[1][0] != 'M' || lines[2][0] != 'O' || lines[3][0] != 'P') {
    return false;
  }
  return *after_plan != 'D' || d_line_ended;
}

struct conversion {
  bool accepted = false;
  std::string output;
};

conversion convert(std::string_view bytes, std::size_t piece,
                   std::string& problem) {
  conversion result;
  std::vector<mapfile::linenum> line;
  result.accepted =
      plan::convert_map(bytes, piece, result.output,
                        [&line](const plan::reported_record& reported) {
                          line.push_back(reported.record);
                        });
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
  // The first pass tells the same of the file, read in any pieces.
  const auto verdict = [&bytes](std::size_t piece) {
    plan::conversion scanned(plan::memory_source(bytes), bytes.size(), piece);
    (void)scanned.scan();
    return std::string(scanned.damaged() ? "damaged " : "whole ") +
           (scanned.converted_before() ? "converted " : "unconverted ") +
           std::to_string(scanned.notes_found()) + " " +
           std::to_string(scanned.records());
  };
  const std::string whole = verdict(bytes.size() + 1);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
    if (verdict(piece) != whole) {
      return "read " + std::to_string(piece) +
             " bytes at a time, the first pass tells otherwise of the file";
    }
  }
  // What a conversion that damages nothing writes is a file converted
  // before, which the conversion leaves alone.
  plan::conversion original(plan::memory_source(bytes), bytes.size());
  (void)original.scan();
  if (!original.damaged() && original.records() != 0) {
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
