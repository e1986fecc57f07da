#include "plan/channel.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tanvex::plan {
namespace {

// A frequency as the plan's text has it: "%7.4f".
std::string printed(float frequency) {
  char text[32];
  std::snprintf(text, sizeof text, "%7.4f", static_cast<double>(frequency));
  return text;
}

TEST(Decodechannel, DecodesFieldsAndAssignsThePlan) {
  static const struct {
    const char* hexout;
    int channel;
    const char* frequency;
    bool rewritten;
  } cases[] = {
      {"0", 0, "412.4750", true},
      {"1", 1, "412.4875", true},
      {"a", 10, "412.6000", true},
      {"84", 132, "414.1250", true},
      {"17b", 379, "417.2125", true},
      {"17c", 380, "414.1250", false},
      {"186", 390, "414.2500", false},
      {"273", 627, "417.2125", false},
      {"2f8", 760, "418.8750", false},
      {"302", 770, "419.0000", false},
      {"1000", 4096, "460.5750", false},
      {"7fff", 32767, "818.9625", false},
      {"ffff", -1, "412.4625", true},
      {"fe84", -380, "407.7250", true},
      {"8000", -32768, " 2.8750", true},
      // Only 0-9 and a-f are digits; anything else is 0 but takes a place.
      {"17C", 368, "417.0750", true},
      {"17c ", 6080, "485.3750", false},
      {" 17c", 380, "414.1250", false},
      {"017c", 380, "414.1250", false},
      {"-1", 1, "412.4875", true},
      {"", 0, "412.4750", true},
      // From the fifth place on, a character adds nothing.
      {"fffff", -1, "412.4625", true},
      {"1017c", 380, "414.1250", false},
      {"X017c", 380, "414.1250", false},
  };
  for (const auto& c : cases) {
    mapfile::linenum record;
    record.flags = {'v', ',', '\n'};
    decodechannel(c.hexout, record);
    EXPECT_EQ(record.channel, c.channel) << '"' << c.hexout << '"';
    EXPECT_EQ(printed(record.frequency), c.frequency) << '"' << c.hexout << '"';
    const std::array<char, 3> flags = c.rewritten
                                          ? std::array<char, 3>{'c', ' ', ' '}
                                          : std::array<char, 3>{'v', ',', '\n'};
    EXPECT_EQ(record.flags, flags) << '"' << c.hexout << '"';
    // Read whole, the field gives the same value, and tells whether it is a
    // numeral: one of the digits alone, and not empty. The bytes before it
    // in the record, digits or not, count for nothing.
    const std::string_view field = c.hexout;
    const bool numeral =
        !field.empty() &&
        field.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    for (const char* before : {"ffff", "v ,,"}) {
      const std::string text = before + std::string(c.hexout);
      EXPECT_EQ(field_value(std::string_view(text).substr(4)),
                static_cast<std::uint16_t>(c.channel))
          << '"' << c.hexout << "\" after \"" << before << '"';
      bool odd = false;
      EXPECT_EQ(field_value(std::string_view(text).substr(4), odd),
                static_cast<std::uint16_t>(c.channel))
          << '"' << c.hexout << "\" after \"" << before << '"';
      EXPECT_EQ(odd, !numeral)
          << '"' << c.hexout << "\" after \"" << before << '"';
    }
    EXPECT_EQ(odd_field(field), !numeral) << '"' << c.hexout << '"';
  }
}

// Every 16-bit channel prints as the exact value of channel x 0.0125 + base,
// and as printf prints the stored float.
TEST(Decodechannel, EveryChannelPrintsItsExactPlanFrequency) {
  for (int value = 0; value < 65536; ++value) {
    char field[8];
    std::snprintf(field, sizeof field, "%x", static_cast<unsigned>(value));
    mapfile::linenum record;
    decodechannel(field, record);
    ASSERT_EQ(static_cast<std::uint16_t>(record.channel), value);

    const long base =
        record.channel < 380 ? 4124750 : 4093750;  // in 0.0001 MHz
    const long exact = record.channel * 125L + base;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%7s",
                  (std::to_string(exact / 10000) + '.' +
                   std::to_string(10000 + exact % 10000).substr(1))
                      .c_str());
    const std::string text = printed(record.frequency);
    ASSERT_EQ(text, expected) << field;
    // The second pass prints it from the whole ten-thousandths.
    const mapfile::frequency_text units = mapfile::units_text(
        static_cast<std::uint32_t>(plan_units(record.channel)));
    ASSERT_EQ(std::string_view(units.chars.data(), units.length), text)
        << field;
    // The first pass knows a record converted already by the same text.
    ASSERT_TRUE(is_frequency_text(text, plan_units(record.channel))) << field;
    ASSERT_TRUE(holds_plan(record.channel, record.flags, text)) << field;
    ASSERT_FALSE(is_frequency_text(text, plan_units(record.channel) + 1))
        << field;
    ASSERT_FALSE(is_frequency_text(text.substr(1), plan_units(record.channel)))
        << field;
  }
  // Below the split channel the record carries "c  " too.
  EXPECT_TRUE(holds_plan(10, {'c', ' ', ' '}, "412.6000"));
  EXPECT_FALSE(holds_plan(10, {'v', ' ', ' '}, "412.6000"));
  EXPECT_TRUE(holds_plan(480, {'v', ' ', ' '}, "415.3750"));
  EXPECT_FALSE(holds_plan(480, {'v', ' ', ' '}, "415.375"));
  EXPECT_FALSE(holds_plan(480, {'v', ' ', ' '}, "0415.3750"));
  EXPECT_TRUE(holds_plan(-32768, {'c', ' ', ' '}, " 2.8750"));
  EXPECT_FALSE(holds_plan(-32768, {'c', ' ', ' '}, "2.8750"));
}

// Beyond the plan, the text is printf's for any float below 10^10 either
// side of zero: floats of every size, and the ties, n/32 for odd n, that
// round to the even ten-thousandth.
TEST(Decodechannel, PrintsAnyFrequencyAsPrintfDoes) {
  const auto check = [](float frequency) {
    char by_printf[48];
    std::snprintf(by_printf, sizeof by_printf, "%7.4f",
                  static_cast<double>(frequency));
    ASSERT_EQ(printed(frequency), by_printf) << frequency;
  };
  std::mt19937 random(7);
  for (int i = 0; i < 1000000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    float frequency;
    std::memcpy(&frequency, &bits, sizeof frequency);
    if (std::isfinite(frequency) && std::fabs(frequency) < 1e10f) {
      check(frequency);
    }
  }
  for (int n = 1; n < 65536; n += 2) check(static_cast<float>(n) / 32);
  for (const float f : {0.0f, -0.0f, 0.00005f, -0.00004f, 9999999999.0f})
    check(f);
}

}  // namespace
}  // namespace tanvex::plan
