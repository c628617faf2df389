#include "requests/transfer_requests.h"

#include <memory>

#include "entry/block.h"
#include "entry/entry.h"
#include "entry/entry_file.h"
#include "entry/merge.h"
#include "entry/sort.h"
#include "formats/sidekick/appointment_file.h"
#include "formats/text/text_diary_file.h"
#include "session/handheld_link.h"
#include "session/kssync.h"
#include "session/pc_file_lock.h"
#include "session/status_screen.h"

namespace kesto {
namespace {

BeforeGrowth keep_alive_before_growth(Session& session) {
  return [&session] { return keep_alive(session); };
}

// The handler's last steps: the status screen, the log closed, the final wait.
// What the log holds back is on the disk before the status screen.
Status finish_request(Session& session, int message) {
  if (Status s = session.log.flush(); !s.ok()) return s;
  if (Status s = send_status(session, message); !s.ok()) return s;
  session.log.close();
  return final_wait(session);
}

// The PC file of kind (FILE_KIND_TEXT, any other a Sidekick file) named,
// opened with mode OPEN_READ or OPEN_CREATE into file. On failure the file
// layer's status, and file holds nothing.
Status open_pc_file(Session& session, std::uint8_t kind, const char* name, OpenMode mode,
                    std::unique_ptr<EntryFile>& file) {
  Status s;
  if (kind != FILE_KIND_TEXT) {
    auto sidekick = std::make_unique<AppointmentFile>(session.files, session.log);
    s = sidekick->open(name, mode);
    if (s.ok()) file = std::move(sidekick);
  } else {
    auto text =
        std::make_unique<TextDiaryFile>(session.files, session.log, session.texts, session.country);
    s = text->open(name, mode);
    if (s.ok()) file = std::move(text);
  }
  return s;
}

// Writes the block's entries (bounded by size) to a new PC file of kind,
// which takes the old file's place once complete. From the 51st entry on a
// keep-alive goes before each entry. A failure leaves the old file, also one
// of the log that the file's warnings went to: it is flushed before the commit.
Status write_pc_file(Session& session, std::uint8_t kind, const char* name,
                     const std::uint8_t* block, std::uint16_t size) {
  std::unique_ptr<EntryFile> file;
  if (Status s = open_pc_file(session, kind, name, OPEN_CREATE, file); !s.ok()) return s;
  const auto keep_alive_past_first = [&session](std::size_t number) {
    return number > static_cast<std::size_t>(kEntriesBeforeKeepAlive) ? keep_alive(session)
                                                                      : Status{};
  };
  if (Status s = write_entry_file(*file, {block, size}, keep_alive_past_first); !s.ok()) return s;
  if (Status s = session.log.flush(); !s.ok()) return s;
  return file->commit();
}

// Reads the open PC file to its end into a new block built in block, and
// sorts it.
Status read_pc_file(Session& session, EntryFile& file, Block& block) {
  BlockBuilder builder(block, keep_alive_before_growth(session));
  if (Status s = read_entry_file(file, builder); !s.ok()) return s;
  return sort_block(session.platform, {block.data(), block.size()});
}

}  // namespace

// The PC file is locked from the creation of the new file until it has taken
// the old one's place, and the sync of KSSYNC has run on it.
Status handle_transmit(Session& session, std::uint16_t size, std::uint8_t kind, const char* name) {
  Block& block = session.work_block;
  if (Status s = receive_block(session, block, size); !s.ok()) return s;
  {
    PcFileLock lock(session);
    if (Status s = lock.take(name, LockFailure::as_create); !s.ok()) return s;
    if (Status s = write_pc_file(session, kind, name, block.data(), size); !s.ok()) return s;
    if (Status s = run_kssync(session, lock.handle(), kind); !s.ok()) return s;
  }
  return finish_request(session, MSG_TRANSMIT_OK);
}

Status handle_receive(Session& session, std::uint8_t kind, const char* name) {
  std::unique_ptr<EntryFile> file;
  if (Status s = open_pc_file(session, kind, name, OPEN_READ, file); !s.ok()) return s;
  Block& block = session.work_block;
  if (Status s = read_pc_file(session, *file, block); !s.ok()) return s;
  file.reset();
  if (Status s = session.log.flush(); !s.ok()) return s;
  session.log.close();
  if (session.log.error_count() != 0) return Status::abort(ABORT_DIARY_ERRORS);
  const auto size = static_cast<std::uint16_t>(block.size());
  if (Status s = send_block(session, size, block.data()); !s.ok()) return s;
  if (Status s = wait_for_handheld(session); !s.ok()) return s;
  if (Status s = send_status(session, MSG_RECEIVE_OK); !s.ok()) return s;
  return final_wait(session);
}

// A MERGE that writes the PC file holds its lock from the first read to the
// commit, so that no other request's commit falls between them and is lost,
// and on through the sync of KSSYNC; one to the handheld only reads, and
// needs none. The handheld's block is the merge's, whatever the sync does.
Status handle_merge(Session& session, std::uint16_t size, std::uint8_t kind,
                    std::uint8_t destination, const char* name) {
  if (Status s = receive_block(session, session.handheld_block, size); !s.ok()) return s;
  PcFileLock lock(session);
  if (destination != MERGE_TO_HANDHELD) {
    if (Status s = lock.take(name, LockFailure::as_open); !s.ok()) return s;
  }
  std::unique_ptr<EntryFile> file;
  if (Status s = open_pc_file(session, kind, name, OPEN_READ, file); !s.ok()) return s;
  if (Status s = read_pc_file(session, *file, session.work_block); !s.ok()) return s;
  file.reset();
  BlockBuilder merged(session.merged_block, keep_alive_before_growth(session));
  if (Status s = merge_blocks(session.work_block.bytes(), session.handheld_block.bytes(), merged,
                              session.log);
      !s.ok()) {
    return s;
  }
  // The reports of the read and the merge are on the disk before the result goes anywhere.
  if (Status s = session.log.flush(); !s.ok()) return s;
  if (session.log.error_count() != 0) return Status::abort(ABORT_DIARY_ERRORS);
  const Block& result = session.merged_block;
  const auto merged_size = static_cast<std::uint16_t>(result.size());
  // With both destinations the PC file is written before the block is sent.
  if (destination != MERGE_TO_HANDHELD) {
    if (Status s = write_pc_file(session, kind, name, result.data(), merged_size); !s.ok()) {
      return s;
    }
    if (Status s = run_kssync(session, lock.handle(), kind); !s.ok()) return s;
    lock.release();
  }
  if (destination != MERGE_TO_PC) {
    if (Status s = send_block(session, merged_size, result.data()); !s.ok()) return s;
    if (Status s = wait_for_handheld(session); !s.ok()) return s;
  }
  return finish_request(session, MSG_MERGE_OK);
}

}  // namespace kesto
