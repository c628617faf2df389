// The diary date state shared by the text diary writer and reader.
#pragma once

#include <cstdint>

namespace kesto {

// Five signed bytes; -1 (255) means none.
struct DiaryDate {
  std::int8_t year = -1;  // current_date: the last date line written or read
  std::int8_t month = -1;
  std::int8_t day = -1;
  // last_time: the time of the last entry accepted under that date line
  // (reader), or of the last entry written under it (writer).
  std::int8_t hour = -1;
  std::int8_t minute = -1;
};

// Sets all five bytes to none, before a file is written or read.
inline void reset_last_date(DiaryDate& date) {
  date = DiaryDate{};
}

}  // namespace kesto
