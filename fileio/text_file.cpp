#include "fileio/text_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/byte_scan.h"

namespace kesto {

namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCtrlZ = 26;
constexpr int kNoMessage = -1;

// Cuts a raw chunk at a Ctrl-Z. Returns the number of bytes kept; end_met
// tells whether a Ctrl-Z was found. The CRs stay: the line's gathering
// drops them.
std::size_t cut_at_ctrl_z(const std::uint8_t* chunk, std::size_t count, bool& end_met) {
  const std::size_t end = find_either(chunk, count, kCtrlZ, kCtrlZ);
  end_met = end < count;
  return end;
}

// The line and the LF that ends it as they go to the file: every LF
// becomes CR LF unless the byte before it is a CR. Returns the number of
// bytes stored in out, which holds 2 * (count + 1).
std::size_t translate_line(const std::uint8_t* line, std::size_t count, std::uint8_t* out) {
  std::size_t used = 0;
  std::size_t at = 0;
  for (;;) {
    const auto* lf =
        at == count
            ? nullptr
            : static_cast<const std::uint8_t*>(std::memchr(line + at, kLineFeed, count - at));
    const std::size_t stop = lf == nullptr ? count : static_cast<std::size_t>(lf - line);
    if (stop > at) std::memcpy(out + used, line + at, stop - at);
    used += stop - at;
    if (stop == 0 || line[stop - 1] != kCarriageReturn) out[used++] = kCarriageReturn;
    out[used++] = kLineFeed;
    if (lf == nullptr) return used;
    at = stop + 1;
  }
}

}  // namespace

// The text file block: the last chunk read, and the bytes of it not yet
// handed out.
struct TextFile::Block {
  std::uint16_t read_position = 0;
  std::uint16_t read_count = 0;
  bool at_end = false;  // a Ctrl-Z was met: every later read yields nothing
  std::uint8_t read_buffer[kTextBufferSize];
};

TextFile::~TextFile() {
  release_block();
}

void TextFile::release_block() {
  if (block_ == nullptr) return;
  block_->~Block();
  file_.platform().release(block_);
  block_ = nullptr;
}

Status TextFile::not_open() {
  return file_.files().fail(FILE_FAILED, kNoMessage, 0);
}

// The block comes first: when there is none, the file is not touched at all
// (an in-place create would already have emptied it).
Status TextFile::open(const char* name, OpenMode mode, CreateKind kind, InPlaceLines lines) {
  Platform& platform = file_.platform();
  void* area = platform.allocate(sizeof(Block));
  if (area == nullptr) return file_.files().open_failed(mode, 0);
  const bool buffered =
      mode == OPEN_READ || kind == CreateKind::replace || lines == InPlaceLines::held_back;
  if (Status s = file_.open(name, mode, kind, buffered); !s.ok()) {
    platform.release(area);
    return s;
  }
  block_ = new (area) Block;
  return Status{};
}

// A chunk cut to nothing by a Ctrl-Z is not handed back empty: the file
// ends there.
TextFile::Refill TextFile::refill(int& dos_error) {
  Block& block = *block_;
  block.read_position = 0;
  block.read_count = 0;
  while (!block.at_end) {
    const IoResult got =
        file_.platform().read_file(file_.handle(), block.read_buffer, kTextBufferSize);
    if (!got.ok()) {
      dos_error = got.dos_error;
      return Refill::error;
    }
    if (got.count == 0) return Refill::end;
    const std::size_t raw = std::min(got.count, kTextBufferSize);
    const std::size_t kept = cut_at_ctrl_z(block.read_buffer, raw, block.at_end);
    if (kept > 0) {
      block.read_count = static_cast<std::uint16_t>(kept);
      return Refill::data;
    }
  }
  return Refill::end;
}

TextFile::Refill TextFile::gather_line(std::uint8_t* line, std::size_t& length, int& dos_error) {
  Block& block = *block_;
  length = 0;
  for (;;) {
    if (block.read_position >= block.read_count) {
      const Refill got = refill(dos_error);
      if (got == Refill::error) return Refill::error;
      // A last line without a line end is a normal line.
      if (got == Refill::end) return length > 0 ? Refill::data : Refill::end;
    }
    // The bytes up to the next CR or LF, or all that the chunk holds, at
    // once; a CR is dropped wherever it stands, an LF ends the line.
    const std::uint8_t* start = block.read_buffer + block.read_position;
    const std::size_t here = block.read_count - block.read_position;
    const std::size_t run = find_either(start, here, kCarriageReturn, kLineFeed);
    if (length + run > kTextBufferSize) return Refill::error;  // too long to read
    std::memcpy(line + length, start, run);
    length += run;
    block.read_position = static_cast<std::uint16_t>(block.read_position + run);
    if (run == here) continue;
    ++block.read_position;
    if (start[run] == kLineFeed) return Refill::data;
  }
}

// A line that lies wholly in the chunk, its CR LF or LF too, with no other
// CR in it, is handed out where it lies; any other is gathered.
TextFile::Refill TextFile::next_line(std::uint8_t* room, const std::uint8_t*& line,
                                     std::size_t& length, int& dos_error) {
  Block& block = *block_;
  if (block.read_position >= block.read_count) {
    const Refill got = refill(dos_error);
    if (got != Refill::data) return got;
  }
  const std::uint8_t* start = block.read_buffer + block.read_position;
  const std::size_t here = block.read_count - block.read_position;
  const std::size_t run = find_either(start, here, kCarriageReturn, kLineFeed);
  std::size_t end = run;
  if (end < here && start[end] == kCarriageReturn) ++end;
  if (end < here && start[end] == kLineFeed) {
    line = start;
    length = run;
    block.read_position = static_cast<std::uint16_t>(block.read_position + end + 1);
    return Refill::data;
  }
  line = room;
  return gather_line(room, length, dos_error);
}

ReadResult TextFile::read_next_line(std::uint8_t* room, const std::uint8_t*& line) {
  if (!is_open()) return ReadResult{not_open(), 0, false};
  std::size_t length = 0;
  int dos_error = 0;  // a line too long is no error of DOS's: its message shows nothing
  const Refill got = next_line(room, line, length, dos_error);
  if (got == Refill::end) {
    release_block();
    const Status closed = file_.close_at_end();
    return ReadResult{closed, 0, closed.ok()};
  }
  if (got == Refill::error) {
    release_block();
    return ReadResult{file_.fail(FILE_FAILED, ERR_DISK_READ, dos_error), 0, false};
  }
  return ReadResult{Status{}, length, false};
}

ReadResult TextFile::read_line(std::uint8_t* destination, std::size_t maximum) {
  // Where every line fits, one that must be gathered is gathered in place
  // (what a failed read leaves there is no line).
  std::uint8_t room[kTextBufferSize];
  const bool in_place = maximum >= kTextBufferSize;
  const std::uint8_t* line = nullptr;
  const ReadResult got = read_next_line(in_place ? destination : room, line);
  if (!got.status.ok() || got.at_end) return got;
  if (got.count > maximum) {
    release_block();
    return ReadResult{file_.fail(FILE_LINE_TOO_LONG, kNoMessage, 0), got.count, false};
  }
  if (line != destination && got.count > 0) std::memcpy(destination, line, got.count);
  return got;
}

Status TextFile::write_line(const std::uint8_t* data, std::size_t length) {
  if (!is_open()) return not_open();
  if (length > kLongestLineWritten || (length > 0 && data == nullptr)) {
    release_block();
    return file_.fail(FILE_FAILED, ERR_DISK_WRITE, 0);
  }
  std::uint8_t translated[2 * (kLongestLineWritten + 1)];
  return write_translated(translated, translate_line(data, length, translated));
}

Status TextFile::write_bare_line(std::uint8_t* data, std::size_t length) {
  if (!is_open()) return not_open();
  if (length > kLongestLineWritten || data == nullptr) {
    release_block();
    return file_.fail(FILE_FAILED, ERR_DISK_WRITE, 0);
  }
  data[length] = kCarriageReturn;
  data[length + 1] = kLineFeed;
  return write_translated(data, length + 2);
}

// The bytes of a line as they go to the file, its line end included.
Status TextFile::write_translated(const std::uint8_t* bytes, std::size_t count) {
  Block& block = *block_;
  // Nothing read stays valid.
  block.read_position = 0;
  block.read_count = 0;
  const IoResult written = file_.platform().write_file(file_.handle(), bytes, count);
  if (Status s = file_.check_write(written, count); !s.ok()) {
    release_block();
    return s;
  }
  return Status{};
}

Status TextFile::flush() {
  if (!is_open()) return not_open();
  Status s = file_.flush();
  if (!s.ok()) release_block();
  return s;
}

// A failed close still ends the file's use.
Status TextFile::close() {
  if (!is_open()) return Status{};
  const Status s = file_.close();
  release_block();
  return s;
}

void TextFile::abandon() {
  file_.abandon();
  release_block();
}

}  // namespace kesto
