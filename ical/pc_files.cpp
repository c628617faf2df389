#include "ical/pc_files.h"

#include <cstdlib>
#include <filesystem>

#include "formats/sidekick/appointment_record.h"
#include "formats/sidekick/sidekick_file.h"
#include "formats/text/diary_reader.h"
#include "formats/text/diary_writer.h"
#include "texts/texts.h"

namespace kesto::ical {
namespace {

constexpr const char* kDriveVariable = "KSDRIVE_K";
constexpr const char* kDrive = "K:/";
constexpr int kLongestLineRead = 256;
constexpr std::size_t kBlockStep = 20000;   // first size and growth of the block read
constexpr std::size_t kBlockReserve = 512;  // free room kept for the next record
constexpr std::size_t kMaxErrors = 16;      // the 17th error ends the reading

}  // namespace

std::optional<std::string> HostPlatform::get_env(const char* name) {
  if (std::string_view(name) == kDriveVariable) return drive_directory_;
  return PosixPlatform::get_env(name);
}

std::optional<std::string> HostPlatform::dos_name(const std::string& host_path) {
  const std::filesystem::path path = std::filesystem::absolute(host_path);
  const std::string file = path.filename().string();
  if (file.empty() || file == "." || file == ".." || file.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  drive_directory_ = path.parent_path().string();
  return kDrive + file;
}

void ConsoleReporter::report_warning(int message) {
  ++warnings;
  print(MSG_WARNING_PREFIX, message);
}

void ConsoleReporter::report_error(int message) {
  ++errors;
  if (errors <= kMaxErrors) print(MSG_ERROR_PREFIX, message);
}

void ConsoleReporter::print(int prefix, int message) {
  // The input as the user typed it, its control characters shown as full stops.
  std::string line(reinterpret_cast<const char*>(packet_),
                   std::min<std::size_t>(input_length_, kPacketSize));
  for (char& c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '.';
  }
  platform_.write_stderr(line + "\n" + texts_.message_table[prefix] + " " +
                         texts_.message_table[message] + "\n");
}

PcFiles::PcFiles() {
  texts_.platform = &platform_;
  texts_.on_load_failure = [] { std::exit(2); };
  texts_.language = 0;
  use_text_set(texts_);
  load_error_texts(texts_);
  country_ = platform_.read_country();
}

FormatContext PcFiles::context() {
  return FormatContext{files_, pc_file_, packet_, input_length_, reporter_,
                       texts_, country_, date_,   scanner_};
}

void PcFiles::say(const std::string& utf8) {
  std::fputs(("kesto-ical: " + utf8 + "\n").c_str(), stderr);
}

PcFiles::Read PcFiles::read(const std::string& host_path, bool sidekick) {
  Read result;
  const std::optional<std::string> name = platform_.dos_name(host_path);
  if (!name) {
    say(host_path + ": not a file name that a PC file can have");
    return result;
  }
  files_.file_error = 0;
  pc_file_ = sidekick ? files_.open_binary_file(name->c_str(), OPEN_READ)
                      : files_.open_text_file(name->c_str(), OPEN_READ);
  if (files_.file_error) {
    pc_file_ = -1;
    const int dos_error = platform_.last_dos_error();
    if (dos_error == 2) {
      result.status = Status::missing;
    } else {
      say(host_path + ": cannot be opened: " + dos_error_text(texts_, dos_error));
    }
    return result;
  }
  const std::size_t errors_before = reporter_.errors;
  reset_last_date(date_);
  FormatContext ctx = context();
  Block block(kBlockStep);
  std::size_t used = 0;
  bool too_big = false;
  while (true) {
    const int n =
        sidekick ? files_.read_binary(pc_file_, packet_, static_cast<int>(kAppointmentRecordSize))
                 : files_.read_text_line(pc_file_, packet_, kLongestLineRead);
    if (files_.file_error) {
      pc_file_ = -1;  // the file layer has closed it
      if (files_.file_error_code == FILE_END) break;
      say(host_path + ": cannot be read");
      return result;
    }
    input_length_ = static_cast<std::uint16_t>(n);
    packet_[n] = 0;
    if (block.size() < used + kBlockReserve) block.resize(block.size() + kBlockStep);
    if (sidekick) {
      used += static_cast<std::size_t>(parse_sidekick_record(ctx, block.data() + used));
    } else if (n != 0) {
      used += static_cast<std::size_t>(parse_diary_line(ctx, block.data() + used));
    }
    too_big = used + 1 > kMaxDiaryBlock;
    if (too_big || reporter_.errors - errors_before > kMaxErrors) break;
  }
  if (pc_file_ != -1) {
    if (sidekick) {
      files_.close_binary_file(pc_file_);
    } else {
      files_.close_text_file(pc_file_);
    }
    pc_file_ = -1;
  }
  files_.file_error = 0;
  if (too_big) {
    say(host_path + ": more entries than one diary holds (" + std::to_string(kMaxDiaryBlock) +
        " bytes)");
    return result;
  }
  const std::size_t errors = reporter_.errors - errors_before;
  if (errors != 0) {
    say(host_path + ": " + (errors > kMaxErrors ? "more than 16" : std::to_string(errors)) +
        " error(s) in the PC file; nothing converted");
    return result;
  }
  block[used++] = 0;
  block.resize(used);
  result.block = sorted_block(block);
  result.status = Status::ok;
  return result;
}

bool PcFiles::write(const std::string& host_path, bool sidekick,
                    std::span<const std::uint8_t> block) {
  const std::optional<std::string> name = platform_.dos_name(host_path);
  if (!name) {
    say(host_path + ": not a file name that a PC file can have");
    return false;
  }
  files_.file_error = 0;
  pc_file_ = sidekick ? files_.open_binary_file(name->c_str(), OPEN_CREATE)
                      : files_.open_text_file(name->c_str(), OPEN_CREATE);
  if (files_.file_error) {
    pc_file_ = -1;
    return false;  // the file layer has printed why
  }
  reset_last_date(date_);
  FormatContext ctx = context();
  for (std::span<const std::uint8_t> record : records_of(block)) {
    const int result =
        sidekick ? write_sidekick_entry(ctx, record.data()) : write_diary_entry(ctx, record.data());
    if (result != 0) {
      pc_file_ = -1;  // closed by the file layer; the old file stays
      return false;
    }
  }
  if (sidekick) {
    files_.close_binary_file(pc_file_);
  } else {
    files_.close_text_file(pc_file_);
  }
  pc_file_ = -1;
  return files_.file_error == 0;
}

bool PcFiles::write_bytes(const std::string& host_path, std::string_view bytes) {
  const std::optional<std::string> name = platform_.dos_name(host_path);
  if (!name) {
    say(host_path + ": not a file name that can be written");
    return false;
  }
  const int handle = platform_.create_file(name->c_str(), CreateKind::replace);
  if (handle == -1) {
    say(host_path + ": cannot be created: " + dos_error_text(texts_, platform_.last_dos_error()));
    return false;
  }
  const long written = platform_.write_file(handle, bytes.data(), bytes.size());
  if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) {
    say(host_path + ": cannot be written: " + dos_error_text(texts_, platform_.last_dos_error()));
    platform_.discard_file(handle);
    return false;
  }
  if (!platform_.close_file(handle)) {
    say(host_path + ": cannot be closed: " + dos_error_text(texts_, platform_.last_dos_error()));
    return false;
  }
  return true;
}

}  // namespace kesto::ical
