#include "formats/ical/vdir_sync.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "entry/entry.h"
#include "entry/entry_combine.h"
#include "formats/ical/item_text.h"
#include "formats/ical/vdir.h"
#include "formats/ical/year_shift.h"
#include "platform/cp437.h"
#include "platform/file_lock.h"
#include "platform/replace_file.h"

namespace kesto::ical {
namespace {

using Key = std::array<std::uint8_t, kKeySize>;

Key key_of(const Record& r) {
  Key k{};
  std::copy_n(r.begin() + ENTRY_YEAR, kKeySize, k.begin());
  return k;
}

std::vector<Record> records_in(std::span<const std::uint8_t> block) {
  std::vector<Record> out;
  for (std::span<const std::uint8_t> r : records_of(block)) out.emplace_back(r.begin(), r.end());
  return out;
}

BlockBytes block_of(const std::vector<Record>& records) {
  BlockBytes b;
  for (const Record& r : records) b.insert(b.end(), r.begin(), r.end());
  b.push_back(kEndMarker);
  return b;
}

// The same-time rule (a is the entry already there).
Record combined(const Record& a, const Record& b) {
  Record out(kCombinedRoom);
  const Combined c = combine_entries(a, b, out);
  out.resize(c.size);
  return out;
}

std::string text_of(const Record& r) {
  return cp437_to_utf8(std::string(r.begin() + ENTRY_TEXT, r.end()));
}

// An item of the vdir as the sync finds it, one per UID.
struct Item {
  enum class Status {
    unchanged,   // as the state has it
    changed,     // its bytes differ from the state's
    added,       // not in the state
    unreadable,  // in the state, but it cannot be read now: left as the state has it
    deleted,     // in the state, no longer in the vdir
    created,     // made by this sync from an entry of the diary
  };
  Status status = Status::added;
  std::string uid;
  std::string file;
  std::uint64_t hash = 0;
  std::string stamp;         // of its file (vdir.h), where known
  std::ptrdiff_t base = -1;  // its item in the state
  std::string text;          // its bytes, where they were read or made
  bool lossy = false;
  std::vector<StateOccurrence> occurrences;  // what it stands for now
  std::vector<Report> reports;               // of its conversion
  std::vector<std::size_t> excluded;         // occurrences this sync excludes
  std::vector<std::size_t> dropped;          // events its edit takes out (their numbers)
  bool remove = false;                       // deleted by this sync
};

bool is_new_version(Item::Status s) {
  return s == Item::Status::changed || s == Item::Status::added;
}

// The occurrence of a new entry of the diary that has no item yet.
inline constexpr std::size_t kDiaryPart = static_cast<std::size_t>(-1);

// What an entry is made of, each occurrence with the entry it stands for.
using Parts = std::vector<std::pair<OccurrenceRef, Record>>;

// The entry of parts joined by the same-time rule: first the state's, in the
// order the state joined them, then the new ones in the order of their
// records, so that the same parts give the same entry whichever side of the
// sync they came from. REQUIRES: parts not empty.
Record fold(const Parts& kept, Parts fresh, std::vector<OccurrenceRef>& from) {
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  from.clear();
  std::optional<Record> out;
  const Parts* lists[] = {&kept, &fresh};
  for (const Parts* parts : lists) {
    for (const auto& [ref, record] : *parts) {
      out = out ? combined(*out, record) : record;
      from.push_back(ref);
    }
  }
  return *out;
}

// The item as the state has it.
Item item_of_state(Item::Status status, const StateItem& s, std::size_t base) {
  Item item;
  item.status = status;
  item.uid = s.uid;
  item.file = s.file;
  item.hash = s.hash;
  item.stamp = s.stamp;
  item.base = static_cast<std::ptrdiff_t>(base);
  item.lossy = s.lossy;
  item.occurrences = s.occurrences;
  return item;
}

// An entry of the diary the calendar calls for, and the occurrences it is made of.
struct Made {
  Record record;
  std::vector<OccurrenceRef> from;  // items_ index, occurrence index
  std::ptrdiff_t base = -1;         // the state's entry it is, where its half hour is untouched
  bool used = false;
  Parts kept, fresh;  // of a touched half hour: what it was made of
};

// An entry of the diary after the sync.
struct Slot {
  Record record;
  std::vector<OccurrenceRef> from;
  bool unsynced = false;  // an entry no calendar can hold
  bool made = false;  // the record is the sync's (not read from the diary): its held form counts
  bool to_export = false;  // a new entry of the diary that is to become an item
  Record diary_entry;      // to_export: the diary's own entry
  bool gone = false;       // the diary cannot hold it
};

class Sync {
 public:
  Sync(const BlockBytes& diary, SyncDiary& keeper, const SyncOptions& options, SyncResult& result)
      : diary_(records_in(diary)),
        diary_hash_(fnv1a(diary)),
        keeper_(keeper),
        o_(options),
        r_(result) {}

  void run();

 private:
  bool fail(std::string why) {
    r_.outcome = SyncResult::Outcome::failed;
    r_.message = std::move(why);
    return false;
  }
  bool refuse(std::string why) {
    r_.outcome = SyncResult::Outcome::refused;
    r_.message = std::move(why);
    return false;
  }
  void report(std::string name, std::string why) {
    r_.reports.push_back({std::move(name), std::move(why)});
  }
  void change(SyncChange::Kind kind, const Record& entry, const Item* item, std::string why);

  DiskCalls& calls() const { return o_.calls != nullptr ? *o_.calls : system_disk_calls(); }
  std::string pending_file() const { return r_.state_file + ".pending"; }
  bool open_vdir();
  bool load_state();
  bool scan_items();
  bool in_step() const;
  bool take_file(const VdirItemFile& f, const std::map<std::string, std::size_t>& by_file,
                 const std::map<std::string, std::size_t>& by_uid);
  bool convert(Item& item);
  bool make_calendar_diary();
  void match_diary();
  void keep_paired(const Record& shown, std::size_t base);
  void take_new(const Record& d);
  std::ptrdiff_t unjoined(const Record& d);
  void gone_from_diary(std::size_t base);
  std::ptrdiff_t take_made(const Record& r);
  void add_made();
  bool guard();
  bool make_items();
  void make_item(Slot& slot);
  bool hold_made_slots();
  // What the diary keeps of the records raw (without its end marker), by
  // their keys: a record it cannot hold is missing, one it changes changed.
  bool held_by_key(BlockBytes raw, std::map<Key, Record>& by_key);
  void exclude_occurrences_of(const Made& m);
  bool plan_item_edits();
  bool edit_item(Item& item);
  std::vector<std::size_t> final_order() const;
  SyncState new_state(const std::vector<std::size_t>& order, const BlockBytes& final_block);
  bool apply_vdir();
  bool write_file(const std::string& path, const std::string& text);
  bool write_state(const SyncState& state);
  const StateOccurrence& occurrence(const OccurrenceRef& ref) const {
    return items_[ref.first].occurrences[ref.second];
  }
  const Item* first_new_version(const std::vector<OccurrenceRef>& from) const;

  std::vector<Record> diary_;
  std::uint64_t diary_hash_;
  SyncDiary& keeper_;
  const SyncOptions& o_;
  SyncResult& r_;

  std::optional<Vdir> vdir_;
  FileLock lock_;
  SyncState base_;
  std::string base_text_;
  std::vector<Item> items_;
  std::vector<std::ptrdiff_t> now_of_base_;  // items_ index of each state item
  std::vector<Made> made_;
  std::map<Record, std::vector<std::size_t>> made_by_record_;  // unused ones
  std::vector<std::ptrdiff_t> made_of_base_;                   // of each state entry
  std::map<Key, std::vector<std::size_t>> base_at_;            // state entries by half hour
  std::map<Key, std::vector<std::size_t>> made_at_;            // made entries by half hour
  std::set<std::string> uids_, files_;                         // of every item, for new ones
  std::vector<Slot> slots_;
  std::vector<bool> paired_;          // of each state entry: still in the diary
  std::set<Record> removed_;          // entries taken out for the calendar (tombstones)
  std::set<Record> pending_removed_;  // those of the plan of a sync that did not end
  bool pending_exists_ = false;
  std::size_t diary_new_ = 0;  // entries new in the diary
  std::vector<SyncChange> item_changes_, diary_changes_;
};

void Sync::change(SyncChange::Kind kind, const Record& entry, const Item* item, std::string why) {
  SyncChange c;
  c.kind = kind;
  c.entry = entry;
  if (item != nullptr) {
    c.uid = item->uid;
    c.file = item->file;
  }
  c.why = std::move(why);
  const bool on_diary =
      kind == SyncChange::Kind::diary_add || kind == SyncChange::Kind::diary_remove;
  (on_diary ? diary_changes_ : item_changes_).push_back(std::move(c));
}

const Item* Sync::first_new_version(const std::vector<OccurrenceRef>& from) const {
  for (const OccurrenceRef& ref : from) {
    if (is_new_version(items_[ref.first].status)) return &items_[ref.first];
  }
  return from.empty() ? nullptr : &items_[from.front().first];
}

bool Sync::open_vdir() {
  std::string error;
  vdir_ = Vdir::open(o_.vdir, o_.calls, error);
  if (!vdir_) return fail(error);
  switch (lock_.acquire_path(o_.vdir, o_.lock_wait_ms, o_.calls)) {
    case LockResult::locked:
      return true;
    case LockResult::busy:
      return fail(o_.vdir + ": another sync of this vdir is running; try again when it has ended");
    case LockResult::failed:
      break;
  }
  return fail(o_.vdir + ": its lock cannot be taken: " + std::strerror(errno));
}

bool Sync::load_state() {
  r_.state_file = o_.state_file.empty() ? state_file_of(o_.diary, o_.vdir) : o_.state_file;
  if (r_.state_file.empty()) {
    return fail("no place for the sync's state: neither XDG_STATE_HOME nor HOME is set");
  }
  // The plan of a sync that ended before its state was written: what it took
  // out of the diary for the calendar, so that this one remembers the same.
  std::string pending;
  if (read_state_file(pending_file(), calls(), pending) == 0) {
    pending_exists_ = true;
    std::string ignored;
    if (const std::optional<SyncState> p = parse_state(pending, ignored)) {
      pending_removed_.insert(p->removed.begin(), p->removed.end());
    }
  }
  if (const int e = read_state_file(r_.state_file, calls(), base_text_); e != 0) {
    if (e != ENOENT) return fail(r_.state_file + ": cannot be read: " + std::strerror(e));
    r_.first = true;
    base_.diary = o_.diary;
    base_.vdir = o_.vdir;
    base_.shift_years = o_.shift_years;
    return true;
  }
  std::string why;
  std::optional<SyncState> state = parse_state(base_text_, why);
  const std::string start_over =
      "; remove it to start again (the next sync then joins both sides "
      "as a first one does, deleting nothing)";
  if (!state) {
    return refuse(r_.state_file + ": the state of the last sync cannot be used: " + why +
                  start_over);
  }
  if (state->diary != o_.diary || state->vdir != o_.vdir) {
    return refuse(r_.state_file + ": the state is that of " + state->diary + " and " + state->vdir +
                  start_over);
  }
  if (state->shift_years != o_.shift_years) {
    return refuse(o_.diary + " and " + o_.vdir + " were synced with --shift-years " +
                  std::to_string(state->shift_years) +
                  "; sync them with the same shift, or remove " + r_.state_file +
                  " to start again");
  }
  base_ = std::move(*state);
  return true;
}

bool Sync::convert(Item& item) {
  ImportOptions options;
  options.zone = o_.zone;
  options.shift_years = o_.shift_years;
  options.occurrences = true;
  ImportResult imported = import_calendar(item.text, options);
  if (!imported.error.empty()) {
    report(o_.vdir + "/" + item.file, imported.error + "; left as it is");
    return false;
  }
  item.occurrences.clear();
  for (const Occurrence& o : imported.occurrences) {
    item.occurrences.push_back({o.event, o.recurring ? o.start : std::string(), o.record});
  }
  for (Report& rep : imported.reports) {
    item.reports.push_back({rep.event, rep.reason + " (item " + item.file + ")"});
  }
  if (imported.moved != 0) {
    item.reports.push_back(
        {item.occurrences.empty() ? item.uid : text_of(item.occurrences.front().source),
         "moved to the half hour that holds it (item " + item.file + ")"});
  }
  item.lossy = !item.reports.empty();
  return true;
}

// One file of the vdir: an item as the state has it, or one read anew.
bool Sync::take_file(const VdirItemFile& f, const std::map<std::string, std::size_t>& by_file,
                     const std::map<std::string, std::size_t>& by_uid) {
  // The bytes the state hashed (the same stamp), or the same bytes.
  const auto known = by_file.find(f.name);
  if (known != by_file.end() && (!f.read || base_.items[known->second].hash == f.hash) &&
      now_of_base_[known->second] < 0) {
    now_of_base_[known->second] = static_cast<std::ptrdiff_t>(items_.size());
    items_.push_back(
        item_of_state(Item::Status::unchanged, base_.items[known->second], known->second));
    items_.back().stamp = f.stamp;
    return true;
  }
  Item item;
  item.file = f.name;
  std::string error;
  if (!vdir_->read(f.name, item.text, error)) {
    // Gone since the listing: no item. Any other failure fails the sync.
    if (errno != ENOENT) return fail(error);
    return true;
  }
  item.hash = fnv1a(item.text);
  item.stamp = f.stamp;
  item.uid = item_uid(item.text);
  if (item.uid.empty()) {
    // A file of another kind (a task) is no event item; one without its UID
    // cannot be matched.
    if (item_events(item.text) != 0)
      report(o_.vdir + "/" + f.name, "an event without a UID; left as it is");
    return true;
  }
  const auto same_uid = by_uid.find(item.uid);
  if (same_uid != by_uid.end() && now_of_base_[same_uid->second] >= 0) {
    report(o_.vdir + "/" + f.name, "has the UID of " + items_[now_of_base_[same_uid->second]].file +
                                       " (" + item.uid + "); left as it is");
    return true;
  }
  for (const Item& other : items_) {
    if (other.uid == item.uid) {
      report(o_.vdir + "/" + f.name,
             "has the UID of " + other.file + " (" + item.uid + "); left as it is");
      return true;
    }
  }
  if (same_uid != by_uid.end()) {
    const StateItem& s = base_.items[same_uid->second];
    item.base = static_cast<std::ptrdiff_t>(same_uid->second);
    now_of_base_[same_uid->second] = static_cast<std::ptrdiff_t>(items_.size());
    item.status = s.hash == item.hash ? Item::Status::unchanged : Item::Status::changed;
    if (item.status == Item::Status::unchanged) {
      item.occurrences = s.occurrences;  // the same bytes under another name
      item.lossy = s.lossy;
    } else if (!convert(item)) {
      item.status = Item::Status::unreadable;
      item.occurrences = s.occurrences;
      item.hash = s.hash;
    }
    items_.push_back(std::move(item));
    return true;
  }
  item.status = Item::Status::added;
  if (convert(item)) items_.push_back(std::move(item));
  return true;
}

bool Sync::scan_items() {
  std::vector<VdirItemFile> files;
  std::vector<std::string> too_big;
  std::string error;
  std::map<std::string, std::size_t> by_file, by_uid;
  for (std::size_t i = 0; i < base_.items.size(); ++i) {
    by_file[base_.items[i].file] = i;
    by_uid[base_.items[i].uid] = i;
  }
  // Files whose stamp is the one the state hashed are not read again.
  const auto known = [&](const std::string& name, const std::string& stamp) {
    const auto it = by_file.find(name);
    return it != by_file.end() && !stamp.empty() && base_.items[it->second].stamp == stamp;
  };
  if (!vdir_->list(files, too_big, error, known)) return fail(error);
  now_of_base_.assign(base_.items.size(), -1);
  for (const std::string& name : too_big) {
    report(o_.vdir + "/" + name,
           "more than " + std::to_string(kMaxItemSize) + " bytes; left as it is");
    const auto found = by_file.find(name);
    if (found != by_file.end()) {
      now_of_base_[found->second] = static_cast<std::ptrdiff_t>(items_.size());
      items_.push_back(
          item_of_state(Item::Status::unreadable, base_.items[found->second], found->second));
    }
  }
  for (const VdirItemFile& f : files) {
    if (!take_file(f, by_file, by_uid)) return false;
  }
  for (std::size_t i = 0; i < base_.items.size(); ++i) {
    if (now_of_base_[i] >= 0) continue;
    now_of_base_[i] = static_cast<std::ptrdiff_t>(items_.size());
    items_.push_back(item_of_state(Item::Status::deleted, base_.items[i], i));
  }
  return true;
}

bool Sync::make_calendar_diary() {
  // Half hours touched: an entry of the state there stands for an item that
  // changed or went, or a new version of an item has an occurrence there.
  std::set<Key> touched;
  for (const HeldEntry& h : base_.held) {
    for (const auto& [i, k] : h.contributors) {
      const Item::Status s = items_[now_of_base_[i]].status;
      if (s == Item::Status::changed || s == Item::Status::deleted)
        touched.insert(key_of(h.record));
    }
  }
  // The new versions' occurrences by half hour, items in the order of their UIDs.
  std::vector<std::size_t> fresh_items;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (is_new_version(items_[i].status)) fresh_items.push_back(i);
  }
  std::sort(fresh_items.begin(), fresh_items.end(),
            [this](std::size_t a, std::size_t b) { return items_[a].uid < items_[b].uid; });
  std::map<Key, std::vector<OccurrenceRef>> fresh_at;
  for (const std::size_t i : fresh_items) {
    for (std::size_t kk = 0; kk < items_[i].occurrences.size(); ++kk) {
      const Key k = key_of(items_[i].occurrences[kk].source);
      touched.insert(k);
      fresh_at[k].push_back({i, kk});
    }
  }
  // Untouched half hours: the state's entries as they are.
  made_of_base_.assign(base_.held.size(), -1);
  for (std::size_t j = 0; j < base_.held.size(); ++j) {
    const HeldEntry& h = base_.held[j];
    base_at_[key_of(h.record)].push_back(j);
    if (touched.contains(key_of(h.record))) continue;
    Made m;
    m.record = h.record;
    for (const auto& [i, k] : h.contributors)
      m.from.push_back({static_cast<std::size_t>(now_of_base_[i]), k});
    m.base = static_cast<std::ptrdiff_t>(j);
    made_of_base_[j] = static_cast<std::ptrdiff_t>(made_.size());
    made_.push_back(std::move(m));
  }
  // Touched half hours, made anew from what stands there now.
  BlockBytes raw;
  std::vector<std::size_t> touched_made;
  for (const Key& k : touched) {
    Made m;
    for (const std::size_t j : base_at_[k]) {
      for (const auto& [i, kk] : base_.held[j].contributors) {
        const std::size_t now = static_cast<std::size_t>(now_of_base_[i]);
        const Item::Status s = items_[now].status;
        if (s == Item::Status::unchanged || s == Item::Status::unreadable) {
          m.kept.push_back({{now, kk}, items_[now].occurrences[kk].source});
        }
      }
    }
    for (const OccurrenceRef& ref : fresh_at[k]) m.fresh.push_back({ref, occurrence(ref).source});
    if (m.kept.empty() && m.fresh.empty()) continue;
    m.record = fold(m.kept, m.fresh, m.from);
    raw.insert(raw.end(), m.record.begin(), m.record.end());
    touched_made.push_back(made_.size());
    made_.push_back(std::move(m));
  }
  if (!touched_made.empty()) {
    std::map<Key, Record> by_key;
    if (!held_by_key(std::move(raw), by_key)) return false;
    for (const std::size_t m : touched_made) {
      const auto found = by_key.find(key_of(made_[m].record));
      const bool whole = found != by_key.end() && found->second == made_[m].record;
      for (const auto& [ref, record] : made_[m].fresh) {
        Item& item = items_[ref.first];
        if (whole) continue;
        item.lossy = true;
        item.reports.push_back(
            {text_of(record), found == by_key.end()
                                  ? "the diary cannot hold it (item " + item.file + ")"
                                  : "the diary holds it as \"" + text_of(found->second) +
                                        "\" (item " + item.file + ")"});
      }
      if (found == by_key.end()) {
        made_[m].used = true;  // nothing for the diary
      } else {
        made_[m].record = found->second;
      }
    }
  }
  for (std::size_t m = 0; m < made_.size(); ++m) {
    if (made_[m].used) continue;
    made_by_record_[made_[m].record].push_back(m);
    made_at_[key_of(made_[m].record)].push_back(m);
  }
  for (const Item& item : items_) {
    if (is_new_version(item.status))
      r_.reports.insert(r_.reports.end(), item.reports.begin(), item.reports.end());
  }
  return true;
}

std::ptrdiff_t Sync::take_made(const Record& r) {
  const auto it = made_by_record_.find(r);
  if (it == made_by_record_.end()) return -1;
  for (auto m = it->second.begin(); m != it->second.end(); ++m) {
    if (made_[*m].used) continue;
    const std::size_t found = *m;
    it->second.erase(m);
    made_[found].used = true;
    return static_cast<std::ptrdiff_t>(found);
  }
  return -1;
}

// A state entry still in the diary (shown there as `shown`).
void Sync::keep_paired(const Record& shown, std::size_t base) {
  std::ptrdiff_t m = made_of_base_[base];
  if (m >= 0 && !made_[m].used) {
    made_[m].used = true;
  } else {
    m = take_made(base_.held[base].record);
  }
  if (m >= 0) {
    Slot slot;
    slot.record = made_[m].record;
    slot.from = made_[m].from;
    slot.made = shown != made_[m].record;
    slots_.push_back(std::move(slot));
    return;
  }
  // The calendar changed or deleted what it stood for.
  removed_.insert(shown);
  const Item* why = nullptr;
  for (const auto& [i, k] : base_.held[base].contributors) {
    const Item& item = items_[now_of_base_[i]];
    if (item.status == Item::Status::changed || item.status == Item::Status::deleted) {
      why = &item;
      break;
    }
  }
  change(SyncChange::Kind::diary_remove, shown, why,
         why != nullptr && why->status == Item::Status::deleted ? "deleted in the calendar"
                                                                : "changed in the calendar");
}

// A state entry that a MERGE from a handheld that never saw the calendar's
// change joined with the entry it replaced: the index of that state entry, or -1.
std::ptrdiff_t Sync::unjoined(const Record& d) {
  for (const std::size_t j : base_at_[key_of(d)]) {
    if (paired_[j]) continue;
    for (const Record& t : removed_) {
      if (key_of(t) == key_of(d) && combined(base_.held[j].record, t) == d)
        return static_cast<std::ptrdiff_t>(j);
    }
  }
  return -1;
}

// An entry of the diary that the state does not have.
void Sync::take_new(const Record& d) {
  const std::ptrdiff_t m = take_made(d);
  if (m >= 0) {  // made on both sides
    Slot slot;
    slot.record = d;
    slot.from = made_[m].from;
    slots_.push_back(std::move(slot));
    return;
  }
  if (removed_.contains(d)) {
    change(SyncChange::Kind::diary_remove, d, nullptr,
           "came back, but the calendar deleted or changed it before");
    return;
  }
  if (const std::ptrdiff_t j = unjoined(d); j >= 0) {
    paired_[j] = true;
    change(SyncChange::Kind::diary_remove, d, nullptr,
           "came back joined with an entry that the calendar changed before");
    const std::size_t before = slots_.size();
    keep_paired(base_.held[j].record, static_cast<std::size_t>(j));
    if (slots_.size() > before)
      change(SyncChange::Kind::diary_add, slots_.back().record, nullptr, "as the calendar has it");
    return;
  }
  ++diary_new_;
  Slot slot;
  slot.record = d;
  slot.to_export = true;
  slot.diary_entry = d;
  slot.from.push_back({kDiaryPart, 0});
  slots_.push_back(std::move(slot));
}

// Marks what the made entry m stands for to be excluded from the calendar.
void Sync::exclude_occurrences_of(const Made& m) {
  for (const auto& [i, k] : m.from) {
    Item& item = items_[i];
    if (item.status == Item::Status::deleted) continue;
    if (item.status == Item::Status::unreadable) {
      report(o_.vdir + "/" + item.file,
             "cannot be read, so what the diary deleted of it is left in it");
      continue;
    }
    item.excluded.push_back(k);
  }
}

// A state entry that the diary no longer has.
void Sync::gone_from_diary(std::size_t base) {
  std::ptrdiff_t m = made_of_base_[base];
  if (m >= 0 && !made_[m].used) {
    made_[m].used = true;
  } else {
    m = take_made(base_.held[base].record);
  }
  if (m >= 0) {  // the diary deleted it (or changed it into a new entry)
    exclude_occurrences_of(made_[m]);
    return;
  }
  // Gone from both sides; where the calendar changed it, its new version is
  // put into the diary, and the diary's change stands beside it. Where an
  // interrupted sync took it out for the calendar, it is remembered as that
  // sync would have.
  const HeldEntry& h = base_.held[base];
  if (pending_removed_.contains(h.record)) removed_.insert(h.record);
  for (const auto& [i, k] : h.contributors) {
    const Item& item = items_[now_of_base_[i]];
    if (item.status == Item::Status::deleted) {
      // Deleted in the calendar while the diary has a new entry at its time:
      // most likely the entry edited; the diary's version is kept.
      for (const Slot& slot : slots_) {
        if (!slot.to_export || key_of(slot.diary_entry) != key_of(h.record)) continue;
        report(text_of(slot.diary_entry),
               "the calendar deleted \"" + text_of(h.record) + "\" (item " + item.file +
                   ") while the diary has this entry at its time: it is kept");
        return;
      }
    }
    if (item.status != Item::Status::changed) continue;
    {
      for (const std::size_t n : made_at_[key_of(h.record)]) {
        const Made& other = made_[n];
        if (other.used) continue;
        // A copy: a lambda may not name a structured binding (clang before 16).
        const auto now = static_cast<std::size_t>(now_of_base_[i]);
        if (std::none_of(other.from.begin(), other.from.end(),
                         [now](const OccurrenceRef& ref) { return ref.first == now; })) {
          continue;
        }
        report(text_of(other.record), "changed in the calendar (item " + item.file +
                                          ") while the diary changed or deleted \"" +
                                          text_of(h.record) + "\": both are kept");
        return;
      }
    }
  }
}

void Sync::match_diary() {
  std::map<Record, std::vector<std::size_t>> base_by_record;
  for (std::size_t j = base_.held.size(); j-- > 0;)
    base_by_record[base_.held[j].record].push_back(j);
  std::map<Record, std::size_t> unsynced;
  for (const Record& r : base_.unsynced) ++unsynced[r];
  std::map<Key, std::vector<const Record*>> diary_at;
  for (const Record& d : diary_) diary_at[key_of(d)].push_back(&d);
  // An entry taken out is remembered until the diary has changed without it:
  // neither it nor an entry at its time that holds its text (MERGE joins it
  // so) is there any more.
  for (const Record& t : base_.removed) {
    const auto at = diary_at.find(key_of(t));
    const bool there =
        at != diary_at.end() &&
        std::any_of(at->second.begin(), at->second.end(), [&](const Record* d) {
          return text_contains(std::span(*d).subspan(ENTRY_TEXT), std::span(t).subspan(ENTRY_TEXT));
        });
    if (diary_hash_ == base_.diary_hash || there || pending_removed_.contains(t)) {
      removed_.insert(t);
    }
  }
  paired_.assign(base_.held.size(), false);
  std::vector<const Record*> fresh;
  for (const Record& d : diary_) {
    auto b = base_by_record.find(d);
    if (b != base_by_record.end() && !b->second.empty()) {
      const std::size_t j = b->second.back();
      b->second.pop_back();
      paired_[j] = true;
      keep_paired(d, j);
    } else if (auto u = unsynced.find(d); u != unsynced.end() && u->second > 0) {
      --u->second;
      Slot slot;
      slot.record = d;
      slot.unsynced = true;
      slots_.push_back(std::move(slot));
    } else {
      fresh.push_back(&d);
    }
  }
  for (const Record* d : fresh) take_new(*d);
  for (std::size_t j = 0; j < base_.held.size(); ++j) {
    if (!paired_[j]) gone_from_diary(j);
  }
  add_made();
}

// What the calendar calls for and the diary lacks goes into the diary.
void Sync::add_made() {
  std::map<Key, std::size_t> new_at;  // slots of new diary entries, by half hour
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    if (slots_[s].to_export) new_at.try_emplace(key_of(slots_[s].record), s);
  }
  for (Made& m : made_) {
    if (m.used) continue;
    m.used = true;
    const Item* item = first_new_version(m.from);
    const std::string why = item == nullptr                         ? "in the calendar"
                            : item->status == Item::Status::added   ? "new in the calendar"
                            : item->status == Item::Status::changed ? "changed in the calendar"
                                                                    : "made anew from the calendar";
    const auto at = new_at.find(key_of(m.record));
    if (at == new_at.end()) {
      Slot slot;
      slot.record = m.record;
      slot.from = m.from;
      slots_.push_back(std::move(slot));
      change(SyncChange::Kind::diary_add, m.record, item, why);
      continue;
    }
    // A new entry of the diary at that half hour: joined with it, as the
    // entry the same parts would make whichever side they came from.
    Slot& slot = slots_[at->second];
    Parts kept = m.kept;
    Parts fresh = m.fresh;
    if (m.base >= 0) {
      for (const OccurrenceRef& ref : m.from) kept.push_back({ref, occurrence(ref).source});
    }
    fresh.push_back({{kDiaryPart, 0}, slot.diary_entry});
    slot.record = fold(kept, fresh, slot.from);
    slot.made = true;
    change(
        SyncChange::Kind::diary_add, slot.record, item,
        why + ", joined with the diary's \"" + text_of(slot.diary_entry) + "\" at the same time");
  }
}

bool Sync::guard() {
  if (r_.first || o_.force) return true;
  std::size_t gone = 0;
  for (const bool p : paired_) gone += p ? 0 : 1;
  std::size_t deleted = 0, standing = 0;
  bool vdir_changed = false;
  for (const Item& item : items_) {
    if (item.status == Item::Status::deleted) ++deleted;
    if (item.status != Item::Status::deleted && item.status != Item::Status::created) ++standing;
    if (item.status != Item::Status::unchanged && item.status != Item::Status::unreadable)
      vdir_changed = true;
  }
  const bool diary_changed = gone != 0 || diary_new_ != 0;
  const std::size_t entries = base_.held.size();
  const std::string force =
      " Nothing was changed. If that is what you meant, sync again with --force.";
  if (entries != 0 && (diary_.empty() || 2 * gone > entries) && !vdir_changed) {
    return refuse(o_.diary + " has " +
                  (diary_.empty() ? "no entries"
                                  : "lost " + std::to_string(gone) + " of its " +
                                        std::to_string(entries) + " entries") +
                  " since the last sync, and the calendar has not changed:"
                  " that looks like a diary sent empty or cut short rather than deleted entries." +
                  force);
  }
  const std::size_t items = base_.items.size();
  if (items != 0 && (standing == 0 || 2 * deleted > items) && !diary_changed) {
    return refuse(o_.vdir + " has " +
                  (standing == 0 ? "no items"
                                 : "lost " + std::to_string(deleted) + " of its " +
                                       std::to_string(items) + " items") +
                  " since the last sync, and the diary has not changed:"
                  " that looks like a calendar lost rather than deleted events." +
                  force);
  }
  return true;
}

void Sync::make_item(Slot& slot) {
  const Record& d = slot.diary_entry;
  ExportOptions options;
  options.stamp = o_.stamp;
  options.shift_years = o_.shift_years;
  const ExportResult x = export_calendar(block_of({d}), options);
  const auto part = std::find(slot.from.begin(), slot.from.end(), OccurrenceRef{kDiaryPart, 0});
  if (!x.error.empty() || x.events == 0) {
    for (const Report& rep : x.reports) report(rep.event, rep.reason + "; no calendar can hold it");
    if (!x.error.empty()) report(text_of(d), x.error);
    slot.from.erase(part);
    if (slot.from.empty()) slot.unsynced = true;
    return;
  }
  const std::string uid = item_uid(x.calendar);
  // The item made from this very entry stands there already (an earlier
  // sync made it and ended before it was done).
  for (const OccurrenceRef& ref : slot.from) {
    if (ref.first == kDiaryPart || items_[ref.first].uid != uid) continue;
    Item& item = items_[ref.first];
    item.occurrences[ref.second].source = d;
    item.lossy = item.lossy || !x.reports.empty();
    slot.from.erase(std::find(slot.from.begin(), slot.from.end(), OccurrenceRef{kDiaryPart, 0}));
    return;
  }
  if (uids_.empty()) {
    for (const Item& item : items_) {
      uids_.insert(item.uid);
      files_.insert(item.file);
    }
  }
  std::set<std::string>& uids = uids_;
  std::set<std::string>& files = files_;
  std::string free_uid = uid;
  const std::size_t at = uid.find('@');
  for (int n = 2; uids.contains(free_uid); ++n) {
    free_uid = uid.substr(0, at) + "-" + std::to_string(n) +
               (at == std::string::npos ? "" : uid.substr(at));
  }
  Item item;
  item.status = Item::Status::created;
  item.uid = free_uid;
  item.text = free_uid == uid ? x.calendar : with_uid(x.calendar, uid, free_uid);
  item.hash = fnv1a(item.text);
  item.file = item_file_name(free_uid, files);
  item.lossy = !x.reports.empty();
  item.occurrences.push_back({1, "", d});
  for (const Report& rep : x.reports) report(rep.event, rep.reason + " (item " + item.file + ")");
  *std::find(slot.from.begin(), slot.from.end(), OccurrenceRef{kDiaryPart, 0}) = {items_.size(), 0};
  change(SyncChange::Kind::item_create, d, &item, "new in the diary");
  uids.insert(item.uid);
  files.insert(item.file);
  items_.push_back(std::move(item));
}

bool Sync::held_by_key(BlockBytes raw, std::map<Key, Record>& by_key) {
  raw.push_back(kEndMarker);
  BlockBytes held;
  std::string error;
  if (!keeper_.held_form(raw, held, error)) return fail(error);
  for (Record& r : records_in(held)) by_key.emplace(key_of(r), std::move(r));
  return true;
}

bool Sync::make_items() {
  for (Slot& slot : slots_) {
    if (slot.to_export) make_item(slot);
  }
  return true;
}

// Entries the sync joined anew: what the diary keeps of them.
bool Sync::hold_made_slots() {
  std::vector<std::size_t> which;
  BlockBytes raw;
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    if (!slots_[s].made) continue;
    which.push_back(s);
    raw.insert(raw.end(), slots_[s].record.begin(), slots_[s].record.end());
  }
  if (which.empty()) return true;
  std::map<Key, Record> by_key;
  if (!held_by_key(std::move(raw), by_key)) return false;
  for (const std::size_t s : which) {
    const auto found = by_key.find(key_of(slots_[s].record));
    if (found == by_key.end()) {
      slots_[s].gone = true;
    } else {
      slots_[s].record = found->second;
    }
  }
  return true;
}

// The item with its excluded occurrences taken out.
bool Sync::edit_item(Item& item) {
  std::string error;
  if (item.status == Item::Status::unchanged) {
    if (!vdir_->read(item.file, item.text, error)) return fail(error);
    if (fnv1a(item.text) != item.hash) {
      report(o_.vdir + "/" + item.file,
             "changed while the sync ran; what the diary deleted of it is left for the next sync");
      item.excluded.clear();
      return true;
    }
  }
  std::sort(item.excluded.begin(), item.excluded.end());
  item.excluded.erase(std::unique(item.excluded.begin(), item.excluded.end()), item.excluded.end());
  std::vector<Exclusion> exclusions;
  for (const std::size_t k : item.excluded)
    exclusions.push_back({item.occurrences[k].event, item.occurrences[k].start});
  const EditedItem edited = exclude_occurrences(item.text, exclusions);
  if (!edited.error.empty()) {
    report(o_.vdir + "/" + item.file,
           "what the diary deleted of it cannot be taken out: " + edited.error);
    item.excluded.clear();
    return true;
  }
  if (edited.no_events) {
    item.remove = true;
    change(SyncChange::Kind::item_delete, item.occurrences[item.excluded.front()].source, &item,
           "deleted in the diary");
    return true;
  }
  for (const std::size_t k : item.excluded) {
    change(SyncChange::Kind::item_exclude, item.occurrences[k].source, &item,
           item.occurrences[k].start.empty()
               ? "deleted in the diary: its event taken out"
               : "deleted in the diary: EXDATE" + item.occurrences[k].start);
  }
  item.text = edited.text;
  item.hash = fnv1a(item.text);
  item.dropped = edited.dropped;
  return true;
}

bool Sync::plan_item_edits() {
  for (Item& item : items_) {
    if (!item.excluded.empty() && !edit_item(item)) return false;
  }
  return true;
}

// The slots that stay in the diary, in the order of the diary's block.
std::vector<std::size_t> Sync::final_order() const {
  std::vector<std::size_t> order;
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    if (!slots_[s].gone) order.push_back(s);
  }
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return entry_earlier(slots_[a].record.data(), slots_[b].record.data());
  });
  return order;
}

SyncState Sync::new_state(const std::vector<std::size_t>& order, const BlockBytes& final_block) {
  SyncState s;
  s.diary = o_.diary;
  s.vdir = o_.vdir;
  s.shift_years = o_.shift_years;
  s.diary_hash = fnv1a(final_block);
  // Items by UID; the occurrences of each as they stand after its edit.
  std::vector<std::size_t> items;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].status != Item::Status::deleted && !items_[i].remove) items.push_back(i);
  }
  std::sort(items.begin(), items.end(),
            [this](std::size_t a, std::size_t b) { return items_[a].uid < items_[b].uid; });
  std::map<OccurrenceRef, OccurrenceRef> moved;
  for (const std::size_t i : items) {
    const Item& item = items_[i];
    StateItem si{item.uid, item.file, item.hash, item.stamp, item.lossy, {}};
    for (std::size_t k = 0; k < item.occurrences.size(); ++k) {
      if (std::find(item.excluded.begin(), item.excluded.end(), k) != item.excluded.end()) continue;
      moved[{i, k}] = {s.items.size(), si.occurrences.size()};
      si.occurrences.push_back(item.occurrences[k]);
      // Events after one taken out move up.
      si.occurrences.back().event -= static_cast<std::size_t>(
          std::count_if(item.dropped.begin(), item.dropped.end(),
                        [&](std::size_t e) { return e < item.occurrences[k].event; }));
    }
    s.items.push_back(std::move(si));
  }
  for (const std::size_t n : order) {
    const Slot& slot = slots_[n];
    if (slot.unsynced) {
      s.unsynced.push_back(slot.record);
      continue;
    }
    HeldEntry h{slot.record, {}};
    for (const OccurrenceRef& ref : slot.from) {
      const auto to = moved.find(ref);
      if (to != moved.end()) h.contributors.push_back(to->second);
    }
    if (!h.contributors.empty()) s.held.push_back(std::move(h));
  }
  s.removed.assign(removed_.begin(), removed_.end());
  return s;
}

bool Sync::apply_vdir() {
  auto failed = [this](const Item& item, const ReplaceResult& r) {
    return fail(o_.vdir + "/" + item.file + ": cannot be written (" + r.step +
                "): " + std::strerror(r.error));
  };
  for (Item& item : items_) {
    if (item.status != Item::Status::created) continue;
    if (const ReplaceResult w = vdir_->write(item.file, item.text); !w.ok()) return failed(item, w);
    item.stamp = vdir_->stamp(item.file);
  }
  for (Item& item : items_) {
    if (item.excluded.empty() || item.remove) continue;
    if (const ReplaceResult w = vdir_->write(item.file, item.text); !w.ok()) return failed(item, w);
    item.stamp = vdir_->stamp(item.file);
  }
  bool removed = false;
  for (const Item& item : items_) {
    if (!item.remove) continue;
    if (const int e = vdir_->remove(item.file); e != 0) {
      return fail(o_.vdir + "/" + item.file + ": cannot be removed: " + std::strerror(e));
    }
    removed = true;
  }
  // The renames and removals reach the disk before the diary and the state
  // count on them.
  bool wrote = removed;
  for (const Item& item : items_)
    wrote =
        wrote || item.status == Item::Status::created || (!item.excluded.empty() && !item.remove);
  if (wrote) {
    if (const int e = vdir_->sync(); e != 0)
      return fail(o_.vdir + ": cannot be synced: " + std::strerror(e));
  }
  return true;
}

bool Sync::write_file(const std::string& path, const std::string& text) {
  if (!make_state_directory(path)) {
    return fail(path + ": its directory cannot be made: " + std::strerror(errno));
  }
  ReplaceOptions options;
  options.calls = o_.calls;
  const ReplaceResult w = replace_file(path, text, options);
  if (!w.ok()) {
    return fail(path + ": cannot be written (" + std::string(w.step) +
                "): " + std::strerror(w.error));
  }
  return true;
}

bool Sync::write_state(const SyncState& state) {
  const std::string text = format_state(state);
  if (text == base_text_) return true;  // nothing new: the file stays as it is
  if (!write_file(r_.state_file, text)) return false;
  r_.state_written = true;
  return true;
}

// Both sides are as the last sync left them: the diary's very block, every
// item in its file with the stamp it had, nothing else to tell. Nothing of
// the rules can apply, and nothing is to be made or written.
bool Sync::in_step() const {
  if (r_.first || pending_exists_ || diary_hash_ != base_.diary_hash || !r_.reports.empty() ||
      items_.size() != base_.items.size()) {
    return false;
  }
  return std::all_of(items_.begin(), items_.end(), [this](const Item& item) {
    const StateItem& s = base_.items[static_cast<std::size_t>(item.base)];
    return item.status == Item::Status::unchanged && item.file == s.file && item.stamp == s.stamp;
  });
}

void Sync::run() {
  if (const std::string why = year_shift_refusal(o_.shift_years); !why.empty()) {
    refuse(why);
    return;
  }
  if (!open_vdir() || !load_state() || !scan_items()) return;
  if (in_step()) {
    r_.outcome = SyncResult::Outcome::synced;
    return;
  }
  if (!make_calendar_diary()) return;
  match_diary();
  if (!guard() || !make_items() || !hold_made_slots() || !plan_item_edits()) return;
  const std::vector<std::size_t> order = final_order();
  std::vector<Record> records;
  for (const std::size_t s : order) records.push_back(slots_[s].record);
  const BlockBytes final_block = block_of(records);
  SyncState state = new_state(order, final_block);
  r_.changes = std::move(item_changes_);
  r_.changes.insert(r_.changes.end(), diary_changes_.begin(), diary_changes_.end());
  if (o_.dry_run) {
    r_.outcome = SyncResult::Outcome::synced;
    return;
  }
  if (!r_.changes.empty() && !write_file(pending_file(), format_state(state))) return;
  if (!apply_vdir()) return;
  state = new_state(order, final_block);  // with the stamps of the items written
  if (final_block != block_of(diary_)) {
    std::string error;
    if (!keeper_.write(final_block, error)) {
      fail(error);
      return;
    }
    r_.diary_written = true;
  }
  if (!write_state(state)) return;
  if ((pending_exists_ || !r_.changes.empty()) && ::unlink(pending_file().c_str()) != 0 &&
      errno != ENOENT) {
    fail(pending_file() + ": cannot be removed: " + std::strerror(errno));
    return;
  }
  r_.outcome = SyncResult::Outcome::synced;
}

}  // namespace

SyncResult sync_with_vdir(const BlockBytes& diary, SyncDiary& keeper, const SyncOptions& options) {
  SyncResult result;
  Sync(diary, keeper, options, result).run();
  return result;
}

}  // namespace kesto::ical
