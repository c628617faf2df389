#include "server/shutdown.h"

#include <cstdlib>

namespace kesto {

void discard_pc_file(ServerState& state) {
  if (state.pc_file == -1) return;
  if (state.file_kind != 0) {
    state.files.discard_binary_file(state.pc_file);
  } else {
    state.files.discard_text_file(state.pc_file);
  }
}

namespace {

// A PC file open for reading is closed like any other file, and a close that
// fails says so on the console.
void close_pc_file(ServerState& state) {
  if (state.file_kind != 0) {
    state.files.close_binary_file(state.pc_file);
  } else {
    state.files.close_text_file(state.pc_file);
  }
}

}  // namespace

void shutdown(ServerState& state) {
  // A PC file still open here is one whose request did not finish. One being
  // written is abandoned, so that a diary cut off in the middle never takes
  // the place of the whole one on disk.
  if (state.pc_file != -1) {
    if (state.pc_file_written) {
      discard_pc_file(state);
    } else {
      close_pc_file(state);
    }
  }
  if (state.log_file != 0) state.files.close_text_file(state.log_file);
  free_and_exit(state);
}

void free_and_exit(ServerState& state) {
  for (std::uint8_t** block : {&state.work_block, &state.handheld_block, &state.merged_block}) {
    if (*block != nullptr) {
      state.platform.release(*block);
      *block = nullptr;
    }
  }
  state.platform.end_process(state.exit_status);
  std::abort();  // a platform's end_process never returns
}

}  // namespace kesto
