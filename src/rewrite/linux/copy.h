// The copies of the original text on the disk on Linux: the recovery copy
// of a file written in place, the backup, and the copies a stopped run left.
#ifndef TANVEX_REWRITE_LINUX_COPY_H
#define TANVEX_REWRITE_LINUX_COPY_H

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "rewrite/linux/edge.h"
#include "rewrite/rewrite.h"

namespace tanvex::rewrite::edge {

// The two folders where a run puts its recovery copies: beside the file,
// and the runner's own (own_directory()).
enum class copy_folder : std::uint8_t { beside, own };

// The steps below are in copy.cpp.

// A copy of the original text on the disk, synced with its directory. It is
// made unnamed where the system allows, and given its name only once it is
// whole, by a link that fails rather than replace anything; elsewhere it is
// made under a name that no user would choose, and a backup is linked from
// there. Made beside the file, it takes the file's owner and group where
// the system allows, and the file's own access control list and mode, never
// its directory's default; a copy that cannot take the file's group has no
// group bits, and one that cannot take the list is the owner's alone. Made
// in the temporary directory, it is the runner's alone (mode 0600, no list),
// as the file's directory may have kept others out. A backup keeps the rest
// of what the file carries too: its extended attributes, its setuid and
// setgid bits where the file's owner is kept, and its times. Removed when it
// goes, unless it is kept.
class original_copy {
 public:
  original_copy() = default;
  ~original_copy();
  original_copy(const original_copy&) = delete;
  original_copy& operator=(const original_copy&) = delete;

  // Makes a recovery copy of `original`, the text of `file` at `at`, in
  // `dir`, which `shown` names (empty for the working directory, otherwise
  // ending in a slash), under copy_name(), recording the file's whole path
  // with it where the file system keeps such a record; `in` says whether
  // `dir` is the file's own or the runner's, away from the file. False,
  // with `why` saying EEXIST, where that name is taken.
  bool make_recovery(int dir, const std::string& shown, copy_folder in,
                     const opened_file& file, const entry& at,
                     std::string_view original, failure& why);

  // Makes the backup of `file`, at `at`, under the first free name of the
  // backup series: `original` where it is given, else the file's bytes as
  // the disk holds them (shared where the file system can share them).
  bool make_backup(const entry& at, const opened_file& file,
                   const std::string_view* original, failure& why);

  // Where the copy is, as a path.
  const std::string& path() const {
    return path_;
  }

  // Keeps the copy on the disk when this goes.
  void keep() {
    name_.clear();
  }

  // Removes the copy now, unless it is kept, where its name still names it.
  // False when it cannot be: it is then left, at path().
  bool remove();

  // A second name of the backup that it was made under, or a recovery copy
  // that was not made whole, that could not be taken away again; empty
  // where there is none.
  const std::string& left_behind() const {
    return left_behind_;
  }

 private:
  enum class kind : std::uint8_t { recovery, temporary, backup };

  // The copy, written, given what it takes, and synced, but not named yet
  // where the system allows: `fd` is open on it, and `name_` is its name
  // where it has one already. A recovery copy records `of`, where it is
  // given, as the path of the file it holds.
  bool write_copy(int dir, kind what, const opened_file& file,
                  const std::string_view* original, descriptor& fd,
                  failure& why, const entry* of = nullptr);

  // A recovery copy that could not be made whole under its name is no net:
  // it goes, and where it cannot, left_behind() names it. False.
  bool not_made(const std::string& shown);

  descriptor dir_;
  std::string name_;
  std::string path_;
  std::string left_behind_;
  struct stat made_ {};
};

// Makes the backup of `file`, at `at`, into `copy`: from `original` where it
// is given, else from the file's bytes on the disk. On failure `why` names
// the directory where it was tried.
bool make_backup(const opened_file& file, const entry& at,
                 const std::string_view* original, original_copy& copy,
                 failure& why);

// Keeps the backup in `copy` for good, once the new text is in place, and
// has `told` say where it is when that is not the series' first name.
void keep_backup(original_copy& copy, const entry& at, remarks& told);

// The steps below are in leftovers.cpp: the runner's own folder, and the
// copies that a stopped run left.

// The runner's own folder for the recovery copies that cannot go beside
// the file: ${XDG_STATE_HOME:-$HOME/.local/state}/tanvex, made 0700, or,
// where neither is set, /var/tmp/tanvex-UID; a folder that keeps a copy
// across a logout and a reboot, as the copy may be the only whole original
// left, and that no one else may write into. Used only where it is a
// directory (not a link) of the runner's with no access for others. Its
// path is `shown`, even where it cannot be had; false, with `why` saying
// why, where it cannot.
bool own_directory(descriptor& dir, std::string& shown, failure& why);

// The name of a recovery copy of `file`: the program's short prefix with
// the file's device and inode, so that a later run finds, by its name
// alone, a copy that a run stopped before it could remove it. One such
// name in each folder where a copy may go: where a copy that a stopped run
// left holds it, the next copy goes to the next folder.
std::string copy_name(const opened_file& file);

// The whole path of the file at `at`, as the system names its directory
// now; empty where it cannot tell (no /proc).
std::string whole_path(const entry& at);

// The extended attribute in which a recovery copy records the whole path of
// the file it holds: inode numbers are reused, so a copy found by its name
// is the file's only where that path is the file's too.
inline constexpr const char* copy_of_attribute = "user.tanvex.copy_of";

// Tells, in `told`, of every recovery copy of `file` that a stopped run left
// beside it at `at` or in the runner's own folder, and what it holds, and of
// what a stopped run left under the fresh name beside it. No folder that
// others may write into is listed. Returns whether the fresh name was free.
bool find_stopped_copies(const opened_file& file, const entry& at,
                         remarks& told);

}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_LINUX_COPY_H
