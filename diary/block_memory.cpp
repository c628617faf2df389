/*
 * Allocates, grows and size-checks entry blocks, changing a field only once the allocation has
 * succeeded, so an abort still finds the old block there.
 */
#include "diary/block_memory.h"

#include "diary/entry.h"
#include "server/link_transport.h"

namespace kesto {

std::uint8_t* new_block(ServerState& state, std::uint8_t*& field, std::size_t size) {
  void* area = state.platform.allocate(size);
  if (area == nullptr) abort_and_shutdown(state, ABORT_OUT_OF_MEMORY);
  if (field != nullptr) state.platform.release(field);
  field = static_cast<std::uint8_t*>(area);
  return field;
}

void keep_block_reserve(ServerState& state, std::uint8_t*& field, std::size_t used,
                        std::size_t& capacity) {
  // With capacity 20000, 19488 bytes used still pass and 19489 grow the block; a capacity below
  // kBlockReserve would wrap this unsigned subtraction.
  if (used <= capacity - kBlockReserve) return;
  keep_alive(state);
  void* larger = state.platform.reallocate(field, capacity + kBlockStep);
  if (larger == nullptr) abort_and_shutdown(state, ABORT_OUT_OF_MEMORY);
  field = static_cast<std::uint8_t*>(larger);
  capacity += kBlockStep;
}

void check_built_size(ServerState& state, std::size_t size) {
  // A size of 65534 passes, 65535 aborts.
  if (size > kMaxBuiltBlockSize) abort_and_shutdown(state, ABORT_OUT_OF_MEMORY);
}

}  // namespace kesto
