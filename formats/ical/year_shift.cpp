/*
 * Decides which shifts of years are allowed, answering with a refusal in words or an empty string,
 * and tests single years against the 1901-2099 span.
 */
#include "formats/ical/year_shift.h"

#include <algorithm>

namespace kesto::ical {
namespace {

constexpr long long kFirstDiaryYear = 1900;
constexpr long long kLastDiaryYear = 1999;

}  // namespace

std::string year_shift_refusal(long long years) {
  const std::string n = std::to_string(years);
  if (years % kShiftCycle != 0) {
    return "a shift of " + n +
           " years is refused: only a multiple of 28 keeps every weekday and leap day "
           "(28 maps the diary's 1998 to 2026)";
  }
  // The diary's years that would keep a twin: [1900, 1999] + years within 1901-2099.
  const long long first = std::max<long long>(kFirstDiaryYear + years, kFirstTwinYear);
  const long long last = std::min<long long>(kLastDiaryYear + years, kLastTwinYear);
  // A shift of 196 leaves 2096 to 2099 and passes; 224 gives 2124 to 2099, and first > last means
  // that no year is left.
  if (years != 0 && first > last) {
    return "a shift of " + n +
           " years is refused: no year of the diary (1900-1999) would have its twin within "
           "1901-2099";
  }
  return "";
}

bool has_twin(int year, int shift) {
  if (shift == 0) return true;
  const int twin = year + shift;
  return year >= kFirstTwinYear && year <= kLastTwinYear && twin >= kFirstTwinYear &&
         twin <= kLastTwinYear;
}

}  // namespace kesto::ical
