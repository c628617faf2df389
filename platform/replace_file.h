// Replacing a file safely: the one way in which every program of the house
// (the server, tallymate, kesto-ical) puts a new version of a file in place.
//
// The new data goes to a new file beside the old one, named .kesto-XXXXXX
// (six letters or digits), made in the directory of the file replaced and
// with the old file's permissions (a new file gets 0666 less the umask).
// Only commit() puts it in the old one's place: the data is synced, the old
// file is kept as numbered backups where the caller asks, the new file is
// renamed over the old one in one step, and the directory is synced. Until
// that rename the old file is untouched; a failure anywhere on the way, and
// abandon(), leave the old file exactly as it was and no file of the
// replacement behind.
//
// A file named through a symbolic link (by begin): the file at the end of
// its chain of links is replaced, and the links keep naming it.
//
// Numbered backups: the old file is kept as NAME.~1~, the older ones move up
// to NAME.~2~ ... NAME.~N~ (the last one goes), as GNU cp --backup=numbered
// names them. NAME.~1~ is a second name (a hard link) of the old file, made
// before the rename: at every moment the old file is at its place or at
// NAME.~1~. Where no hard link can be had the old file itself is moved to
// NAME.~1~ (and back, when the new one cannot take its place). A backup that
// cannot be made is a warning, and the replacement goes on.
//
// Leftovers: a process that dies in the middle (SIGKILL, a power cut)
// leaves .kesto-XXXXXX and perhaps .kesto-XXXXXX.old (the second name of the
// old file, on its way to NAME.~1~). Each begin removes those of dead
// replacements from its directory first. A live replacement holds a lock
// (flock) on its .kesto-XXXXXX from its creation to its end, and its files
// are left alone.
//
// Signals: with hold_signals, SIGINT, SIGTERM and SIGHUP are held back from
// begin until the replacement has ended (committed or abandoned): one that
// comes in between takes effect then, when nothing of the replacement is
// left but its result. SIGXFSZ is ignored for as long, so that a write past
// the file-size limit (ulimit -f) fails with EFBIG, a full disk, instead of
// ending the process in the middle of a file. Callers that handle those
// signals themselves and must see them at once (the server, whose waits for
// the handheld they end) leave hold_signals off; their handlers' end then
// abandons the replacement.
//
// Not for threads: the signal mask and SIGXFSZ are the process's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/disk_calls.h"
#include "platform/unique_fd.h"

namespace kesto {

// The prefix of the new file's name, and the suffix of the old file's second name.
inline constexpr std::string_view kReplacementPrefix = ".kesto-";
inline constexpr std::string_view kOldFileSuffix = ".old";

struct ReplaceOptions {
  int backups = 0;  // numbered backups to keep: 0 none
  // Told the backups that cannot be made, in words for the user (with the
  // file's name as `shown`); nullptr: not told.
  std::function<void(const std::string&)> warn;
  DiskCalls* calls = nullptr;  // nullptr: the system's
  bool hold_signals = true;
  // A batch of replacements in one directory (the items a sync writes): the
  // caller has removed the leftovers of dead replacements there already
  // (remove_dead_leftovers), and syncs the directory itself once the batch
  // is done, before anything that counts on the renames being on disk.
  // Each new file's data is synced before its rename all the same.
  bool remove_leftovers = true;
  bool sync_directory = true;
};

// What a step came to: error 0 when it worked, else the errno of the step
// that failed, which `step` names ("create", "write", "sync", "close",
// "rename", ...).
struct ReplaceResult {
  int error = 0;
  const char* step = "";
  bool ok() const { return error == 0; }
  // ENOSPC, EDQUOT, or EFBIG (past the file-size limit).
  bool disk_full() const;
};

class Replacement {
 public:
  Replacement();
  ~Replacement();  // abandons a replacement not yet ended
  Replacement(Replacement&&) noexcept;
  Replacement& operator=(Replacement&&) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Starts replacing the file `name` of the open directory `directory` (a
  // descriptor the replacement copies; O_PATH is enough). Nothing is
  // followed there: the old file, if any, must be a regular file of that
  // name that could be written (a symbolic link, a directory, a device, a
  // read-only file are refused, with EACCES, EISDIR or the access check's
  // errno). `shown` names the file in warnings (its host path). REQUIRES:
  // not active().
  ReplaceResult begin_at(int directory, const std::string& name, const std::string& shown,
                         const ReplaceOptions& options);
  // Starts replacing the file that the host path names, after its chain of
  // symbolic links (the end need not exist yet; its directory must).
  ReplaceResult begin(const std::string& path, const ReplaceOptions& options);

  bool active() const;
  // The new file, open for reading and writing at its start. REQUIRES: active().
  int fd() const;
  // The directory of the file replaced and its name there. REQUIRES: active().
  int directory() const;
  const std::string& name() const;

  // Puts the new file in place (above). After it the replacement has ended,
  // whatever the result; on failure the old file stays as it was.
  ReplaceResult commit();
  // Ends the replacement: the new file is removed, the old one stays.
  void abandon();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole replacement of the file that path names by data: begin, the
// writes (a write that stores nothing is a full disk), commit.
ReplaceResult replace_file(const std::string& path, std::string_view data,
                           const ReplaceOptions& options);

// Removes from the open directory the files of replacements whose process
// has died: each .kesto-XXXXXX that nobody holds locked, and its
// .kesto-XXXXXX.old, and a .kesto-XXXXXX.old whose .kesto-XXXXXX is gone.
// Those of live replacements stay. Returns how many files it removed.
int remove_dead_leftovers(int directory, DiskCalls& calls);

// The numbered backup NAME.~N~.
std::string numbered_backup(const std::string& name, int number);

}  // namespace kesto
