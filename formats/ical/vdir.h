// A vdir: the storage that khal reads and vdirsyncer keeps in step with a
// CalDAV server. A directory of items, each a file NAME.ics holding one
// VCALENDAR (one event with its overridden occurrences); files whose names
// do not end in ".ics" (displayname, color) and dotfiles (among them the
// .kesto-XXXXXX of a replacement under way) are no items and are never
// touched. The directory is opened once and every later step works
// relative to it; every write is a replacement (platform/replace_file.h): a
// new dotfile in the directory, renamed over the old item in one step.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/disk_calls.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace kesto::ical {

// The largest item read: anything bigger is no item of a diary.
inline constexpr std::size_t kMaxItemSize = 1u << 20;

struct VdirItemFile {
  std::string name;
  std::string stamp;  // file_stamp of it
  bool read = false;  // its bytes were read: hash holds their fnv1a
  std::uint64_t hash = 0;
};

// The stamp of a file (sync_state.h: inode, size, modification and change
// times), from its stat.
std::string file_stamp(const struct stat& st);
// The same in a buffer of its own, for a look at many files that keeps none.
struct StampText {
  char text[4 * 17];  // four numbers of at most 16 hex digits, three dots
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
};
StampText stamp_text(const struct stat& st);

class Vdir {
 public:
  // Opens the directory at path. nullopt, with why in error, when it is no
  // directory that can be read.
  static std::optional<Vdir> open(const std::string& path, DiskCalls* calls, std::string& error);

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_.get(); }

  // Every item file (regular files named *.ics, no dotfiles), sorted by
  // name, with its stamp and, unless known(name, stamp) says its bytes are
  // known already, the hash of its bytes. False, with error, when the
  // directory or a file cannot be read; a file bigger than kMaxItemSize is
  // named in too_big and left out.
  bool list(std::vector<VdirItemFile>& items, std::vector<std::string>& too_big, std::string& error,
            const std::function<bool(const std::string&, const std::string&)>& known = {}) const;
  // Every item file (regular files named *.ics, no dotfiles) with its
  // stat, in the directory's order, none read; the stats taken as
  // ItemStatsUnderWay takes them. False, with error, when the directory or
  // a file's stat cannot be read.
  struct ItemStat {
    std::string name;
    struct stat st;
    StampText stamp;  // stamp_text of st
  };
  bool stat_items(std::vector<ItemStat>& items, std::string& error) const;
  // The stamp of the item now; "" when it cannot be had.
  std::string stamp(const std::string& name) const;
  // The bytes of one item; false, with error, when it cannot be read.
  bool read(const std::string& name, std::string& bytes, std::string& error) const;
  // Puts bytes in place as the item `name` (new, or replacing the old one):
  // its data is on disk before the rename; the rename is once sync() has
  // been called. The first write removes the leftovers of replacements that
  // died in the directory.
  ReplaceResult write(const std::string& name, std::string_view bytes);
  // Removes the item (on disk once sync() has been called); 0 or the errno.
  int remove(const std::string& name) const;
  // Syncs the directory: every write and removal before it is on disk.
  // 0 or the errno.
  int sync() const;

 private:
  Vdir(std::string path, UniqueFd fd, DiskCalls* calls)
      : path_(std::move(path)), fd_(std::move(fd)), calls_(calls) {}
  DiskCalls& calls() const { return calls_ != nullptr ? *calls_ : system_disk_calls(); }

  std::string path_;
  UniqueFd fd_;
  DiskCalls* calls_ = nullptr;
  bool swept_ = false;  // the leftovers of dead replacements are gone
};

// Vdir::stat_items taken while the caller does other work: a thread lists
// the directory and hands its names, a batch at a time, to threads that
// stat them while the listing goes on; the lister starts one of them for
// every kFilesPerStatThread names it has listed, up to one fewer than
// stat_threads() (the lister stats too, once the listing is done). The
// caller takes part once it finishes. Where no thread can be had, the
// finish does what is left itself.
class ItemStatsUnderWay {
 public:
  // Names listed before the lister starts another thread to stat them.
  static constexpr std::size_t kFilesPerStatThread = 512;
  // Begins the listing of vdir, which must outlive this.
  explicit ItemStatsUnderWay(const Vdir& vdir);
  // Stops the listing and the stats where they are and waits for every
  // thread of them.
  ~ItemStatsUnderWay();
  ItemStatsUnderWay(const ItemStatsUnderWay&) = delete;
  ItemStatsUnderWay& operator=(const ItemStatsUnderWay&) = delete;

  // Takes part in the stats until all are taken, waits for every thread,
  // and gives what Vdir::stat_items gives. Once only, and no
  // finish_checking.
  bool finish(std::vector<Vdir::ItemStat>& items, std::string& error);

  // The finish of a look that keeps no list: whether holds is true of
  // every item file that finish() would give, told by the threads that
  // stat'ed them (holds is called by several at once, each on an item of
  // its own), and how many there are; the first that fails ends the work.
  // whole is false, with error, where finish() would give false. Once
  // only, and no finish(). No list is made: holds is shown each file as
  // an ItemLook, valid for that call alone.
  struct ItemLook {
    std::string_view name;
    const struct stat& st;
    std::string_view stamp;  // stamp_text of st
  };
  using Check = std::function<bool(const ItemLook&)>;
  struct Checked {
    bool whole = false;     // listed, every stat had
    bool all_hold = false;  // holds is true of each item file
    std::size_t items = 0;  // item files, when all hold
  };
  Checked finish_checking(const Check& holds, std::string& error);

  struct Shared;  // what the threads share

 private:
  void take_part();
  void wait_for_all();

  std::unique_ptr<Shared> shared_;
  std::jthread lister_;
};

// The most threads that stat a listing: the processors this process may
// run on (its affinity), at most kMostStatThreads.
inline constexpr unsigned kMostStatThreads = 4;
unsigned stat_threads();

// Whether a directory entry of that name is an item's: it ends in ".ics"
// and is no dotfile.
bool is_item_name(std::string_view name);

// The file name of a new item: a safe form of its UID (letters, digits and
// "-_.@" kept, every other byte as %XX, a leading "." as %2E; a long one as
// the hash of the UID) and ".ics"; "-2", "-3" ... before ".ics" when the
// name is one of `taken`.
std::string item_file_name(const std::string& uid, const std::set<std::string>& taken);

}  // namespace kesto::ical
