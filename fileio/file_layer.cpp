#include "fileio/file_layer.h"

#include <algorithm>
#include <cstring>
#include <limits>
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

FileLayer::~FileLayer() {
  for (int slot = 0; slot < kMaxTextFiles; ++slot) {
    if (blocks_[slot] != nullptr) discard_text_file(static_cast<std::int16_t>(slot + 1));
  }
}

FileLayer::TextFileBlock* FileLayer::block(std::int16_t handle) {
  if (handle < 1 || handle > kMaxTextFiles) return nullptr;
  return blocks_[handle - 1];
}

int FileLayer::free_slot() const {
  for (int slot = 0; slot < kMaxTextFiles; ++slot) {
    if (blocks_[slot] == nullptr) return slot;
  }
  return -1;
}

void FileLayer::fail(std::int16_t code, int message, int dos_error) {
  file_error = 1;
  file_error_code = code;
  file_dos_error = dos_error;
  if (message == kNoMessage) return;
  const Status shown = print_file_error(texts_, message, dos_error);
  if (!shown.ok()) text_unit_failure_ = shown;
}

Status FileLayer::failure() const {
  if (!text_unit_failure_.ok()) return text_unit_failure_;
  return Status::file(file_error_code);
}

void FileLayer::release_block(std::int16_t handle) {
  TextFileBlock* file = block(handle);
  if (file == nullptr) return;
  file->~TextFileBlock();
  platform_.release(file);
  blocks_[handle - 1] = nullptr;
}

void FileLayer::abandon_text_file(std::int16_t handle) {
  TextFileBlock* file = block(handle);
  if (file == nullptr) return;
  platform_.discard_file(file->system_handle);
  release_block(handle);
}

// ---- Text files ----

std::int16_t FileLayer::open_text_file(const char* name, int mode, CreateKind kind,
                                       InPlaceLines lines) {
  if (mode != OPEN_READ && mode != OPEN_CREATE) {
    fail(FILE_FAILED, kNoMessage, 0);
    return -1;
  }
  const std::int16_t refused = mode == OPEN_READ ? FILE_CANNOT_OPEN : FILE_FAILED;
  const int message = mode == OPEN_READ ? kNoMessage : ERR_FILE_CREATION;
  // The block comes first: when there is none, the file is not touched at
  // all (an in-place create would already have emptied it).
  const int slot = free_slot();
  void* area = slot < 0 ? nullptr : platform_.allocate(sizeof(TextFileBlock));
  if (area == nullptr) {
    // Nothing that DOS reported: no DOS error to show.
    fail(refused, message, 0);
    return -1;
  }
  OpenResult opened{-1, 0};
  if (name != nullptr) {
    opened = mode == OPEN_READ ? platform_.open_file(name, FileAccess::read_only)
                               : platform_.create_file(name, kind);
  }
  if (name == nullptr || !opened.ok()) {
    fail(refused, name == nullptr ? kNoMessage : message, opened.dos_error);
    platform_.release(area);
    return -1;
  }
  const int system_handle = opened.handle;
  if (mode == OPEN_READ || kind == CreateKind::replace || lines == InPlaceLines::held_back) {
    platform_.use_buffer(system_handle);
  }
  TextFileBlock* file = new (area) TextFileBlock;
  file->system_handle = system_handle;
  blocks_[slot] = file;
  return static_cast<std::int16_t>(slot + 1);
}

FileLayer::Refill FileLayer::refill(TextFileBlock& file) {
  file.read_position = 0;
  file.read_count = 0;
  // A chunk of nothing but CRs is not handed back empty, which would look
  // like the end of the file: the next chunk is read at once.
  while (!file.at_end) {
    const IoResult got = platform_.read_file(file.system_handle, file.read_buffer, kTextBufferSize);
    if (!got.ok()) {
      read_error_ = got.dos_error;
      return Refill::error;
    }
    if (got.count == 0) return Refill::end;
    const std::size_t raw = std::min(got.count, kTextBufferSize);
    const std::size_t kept = translate_chunk(file.read_buffer, raw, file.at_end);
    if (kept > 0) {
      file.read_count = static_cast<std::uint16_t>(kept);
      return Refill::data;
    }
  }
  return Refill::end;
}

int FileLayer::end_text_file(std::int16_t handle) {
  file_error = 1;
  file_error_code = FILE_END;
  TextFileBlock* file = block(handle);
  const DosResult closed = platform_.close_file(file->system_handle);
  release_block(handle);
  if (closed.ok()) return 0;
  fail(FILE_FAILED, ERR_FILE_CLOSE, closed.dos_error);
  return -1;
}

FileLayer::Refill FileLayer::gather_line(TextFileBlock& file, std::uint8_t* line,
                                         std::size_t& length) {
  length = 0;
  for (;;) {
    if (file.read_position >= file.read_count) {
      const Refill got = refill(file);
      if (got == Refill::error) return Refill::error;
      // A last line without a line end is a normal line.
      if (got == Refill::end) return length > 0 ? Refill::data : Refill::end;
    }
    const std::uint8_t byte = file.read_buffer[file.read_position++];
    if (byte == kLineFeed) return Refill::data;
    if (length == kTextBufferSize) return Refill::error;  // too long to read
    line[length++] = byte;
  }
}

int FileLayer::read_text_line(std::int16_t handle, std::uint8_t* destination, int maximum) {
  TextFileBlock* file = block(handle);
  if (file == nullptr) {
    fail(FILE_FAILED, kNoMessage, 0);
    return 0;
  }
  std::uint8_t line[kTextBufferSize];
  std::size_t length = 0;
  read_error_ = 0;
  const Refill got = gather_line(*file, line, length);
  if (got == Refill::end) return end_text_file(handle);
  if (got == Refill::error) {
    // A line too long is no error of DOS's: its message shows nothing.
    fail(FILE_FAILED, ERR_DISK_READ, read_error_);
    abandon_text_file(handle);
    return 0;
  }
  if (static_cast<long>(length) > maximum) {
    abandon_text_file(handle);
    fail(FILE_LINE_TOO_LONG, kNoMessage, 0);
    return static_cast<int>(length);
  }
  if (length > 0) std::memcpy(destination, line, length);
  return static_cast<int>(length);
}

int FileLayer::write_text(std::int16_t handle, const std::uint8_t* data, int length) {
  TextFileBlock* file = block(handle);
  if (file == nullptr) {
    fail(FILE_FAILED, kNoMessage, 0);
    return -1;
  }
  if (length < 0 || length > static_cast<int>(kLongestLineWritten) ||
      (length > 0 && data == nullptr)) {
    fail(FILE_FAILED, ERR_DISK_WRITE, 0);
    abandon_text_file(handle);
    return -1;
  }
  const auto count = static_cast<std::size_t>(length);
  // The line is assembled in the block's buffer; nothing read stays valid.
  if (count > 0) std::memcpy(file->read_buffer, data, count);
  file->read_buffer[count] = kLineFeed;
  file->read_position = 0;
  file->read_count = 0;
  std::uint8_t translated[2 * kTextBufferSize];
  const std::size_t translated_count = translate_line(file->read_buffer, count + 1, translated);
  for (std::size_t start = 0; start < translated_count; start += kWritePiece) {
    const std::size_t piece = std::min(kWritePiece, translated_count - start);
    const IoResult written = platform_.write_file(file->system_handle, translated + start, piece);
    if (const std::int16_t code = write_failure(written, piece); code != 0) {
      fail(code, ERR_DISK_WRITE, written.dos_error);
      abandon_text_file(handle);
      return -1;
    }
  }
  return length;
}

bool FileLayer::flush_text_file(std::int16_t handle) {
  TextFileBlock* file = block(handle);
  if (file == nullptr) {
    fail(FILE_FAILED, kNoMessage, 0);
    return false;
  }
  const IoResult flushed = platform_.flush_file(file->system_handle);
  if (flushed.ok()) return true;
  fail(flushed.disk_full ? FILE_DISK_FULL : FILE_FAILED, ERR_DISK_WRITE, flushed.dos_error);
  abandon_text_file(handle);
  return false;
}

void FileLayer::close_text_file(std::int16_t handle) {
  TextFileBlock* file = block(handle);
  if (file == nullptr) {
    fail(FILE_FAILED, kNoMessage, 0);
    return;
  }
  // Lines still held back that cannot be stored fail as their write would have.
  const IoResult flushed = platform_.flush_file(file->system_handle);
  if (!flushed.ok()) {
    fail(flushed.disk_full ? FILE_DISK_FULL : FILE_FAILED, ERR_DISK_WRITE, flushed.dos_error);
    abandon_text_file(handle);
    return;
  }
  const DosResult closed = platform_.close_file(file->system_handle);
  release_block(handle);  // a failed close still ends the handle's use
  if (!closed.ok()) fail(FILE_FAILED, ERR_FILE_CLOSE, closed.dos_error);
}

void FileLayer::discard_text_file(std::int16_t handle) {
  abandon_text_file(handle);
}

// ---- Binary files ----

std::int16_t FileLayer::write_failure(const IoResult& written, std::size_t count) {
  if (written.disk_full) return FILE_DISK_FULL;  // never retried
  if (!written.ok()) return FILE_FAILED;
  return written.count < count ? FILE_DISK_FULL : 0;
}

std::int16_t FileLayer::open_binary_file(const char* name, int mode) {
  if ((mode != OPEN_READ && mode != OPEN_CREATE) || name == nullptr) {
    fail(mode == OPEN_READ ? FILE_CANNOT_OPEN : FILE_FAILED, kNoMessage, 0);
    return -1;
  }
  // Read-only for reading, so that a diary marked read-only can still be read.
  const OpenResult opened = mode == OPEN_READ ? platform_.open_file(name, FileAccess::read_only)
                                              : platform_.create_file(name, CreateKind::replace);
  if (!opened.ok()) {
    fail(mode == OPEN_READ ? FILE_CANNOT_OPEN : FILE_FAILED,
         mode == OPEN_READ ? kNoMessage : ERR_FILE_CREATION, opened.dos_error);
    return -1;
  }
  if (opened.handle > std::numeric_limits<std::int16_t>::max()) {
    platform_.discard_file(opened.handle);
    fail(mode == OPEN_READ ? FILE_CANNOT_OPEN : FILE_FAILED, kNoMessage, 0);
    return -1;
  }
  platform_.use_buffer(opened.handle);
  return static_cast<std::int16_t>(opened.handle);
}

int FileLayer::read_binary(std::int16_t handle, std::uint8_t* destination, int count) {
  if (count <= 0) return 0;
  const auto wanted = static_cast<std::size_t>(count);
  std::size_t gathered = 0;
  // A system read may give fewer bytes than asked before the end of the file
  // (a pipe, a network drive, a signal); taking that as a short record would
  // misalign every record after it.
  while (gathered < wanted) {
    const IoResult got = platform_.read_file(handle, destination + gathered, wanted - gathered);
    if (!got.ok()) {
      fail(FILE_FAILED, ERR_DISK_READ, got.dos_error);
      platform_.discard_file(handle);
      return -1;
    }
    if (got.count == 0) break;
    gathered += std::min(got.count, wanted - gathered);
  }
  if (gathered > 0) return static_cast<int>(gathered);
  file_error = 1;
  file_error_code = FILE_END;
  const DosResult closed = platform_.close_file(handle);
  if (closed.ok()) return 0;
  fail(FILE_FAILED, ERR_FILE_CLOSE, closed.dos_error);
  return -1;
}

void FileLayer::write_binary(std::int16_t handle, const std::uint8_t* data, int count) {
  if (count <= 0) return;
  const auto wanted = static_cast<std::size_t>(count);
  const IoResult written = platform_.write_file(handle, data, wanted);
  const std::int16_t code = write_failure(written, wanted);
  if (code == 0) return;
  fail(code, ERR_DISK_WRITE, written.dos_error);
  platform_.discard_file(handle);
}

void FileLayer::close_binary_file(std::int16_t handle) {
  // Records still held back that cannot be stored fail as their write would have.
  const IoResult flushed = platform_.flush_file(handle);
  if (!flushed.ok()) {
    fail(flushed.disk_full ? FILE_DISK_FULL : FILE_FAILED, ERR_DISK_WRITE, flushed.dos_error);
    platform_.discard_file(handle);
    return;
  }
  const DosResult closed = platform_.close_file(handle);
  if (!closed.ok()) fail(FILE_FAILED, ERR_FILE_CLOSE, closed.dos_error);
}

void FileLayer::discard_binary_file(std::int16_t handle) {
  if (handle >= 0) platform_.discard_file(handle);
}

// ---- Owned handles ----

FileHandle::~FileHandle() {
  if (!is_open()) return;
  if (writing_) {
    abandon();
  } else {
    // What a failed close says has been shown; the end goes on regardless.
    static_cast<void>(close());
  }
}

Status FileHandle::open_text(const char* name, int mode, CreateKind kind, InPlaceLines lines) {
  const std::int16_t handle = files_.open_text_file(name, mode, kind, lines);
  if (files_.file_error) return files_.failure();
  handle_ = handle;
  binary_ = false;
  writing_ = mode != OPEN_READ;
  return Status{};
}

Status FileHandle::open_binary(const char* name, int mode) {
  const std::int16_t handle = files_.open_binary_file(name, mode);
  if (files_.file_error) return files_.failure();
  handle_ = handle;
  binary_ = true;
  writing_ = mode != OPEN_READ;
  return Status{};
}

Status FileHandle::after_read(bool& at_end) {
  at_end = false;
  if (!files_.file_error) return Status{};
  forget();
  if (files_.file_error_code != FILE_END) return files_.failure();
  at_end = true;
  return Status{};
}

Status FileHandle::close() {
  if (!is_open()) return Status{};
  const std::int16_t handle = handle_;
  handle_ = -1;
  if (binary_) {
    files_.close_binary_file(handle);
  } else {
    files_.close_text_file(handle);
  }
  return files_.file_error ? files_.failure() : Status{};
}

void FileHandle::abandon() {
  if (!is_open()) return;
  const std::int16_t handle = handle_;
  handle_ = -1;
  if (binary_) {
    files_.discard_binary_file(handle);
  } else {
    files_.discard_text_file(handle);
  }
}

}  // namespace kesto
