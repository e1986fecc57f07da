// The safe rewrite of one file: opened once for reading, read, and replaced
// with a new text so that its name holds, at every moment, either the whole
// old text or the whole new one. It knows nothing of what the text means.
//
// The calling sequence:
//   1. opened_file::open: the file, held open for reading to the end. On
//      failure nothing is open and `why` says why.
//   2. opened_file::read_at (or read_all), as often as the caller needs.
//   3. One of replace_file (the new text in place of the file, the file's
//      owner, mode, ACL and attributes kept) or write_new_file (the new text
//      under another name, the file only read). Each takes the new text as a
//      `content`: a function that hands it over piece after piece, and may
//      read the file again as it does. On failure the file is as it was, or,
//      where it was written part way and could not be put back, a named copy
//      holds the original.
//   4. let_held_signals_through, once the caller has told the outcome: a
//      terminating signal that came during step 3 ends the program then.
#ifndef TANVEX_REWRITE_REWRITE_H
#define TANVEX_REWRITE_REWRITE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Each system's state of an open file.
#ifdef _WIN32
#include "rewrite/windows/file_state.h"
#else
#include "rewrite/linux/file_state.h"
#endif

namespace tanvex::rewrite {

// File names are passed on as the system gives them: bytes on POSIX systems,
// UTF-16 on Windows, so that any name the user can type reaches the file.
#ifdef _WIN32
using path_char = wchar_t;
#else
using path_char = char;
#endif

// Why a step at the file's edge failed: a system call that failed, with the
// system's error code (errno on POSIX systems, GetLastError on Windows), or
// one of the program's own reasons.
struct failure {
  enum class kind : std::uint8_t {
    system,       // the call whose `code` this is failed
    not_regular,  // the name names a directory, a FIFO or a device
    changed,      // the file changed while it was being rewritten
    moved,        // its name no longer names the file that was read
    // Another run of the program holds the file, to rewrite it.
    busy,
    // Another program holds a lock on the file that a writer must heed.
    locked,
    // The file must be written into, and that is done only under the lock
    // that keeps two runs apart, which the system could not give; `code`
    // says why.
    no_lock,
    // The same, as another program holds a reader's lock over the whole
    // file, which keeps no run out of any other way.
    read_locked,
    // The new file's name is a symbolic link to a file that does not exist,
    // which is not written through.
    dangling_link,
    // No recovery copy of the original could be made, so the file itself was
    // not written: neither beside it nor in the directory `path`
    // (no_copy), or, where the file's directory must not be given new
    // names, not in `path` (no_copy_in). `code` is the failure of the last
    // try.
    no_copy,
    no_copy_in,
    // No backup could be made beside the file, in the directory `path`;
    // `code` says why.
    no_backup,
    // The backup, `path`, cannot be made in a directory that keeps every
    // name given in it.
    backup_append_only,
    // The new file's name names the file that was read.
    same_file,
    // The name the fresh file takes for a moment beside the file, `path`,
    // is taken: a stopped run left it, or another program made it.
    in_the_way,
    // On Windows: the name names a folder, or the file has the read-only
    // attribute, or another program has it open for writing (and would go
    // on writing into the old file).
    folder,
    read_only,
    held_for_writing,
    // On Windows: another program has the file open, which keeps it from
    // being replaced where the system has no POSIX renames.
    held_open,
    // On Windows: no fresh file can be made beside the file, as the disk is
    // write-protected, or the folder does not let new files be made.
    write_protected,
    no_new_files,
    // On Windows: the backup's name, `path`, would be longer than a name
    // may be.
    backup_name_too_long,
  };
  kind what = kind::system;
  unsigned long code = 0;
  // What became of the original where the file itself had been written part
  // way: written back; kept in the recovery copy at `kept_in`, as it could
  // not be written back; or kept there, as another program wrote the file
  // meanwhile, whose text is left as it is.
  enum class original : std::uint8_t {
    untouched,
    written_back,
    kept,
    kept_as_written_over,
  };
  original left = original::untouched;
  // Each path as the user would write it, empty where it has no part: what
  // the failure is about beyond the file the caller named (the backup, a
  // directory tried, the file that could not be read), and where a copy of
  // the original is kept.
  std::string path;
  std::string kept_in;

  static failure of_call(unsigned long error) {
    failure call;
    call.code = error;
    return call;
  }
  static failure because(kind own) {
    failure reason;
    reason.what = own;
    return reason;
  }
};

// Where the file written was to keep the date of the file read: the
// system's code for a date it would not set; that the file system holds the
// date only to a coarser step (FAT's two seconds), so that it is the nearest
// it can hold; or that it gave the file a date of its own all the same (as
// FAT through FUSE does, as the file is written or renamed).
struct date_remarks {
  enum class shown : std::uint8_t {
    as_given,  // the date it was given, or none was to be kept
    refused,   // the system would not set it: `refused_code` says why
    rounded,   // the nearest the file system holds
    lost,      // one the file system chose itself
  };
  shown date = shown::as_given;
  unsigned long refused_code = 0;

  void refused(unsigned long code) {
    date = shown::refused;
    refused_code = code;
  }
  // The file shows another date than it was given, `apart` from it in a
  // unit of which `fat_step` make FAT's two seconds: within that step, the
  // nearest the file system holds; further off, one it chose itself.
  void shows_apart(std::uint64_t apart, std::uint64_t fat_step) {
    date = apart <= fat_step ? shown::rounded : shown::lost;
  }
};

// What a rewrite that succeeded could not keep, or had to leave behind.
struct remarks {
  // The setuid and setgid bits of the file's mode that the system cleared as
  // the file was written and would not let the program set again.
  unsigned lost_mode_bits = 0;
  // A copy of the original that could not be removed.
  std::string copy_left;
  // The backup that holds the original, where it is not the first name of
  // the series (`first_backup`), which was taken.
  std::string backup_in_series;
  std::string first_backup;
  // The new text was the file's text already, byte for byte: the file was
  // not rewritten, and no backup was made.
  bool unchanged = false;
  // Recovery copies of the file that an earlier run, stopped before it could
  // remove them, left behind: where each is, whether it holds the text the
  // file has now, and its size; the first ten of `stopped_found` in all. A
  // copy is one only where it can be the program's own: a regular file of
  // one link, the runner's (or beside the file, the file's owner's), and in
  // the temporary directory the runner's alone, with no access for others.
  // A copy is a whole copy of the original of the file it records: this
  // file (its path, device and inode all match), another (`of` names it), or
  // one of this file's device and inode that it does not name. Under the
  // fresh name, a run stopped as the new text was about to take the file's
  // place leaves that new text, or the old file once the two have traded
  // places.
  enum class left_as : std::uint8_t {
    copy,
    copy_of_another,
    copy_unnamed,
    fresh_file
  };
  struct stopped_copy {
    std::string path;
    bool same_as_file = false;
    std::uint64_t size = 0;
    left_as left = left_as::copy;
    std::string of;
  };
  static constexpr std::size_t stopped_copies_kept = 10;
  std::vector<stopped_copy> stopped_copies;
  std::size_t stopped_found = 0;
  // What became of the date of the file read, where the file written was
  // to keep it.
  date_remarks dated;
};

// Whether the original is kept as a backup: a whole copy of the file as it
// was read, made beside it before the file is touched, under the first name
// of the series NAME.bak, NAME.bak.1, NAME.bak.2, ... that holds nothing.
// NAME.bak is taken where it is free; otherwise the number is one above the
// highest there, so that the highest is the newest. A backup never replaces
// anything.
enum class backup : std::uint8_t { none, keep };

// What modification time the file written carries: that of the writing, or
// the one the file that was read had when it was opened, kept.
enum class date : std::uint8_t { of_writing, kept };

// The file, open for reading from the moment it is opened until the
// program ends, and what was seen of it then. Every later step works on this
// very file: the one that was read, not whatever the name may later come to
// name.
class opened_file {
 public:
  opened_file() = default;
  ~opened_file();
  opened_file(const opened_file&) = delete;
  opened_file& operator=(const opened_file&) = delete;

  // Opens the file named `path` for reading. False, with nothing open and
  // `why` saying why, when the name cannot be opened or does not name a
  // regular file (a directory, a FIFO or a device is never read).
  bool open(const path_char* path, failure& why);

  // What a name held, as open_named() found it.
  enum class named : std::uint8_t { file, nothing, directory, other };

  // Opens the file named `path` as open() does, and says what the name held:
  // a regular file, now open; nothing; a directory; or something else that
  // could not be read, `why` saying why in each case but the first.
  named open_named(const path_char* path, failure& why);

  // Reads up to `count` bytes from `offset` on into `buffer`: how many it
  // read, 0 at the end of the file, or -1 when reading fails, with `why`
  // saying why.
  std::ptrdiff_t read_at(std::uint64_t offset, char* buffer, std::size_t count,
                         failure& why) const;

  // Reads the whole file from its start into `bytes`. False, with `why`
  // saying why, when reading fails.
  bool read_all(std::string& bytes, failure& why) const;

  // The file's size when it was opened.
  std::uint64_t opened_size() const;

  // Whether the file is open.
  bool is_open() const;

  // Closes the file now. A replace does so once the file has been checked
  // for the last time, so that the old file goes with the rename.
  void close();

  // What the system's own code keeps of the open file, and saw of it when it
  // was opened (rewrite/linux/file_state.h, rewrite/windows/file_state.h):
  // read by the rewrite alone, set by the file's own code.
  const file_state& state() const {
    return state_;
  }

 private:
  file_state state_;
};

// The system's own text for the error code of a failed call.
std::string system_text(unsigned long code);

// A file name as the console shows it: as given on POSIX systems, in UTF-8
// on Windows.
std::string shown_name(const path_char* path);

// Takes the next piece of a new text; false when it refuses it, with `why`
// saying why.
using piece_sink = std::function<bool(std::string_view piece, failure& why)>;

// Writes the new text of a file: hands it, piece after piece, to `put`, with
// `why`, and returns false as soon as that refuses a piece, `why` as `put`
// filled it; or when the text cannot be made, with `why` saying why (the
// file could not be read, or it changed).
using content = std::function<bool(const piece_sink& put, failure& why)>;

// Puts the text that `write` produces in place of `file`, which `path` named
// when it was opened. On failure false is returned, with `why` saying why;
// the file is left exactly as it was, except where writing into it stopped
// part way and the original could not be written back: then `why` names the
// copy that holds it. The file is not replaced either when its name no
// longer names the file that was read, or when the file has changed since it
// was opened (its size, its modification time or its status change time,
// and its bytes where the file system's times are too coarse to tell), or
// when another run of the program, or another program, holds a lock on it
// that a writer must heed: each run takes its own lock before it writes
// anything and keeps it to the end, and waits a little for a run that has
// it. Where the new text is the file's text already, nothing is written and
// `told.unchanged` says so. `told` hears what a rewrite could not keep or had
// to leave behind.
//
// A symbolic link is followed to the file it names, and the link stays as it
// is. Only a user who may write the file may rewrite it.
//
// What the rewrite keeps beside the new text is what `keep` asks for. With
// `keep.kept` set to backup::keep, a whole copy of the original, with what
// the file carries, is synced under the first free name of the backup series
// before the file is touched; a run that fails removes it again, and one
// that is killed leaves it whole. Nothing is done where the directory keeps
// every name given in it.
//
// With `keep.dated` set to date::kept, the file keeps its modification
// time: the new text carries the one the file had when it was opened. A date
// that cannot be set, or only to a coarser step, is told in `told`; the rewrite
// counts all the same.
//
// How each system does this is told at the head of its own files.
struct keeping {
  backup kept = backup::none;
  date dated = date::of_writing;
};
bool replace_file(const path_char* path, opened_file& file,
                  const content& write, keeping keep, remarks& told,
                  failure& why);

// Whether the program's standard output is `file` itself (the same file,
// not a copy of its name): a map written there would be read back as it is
// written, and the file would grow without end.
bool output_is_file(const opened_file& file);

// The checks replace_file makes before it writes anything, made without
// writing: that the name still names the file that was read, unchanged, and
// that the file may be written (on Linux, that it may be opened for writing
// and no lock of another run or another program keeps it, the lock tried
// once and let go; on Windows, that it has no read-only attribute and no
// other program has it open for writing). What only the
// write itself can meet (a full disk, a copy that cannot be made, another
// program's change made after these checks) is not known here. Where the
// new text is `changed`, it would take the file's place, and on Linux the
// name it takes for a moment beside the file must be free too.
enum class new_text : std::uint8_t { same, changed };
bool check_replace(const path_char* path, const opened_file& file,
                   new_text text, failure& why);

// The dry run's last look, once it has read the file for the last time and
// made check_replace's checks: whether what holds the file open keeps it
// from being replaced now, which on Windows the rename alone can tell (where
// the system has no POSIX renames, any handle on the file does, even one for
// its attributes alone). The file is closed, as the real run closes it
// before its rename. On Linux nothing that holds a file keeps it from being
// replaced.
bool check_replaceable(const path_char* path, opened_file& file, failure& why);

// Writes the text that `write` produces to the file named `path`, `in`
// itself being only read. The name is followed as the system follows it,
// under its rules for links in shared directories; a link to a file that
// does not exist is not written through. A file that is there is replaced
// as replace_file replaces one, keeping its own owner, group, mode and
// access control list; a new one is made as a fresh file renamed into place,
// with `in`'s permission bits less the umask on POSIX systems. On failure
// false is returned, with `why` saying why, and nothing is left at `path` but
// what was there. With `dated` set to date::kept, the file written carries
// `in`'s modification time, as replace_file says.
bool write_new_file(const path_char* path, const opened_file& in,
                    const content& write, date dated, remarks& told,
                    failure& why);

// Lets through a terminating signal that came while the rewrite held the
// signals back, once the outcome has been told: the signal then ends the
// program. On Windows, where a console's interrupt takes the fresh file
// away as it comes, nothing is held back, and this does nothing.
void let_held_signals_through();

}  // namespace tanvex::rewrite

#endif  // TANVEX_REWRITE_REWRITE_H
