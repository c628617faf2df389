// Whole server sessions fed arbitrary packets: the handshake and the request
// loop of server_main, over a link that plays the input's packets and then
// answers "ready" a few times before it ends, on the real platform in a
// temporary PC drive (the current directory) that holds a text diary, a
// Sidekick file and KESTO.TXT, now and then with one platform call failing
// (the Nth create, write, close, hard link or rename, a short write, an
// allocation):
//  - no packet over 260 bytes is ever sent (the link checks every send);
//  - every file of the drive is afterwards byte for byte its old contents or
//    a new file that a replacement put in place complete: the bytes written
//    through one handle that the close then committed; a replacement that
//    failed or was given up never shows;
//  - a commit is the last step of a write that succeeded: the server always
//    sends something after it (the status screen, the merged block's size,
//    the empty packet of a save) rather than ending the request there;
//  - no temporary file of a replacement is left behind, and the server ends
//    with exit status 0 or 1.
//
// Input: the fault (kind, N), the country's date order, the number of
// "ready" packets after the script, then packets, each as its length byte
// (255: 255 + the next byte mod 6) and its bytes.
//
// The target works in the drive as its current directory: corpus and input
// paths given to it by hand must be absolute (fuzz/run's are).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_house.h"
#include "platform/posix_platform.h"
#include "server/server_main.h"
#include "tests/support/fault_platform.h"
#include "tests/support/forwarding_platform.h"

namespace {

using namespace kesto;
using kesto::fuzz::fail;
using kesto::fuzz::hex;

std::string g_drive;
std::map<std::string, std::string> g_old;  // the drive's files before each session

std::string read_file(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    std::fclose(f);
  }
  return s;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot write", path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<std::string> names_in_drive() {
  std::vector<std::string> names;
  DIR* d = opendir(g_drive.c_str());
  if (d == nullptr) fail("cannot list the drive", g_drive);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

void remove_drive() {
  if (g_drive.empty()) return;
  for (const std::string& name : names_in_drive()) {
    const std::string path = g_drive + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  rmdir(g_drive.c_str());
}

std::string example(const char* name) {
  const char* here = __FILE__;
  std::string root(here);
  root = root.substr(0, root.rfind('/'));
  root = root.substr(0, root.rfind('/'));
  const std::string bytes = read_file(root + "/examples/" + name);
  if (bytes.empty()) fail("the example file is missing", root + "/examples/" + name);
  return bytes;
}

void set_up() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/kesto-session-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
  char real[PATH_MAX];
  if (realpath(pattern.c_str(), real) == nullptr) fail("realpath", pattern);
  g_drive = real;
  std::atexit(remove_drive);
  if (chdir(g_drive.c_str()) != 0) fail("chdir", g_drive);
  // No backups, no other drives, the language of the handshake.
  setenv("KSBACKUPS", "0", 1);
  unsetenv("KSLANG");
  for (char d = 'A'; d <= 'Z'; ++d) unsetenv((std::string("KSDRIVE_") + d).c_str());
  g_old["DIARY.TXT"] = example("DIARY.TXT");
  g_old["DIARY.DAT"] = example("DIARY.DAT");
  g_old["KESTO.TXT"] = "POCKET\r\nDIARY.TXT\r\n";
}

std::string capitals(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Between the server and the platform: the country of the input, and what
// each replacement wrote and whether its close put it in place.
class Observer final : public ForwardingPlatform {
 public:
  Observer(Platform& base, CountrySettings country, const fuzz::ScriptedLink& link)
      : ForwardingPlatform(base), country_(country), link_(link) {}
  std::set<std::string> committed;  // the bytes of every replacement put in place
  std::set<std::string> created;    // last components of the names created, in capitals
  std::size_t packets_at_last_commit = 0;
  bool any_commit = false;

  CountrySettings read_country() override { return country_; }
  void write_stdout(std::string_view) override {}
  void write_stderr(std::string_view) override {}
  void write_host_line(std::string_view) override {}
  OpenResult create_file(const char* dos_name, CreateKind kind) override {
    std::string last = dos_name;
    const std::size_t cut = last.find_last_of("\\/:");
    if (cut != std::string::npos) last = last.substr(cut + 1);
    created.insert(capitals(last));
    const OpenResult created_file = ForwardingPlatform::create_file(dos_name, kind);
    if (created_file.ok() && kind == CreateKind::replace) writing_[created_file.handle].clear();
    return created_file;
  }
  IoResult write_file(int handle, const void* data, std::size_t count) override {
    const IoResult written = ForwardingPlatform::write_file(handle, data, count);
    const auto found = writing_.find(handle);
    if (found != writing_.end() && written.count > 0) {
      found->second.append(static_cast<const char*>(data), written.count);
    }
    return written;
  }
  DosResult close_file(int handle) override {
    const DosResult closed = ForwardingPlatform::close_file(handle);
    const auto found = writing_.find(handle);
    if (found != writing_.end()) {
      if (closed.ok()) {
        committed.insert(found->second);
        packets_at_last_commit = link_.sent.size();
        any_commit = true;
      }
      writing_.erase(found);
    }
    return closed;
  }
  void discard_file(int handle) override {
    ForwardingPlatform::discard_file(handle);
    writing_.erase(handle);
  }

 private:
  CountrySettings country_;
  const fuzz::ScriptedLink& link_;
  std::map<int, std::string> writing_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_drive.empty()) set_up();
  // A fresh drive: the three files, nothing else.
  for (const std::string& name : names_in_drive()) {
    if (g_old.count(name) == 0) {
      const std::string path = g_drive + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        rmdir(path.c_str());
      } else {
        unlink(path.c_str());
      }
    }
  }
  for (const auto& [name, bytes] : g_old) write_file(g_drive + "/" + name, bytes);

  fuzz::Input in(data, size);
  const std::uint8_t fault = in.byte();
  const int nth = 1 + in.byte() % 32;
  CountrySettings country;
  country.date_order = static_cast<std::uint8_t>(in.byte() % 3);
  country.date_separator = "-/."[country.date_order];
  fuzz::ScriptedLink link;
  link.patience = in.byte() % 64;
  while (!in.empty()) {
    std::size_t length = in.byte();
    if (length == 255) length += in.byte() % 6;
    link.script.push_back(in.bytes(length));
  }

  PosixPlatform posix;
  FaultPlatform faulty(posix);
  const Persistence persistence = fault & 0x80 ? Persistence::from_then_on : Persistence::once;
  switch (fault & 0x0F) {
    case 1:
      faulty.fail_file_call(FileCall::create, nth, 28, persistence);  // ENOSPC
      break;
    case 2:
      faulty.fail_file_call(FileCall::write, nth, 5, persistence);  // EIO
      break;
    case 3:
      faulty.fail_file_call(FileCall::close, nth, 5, persistence);
      break;
    case 4:
      faulty.fail_file_call(FileCall::rename, nth, 5, persistence);
      break;
    case 5:
      faulty.short_write(nth, persistence);
      break;
    case 6:
      faulty.fail_allocation(nth, persistence);
      break;
    case 7:
      faulty.fail_file_call(FileCall::read, nth, 5, persistence);
      break;
    default:
      break;  // no fault
  }
  Observer observer(faulty, country, link);
  const int status = server_main(observer, link);

  if (status != EXIT_LINK_ENDED && status != EXIT_FATAL) {
    fail("the server ended with another exit status", std::to_string(status));
  }
  if (observer.any_commit && link.sent.size() <= observer.packets_at_last_commit) {
    fail("a replacement was put in place as the last step of the server",
         std::to_string(link.sent.size()) + " packets");
  }
  // A temporary file is one of the replacements' .kesto-XXXXXX names that
  // the handheld did not give as a file name of its own.
  for (const std::string& name : names_in_drive()) {
    if (name.rfind(".kesto-", 0) == 0 && observer.created.count(capitals(name)) == 0) {
      fail("a temporary file was left behind", name);
    }
  }
  for (const auto& [name, old] : g_old) {
    const std::string now = read_file(g_drive + "/" + name);
    if (now != old && observer.committed.count(now) == 0) {
      fail("a file of the drive is neither its old contents nor a complete new file",
           name + ": " + hex(now.substr(0, 200)));
    }
  }
  return 0;
}
