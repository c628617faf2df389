// The Sidekick appointment record: 31 bytes, back to back in the file.
#pragma once

#include <cstddef>

namespace kesto {

inline constexpr std::size_t APPOINTMENT_YEAR = 0;         // years since 1900
inline constexpr std::size_t APPOINTMENT_MONTH = 1;        // 1..12
inline constexpr std::size_t APPOINTMENT_DAY = 2;          // 1..31
inline constexpr std::size_t APPOINTMENT_SLOT = 3;         // 1..26 half hours from 8:00; 0 empty
inline constexpr std::size_t APPOINTMENT_TEXT_LENGTH = 4;  // 0..26; 0 empty
inline constexpr std::size_t APPOINTMENT_TEXT = 5;
inline constexpr std::size_t kAppointmentTextSize = 26;
inline constexpr std::size_t kAppointmentRecordSize = 5 + kAppointmentTextSize;  // 31
inline constexpr int kSlotCount = 26;
inline constexpr int kFirstSlotHour = 8;

}  // namespace kesto
