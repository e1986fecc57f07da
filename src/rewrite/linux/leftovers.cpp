// What a stopped run left: the recovery copies of a file that a run written
// in place did not live to remove, found by their names beside the file and
// in the runner's own folder, and the fresh file or the old one that a
// replace left under the fresh name; each told of with what it holds.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <climits>

#include "rewrite/linux/copy.h"
#include "rewrite/linux/edge.h"

namespace tanvex::rewrite::edge {

namespace {

// Whether the open copy `copy`, of `size` bytes, holds the text the file
// `file` has now: compared a piece at a time, so that a file of any size
// needs little memory.
bool holds_the_file(int copy, std::uint64_t size, const opened_file& file) {
  struct stat now {};
  if (fstat(file.state().fd, &now) != 0 ||
      static_cast<std::uint64_t>(now.st_size) != size) {
    return false;
  }
  constexpr std::size_t piece = std::size_t{1} << 16;
  std::string ours(piece, '\0');
  std::string theirs(piece, '\0');
  failure unread;
  for (std::uint64_t at = 0; at < size;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - at));
    const ssize_t got =
        pread(copy, theirs.data(), wanted, static_cast<off_t>(at));
    if (got <= 0 ||
        file.read_at(at, ours.data(), static_cast<std::size_t>(got), unread) !=
            got ||
        ours.compare(0, static_cast<std::size_t>(got), theirs, 0,
                     static_cast<std::size_t>(got)) != 0) {
      return false;
    }
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The whole path of the file that the open copy `copy` records it holds;
// empty where it records none.
std::string recorded_path(int copy) {
  std::string path(PATH_MAX, '\0');
  const ssize_t size =
      fgetxattr(copy, copy_of_attribute, path.data(), path.size());
  path.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return path;
}

// Whether `copy`, found where a run puts its copies, can be one: a regular
// file of one link, the runner's, or beside the file, the file's owner's,
// as a copy there is given; in the runner's own folder, the
// runner's alone and no wider than 0600, as a run makes it there. Anything
// else is another's, planted there or not, and not told.
bool can_be_a_copy(const struct stat& copy, const opened_file& file,
                   copy_folder in) {
  if (!S_ISREG(copy.st_mode) || copy.st_nlink != 1) return false;
  if (in == copy_folder::own) {
    return copy.st_uid == geteuid() && (copy.st_mode & 077) == 0;
  }
  return copy.st_uid == geteuid() || copy.st_uid == file.state().seen.st_uid;
}

// Tells of the file `name` that a stopped run left in the directory `dir`,
// which `shown` names (ending in a slash, or empty), where there is one:
// looked up by its name, with no listing; `in` says which of the two
// folders `dir` is, and `left` what a run leaves under that name.
// Returns whether anything at all holds the name.
bool find_in(int dir, const std::string& name, copy_folder in,
             const std::string& shown, remarks::left_as left,
             const opened_file& file, const entry& at, remarks& told) {
  const descriptor copy(
      openat(dir, name.c_str(),
             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (copy.get() < 0) return errno != ENOENT;
  struct stat status {};
  if (fstat(copy.get(), &status) != 0 || !can_be_a_copy(status, file, in) ||
      ++told.stopped_found > remarks::stopped_copies_kept) {
    return true;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  remarks::stopped_copy found{
      shown + name, holds_the_file(copy.get(), size, file), size, left, {}};
  if (left == remarks::left_as::copy) {
    found.of = recorded_path(copy.get());
    if (found.of.empty()) {
      found.left = remarks::left_as::copy_unnamed;
    } else if (found.of != whole_path(at)) {
      found.left = remarks::left_as::copy_of_another;
    }
  }
  told.stopped_copies.push_back(std::move(found));
  return true;
}

// Whether `path` names a directory of the runner's, not a link, that others
// may not enter: opened into `dir` where it does.
bool own_as_it_is(const std::string& path, descriptor& dir) {
  descriptor opened(
      open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (opened.get() < 0 || fstat(opened.get(), &status) != 0 ||
      !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & 077) != 0) {
    return false;
  }
  dir = std::move(opened);
  return true;
}

// Where the runner's own folder is, as the user's settings say.
std::string own_directory_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/tanvex";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/tanvex";
  }
  return "/var/tmp/tanvex-" + std::to_string(geteuid());
}

// Makes each folder of the absolute `path` that is not there yet, as the
// user's alone.
void make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);;
       slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    (void)mkdir(part.c_str(), 0700);
    if (slash == std::string::npos) return;
  }
}

}  // namespace

std::string whole_path(const entry& at) {
  std::array<char, 32> self{};
  (void)std::snprintf(self.data(), self.size(), "/proc/self/fd/%d",
                      at.dir.get());
  std::string path(PATH_MAX, '\0');
  const ssize_t size = readlink(self.data(), path.data(), path.size());
  if (size <= 0 || static_cast<std::size_t>(size) == path.size() ||
      path[0] != '/') {
    return {};
  }
  path.resize(static_cast<std::size_t>(size));
  if (path != "/") path += '/';
  return path + at.name;
}

bool own_directory(descriptor& dir, std::string& shown, failure& why) {
  shown = own_directory_path();
  make_folders(shown);
  if (own_as_it_is(shown, dir)) return true;
  // A folder there that is not the runner's own, or not private, is never
  // used: another user may have made it.
  struct stat there {};
  why = failure::of_call(lstat(shown.c_str(), &there) == 0
                             ? EACCES
                             : static_cast<unsigned long>(errno));
  return false;
}

std::string copy_name(const opened_file& file) {
  return copy_name(static_cast<std::uint64_t>(file.state().seen.st_dev),
                   static_cast<std::uint64_t>(file.state().seen.st_ino));
}

bool find_stopped_copies(const opened_file& file, const entry& at,
                         remarks& told) {
  const std::string beside_shown(directory_part(at.shown));
  const std::string copy = copy_name(file);
  (void)find_in(at.dir.get(), copy, copy_folder::beside, beside_shown,
                remarks::left_as::copy, file, at, told);
  const bool fresh_taken =
      find_in(at.dir.get(), fresh_name(at.name), copy_folder::beside,
              beside_shown, remarks::left_as::fresh_file, file, at, told);
  // Only where it is there already: a run that left nothing makes none.
  const std::string own = own_directory_path();
  descriptor dir;
  if (!own_as_it_is(own, dir)) return !fresh_taken;
  struct stat beside {};
  struct stat there {};
  // The folder may be the file's own.
  if (fstat(dir.get(), &there) == 0 &&
      (fstat(at.dir.get(), &beside) != 0 || !same_file(beside, there))) {
    (void)find_in(dir.get(), copy, copy_folder::own, own + "/",
                  remarks::left_as::copy, file, at, told);
  }
  return !fresh_taken;
}

}  // namespace tanvex::rewrite::edge
