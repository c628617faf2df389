/*
 * Moves a diary between the link and a PC file in either direction, or merges the two. A block to
 * be stored is walked entry by entry through one of two converters; a file is parsed input by
 * input into a growing block, which is then sorted. file_kind picks the converter and the matching
 * file calls on both paths, so it has to be set before write_pc_file or read_pc_file runs. Errors
 * in entries are only counted while reading, up to a limit, and the handlers test error_count
 * before they send a block or rewrite the file.
 */
#include "diary/transfer_requests.h"

#include "diary/block_memory.h"
#include "diary/block_transfer.h"
#include "diary/entry.h"
#include "diary/merge.h"
#include "diary/sort.h"
#include "diary/warnings_log.h"
#include "formats/sidekick/sidekick_file.h"
#include "formats/text/diary_reader.h"
#include "formats/text/diary_writer.h"
#include "server/link_transport.h"
#include "server/status.h"

namespace kesto {
namespace {

constexpr int kLongestLineRead = 256;

// Opens the PC file of the request for reading into pc_file; a file that
// cannot be opened ends the request with the file layer's code.
void open_pc_file_for_reading(ServerState& state, std::uint8_t kind, const char* name) {
  state.file_kind = kind;
  state.pc_file = kind != 0 ? state.files.open_binary_file(name, OPEN_READ)
                            : state.files.open_text_file(name, OPEN_READ);
  if (state.files.file_error) {
    // -1 stands for no open PC file, and is stored before the abort so that the shutdown finds no
    // stale handle.
    state.pc_file = -1;
    abort_and_shutdown(state, state.files.file_error_code);
  }
}

// Reads the next line or record of pc_file into packet; false at its end.
bool read_next_input(ServerState& state) {
  const int n = state.file_kind != 0
                    ? state.files.read_binary(state.pc_file, state.packet,
                                              static_cast<int>(kAppointmentRecordSize))
                    : state.files.read_text_line(state.pc_file, state.packet, kLongestLineRead);
  // The end of the file arrives as a file error too, so it is told apart by its code; any other
  // code ends the request.
  if (state.files.file_error) {
    state.pc_file = -1;  // the file layer has closed it
    if (state.files.file_error_code == FILE_END) return false;
    abort_and_shutdown(state, state.files.file_error_code);
  }
  state.input_length = static_cast<std::uint16_t>(n);
  // The zero goes just past the input: a full 256-byte line puts it at packet[256], so packet must
  // be longer than the longest read.
  state.packet[n] = 0;
  return true;
}

}  // namespace

int write_pc_file(ServerState& state, const char* name, const std::uint8_t* block,
                  std::uint16_t size) {
  const bool sidekick = state.file_kind != 0;
  state.pc_file = sidekick ? state.files.open_binary_file(name, OPEN_CREATE)
                           : state.files.open_text_file(name, OPEN_CREATE);
  if (state.files.file_error) {
    state.pc_file = -1;
    return state.files.file_error_code;
  }
  // Stays true while the file is open and incomplete; a failed write and the close both clear it.
  state.pc_file_written = true;
  // Reading and writing share diary_date, and in a merge the reading has come first, so the writer
  // must not start from what that left.
  reset_last_date(state.diary_date);
  FormatContext context = state.format_context();
  int number = 0;
  for (BlockWalker walker(block, size); !walker.at_end(); walker.next()) {
    // The first 50 entries cost no keep-alive, and each later one sends one: 60 entries give 10.
    if (++number > kEntriesBeforeKeepAlive) keep_alive(state);
    const int result = sidekick ? write_sidekick_entry(context, walker.entry())
                                : write_diary_entry(context, walker.entry());
    if (result != 0) {
      state.pc_file = -1;  // the file layer has closed it
      state.pc_file_written = false;
      return result;
    }
  }
  if (sidekick) {
    state.files.close_binary_file(state.pc_file);
  } else {
    state.files.close_text_file(state.pc_file);
  }
  state.pc_file = -1;
  state.pc_file_written = false;
  // The close can fail as well, so its error is returned like that of a write.
  return state.files.file_error ? state.files.file_error_code : 0;
}

std::uint16_t read_pc_file(ServerState& state, std::uint8_t*& field) {
  std::size_t capacity = kBlockStep;
  new_block(state, field, capacity);
  reset_last_date(state.diary_date);
  FormatContext context = state.format_context();
  std::size_t used = 0;
  while (read_next_input(state)) {
    // This comes before the parse because the converters are given no bound for their output. The
    // place is worked out from field afterwards, since growth may move the block.
    keep_block_reserve(state, field, used, capacity);
    if (state.file_kind != 0) {
      used += static_cast<std::size_t>(parse_sidekick_record(context, field + used));
    } else if (state.input_length != 0) {
      used += static_cast<std::size_t>(parse_diary_line(context, field + used));
    }
    check_built_size(state, used + 1);  // with its end marker
  }
  // A file without entries gives this one byte and size 1, which is still a valid block.
  field[used++] = kEndMarker;
  sort_block(state, field, used);
  state.files.file_error = 0;  // the end of the file is no failure
  return static_cast<std::uint16_t>(used);
}

void handle_transmit(ServerState& state, std::uint16_t size, std::uint8_t kind, const char* name) {
  receive_block(state, state.work_block, size);
  state.file_kind = kind;
  const int result = write_pc_file(state, name, state.work_block, size);
  if (result != 0) abort_and_shutdown(state, static_cast<std::int16_t>(result));
  send_status(state, MSG_TRANSMIT_OK);
  close_log(state);
  final_wait(state);
}

void handle_receive(ServerState& state, std::uint8_t kind, const char* name) {
  open_pc_file_for_reading(state, kind, name);
  const std::uint16_t size = read_pc_file(state, state.work_block);
  state.work_size = size;
  close_log(state);
  // A single counted error is enough to stop here with no block sent; warnings do not count
  // towards it.
  if (state.error_count != 0) abort_and_shutdown(state, ABORT_DIARY_ERRORS);
  send_block(state, size, state.work_block);
  wait_for_handheld(state);
  send_status(state, MSG_RECEIVE_OK);
  final_wait(state);
}

void handle_merge(ServerState& state, std::uint16_t size, std::uint8_t kind,
                  std::uint8_t destination, const char* name) {
  receive_block(state, state.handheld_block, size);
  state.handheld_size = size;
  open_pc_file_for_reading(state, kind, name);
  state.work_size = read_pc_file(state, state.work_block);
  const std::uint16_t merged_size = merge_blocks(state);
  // Tested after the merge, so that errors reported by merge_blocks count along with those from
  // reading, and before the PC file is overwritten.
  if (state.error_count != 0) abort_and_shutdown(state, ABORT_DIARY_ERRORS);
  // With both destinations the PC file is written before the block is sent.
  if (destination != MERGE_TO_HANDHELD) {
    const int result = write_pc_file(state, name, state.merged_block, merged_size);
    if (result != 0) abort_and_shutdown(state, static_cast<std::int16_t>(result));
  }
  // Any destination other than the two named constants passes both tests, so the file is written
  // and the block is sent.
  if (destination != MERGE_TO_PC) {
    send_block(state, merged_size, state.merged_block);
    wait_for_handheld(state);
  }
  send_status(state, MSG_MERGE_OK);
  close_log(state);
  final_wait(state);
}

}  // namespace kesto
