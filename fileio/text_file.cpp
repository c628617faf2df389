#include "fileio/text_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kesto {

namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCtrlZ = 26;
constexpr int kNoMessage = -1;

// Drops every CR of a raw chunk and cuts it at a Ctrl-Z, in place. Returns
// the number of bytes kept; end_met tells whether a Ctrl-Z was found.
std::size_t translate_chunk(std::uint8_t* chunk, std::size_t count, bool& end_met) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = chunk[i];
    if (byte == kCtrlZ) {
      end_met = true;
      break;
    }
    if (byte != kCarriageReturn) chunk[kept++] = byte;
  }
  return kept;
}

// Every LF becomes CR LF unless the byte before it in the same line is a CR.
// Returns the number of bytes stored in out, which holds twice count.
std::size_t translate_line(const std::uint8_t* line, std::size_t count, std::uint8_t* out) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (line[i] == kLineFeed && (i == 0 || line[i - 1] != kCarriageReturn)) {
      out[used++] = kCarriageReturn;
    }
    out[used++] = line[i];
  }
  return used;
}

}  // namespace

// The text file block: the last chunk read, and the bytes of it not yet
// handed out; a line written is assembled in it too.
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

// A chunk of nothing but CRs is not handed back empty, which would look
// like the end of the file: the next chunk is read at once.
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
    const std::size_t kept = translate_chunk(block.read_buffer, raw, block.at_end);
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
    const std::uint8_t byte = block.read_buffer[block.read_position++];
    if (byte == kLineFeed) return Refill::data;
    if (length == kTextBufferSize) return Refill::error;  // too long to read
    line[length++] = byte;
  }
}

ReadResult TextFile::read_line(std::uint8_t* destination, std::size_t maximum) {
  if (!is_open()) return ReadResult{not_open(), 0, false};
  std::uint8_t line[kTextBufferSize];
  std::size_t length = 0;
  int dos_error = 0;  // a line too long is no error of DOS's: its message shows nothing
  const Refill got = gather_line(line, length, dos_error);
  if (got == Refill::end) {
    release_block();
    const Status closed = file_.close_at_end();
    return ReadResult{closed, 0, closed.ok()};
  }
  if (got == Refill::error) {
    release_block();
    return ReadResult{file_.fail(FILE_FAILED, ERR_DISK_READ, dos_error), 0, false};
  }
  if (length > maximum) {
    release_block();
    return ReadResult{file_.fail(FILE_LINE_TOO_LONG, kNoMessage, 0), length, false};
  }
  if (length > 0) std::memcpy(destination, line, length);
  return ReadResult{Status{}, length, false};
}

Status TextFile::write_line(const std::uint8_t* data, std::size_t length) {
  if (!is_open()) return not_open();
  if (length > kLongestLineWritten || (length > 0 && data == nullptr)) {
    release_block();
    return file_.fail(FILE_FAILED, ERR_DISK_WRITE, 0);
  }
  Block& block = *block_;
  // The line is assembled in the block's buffer; nothing read stays valid.
  if (length > 0) std::memcpy(block.read_buffer, data, length);
  block.read_buffer[length] = kLineFeed;
  block.read_position = 0;
  block.read_count = 0;
  std::uint8_t translated[2 * kTextBufferSize];
  const std::size_t count = translate_line(block.read_buffer, length + 1, translated);
  const IoResult written = file_.platform().write_file(file_.handle(), translated, count);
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
