// Writing the new text into the file itself on Linux, for a file that a
// replace cannot keep as it is: never without a synced recovery copy of the
// original, watching the file for other writers to the end, and putting the
// original back when the overwrite stops part way.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "rewrite/linux/copy.h"
#include "rewrite/linux/edge.h"
#include "rewrite/linux/signals.h"
#include "rewrite/same_text.h"

namespace tanvex::rewrite::edge {

namespace {

// Makes the recovery copy of `original`, the text of `file`: the backup
// where `place` asks for one, else beside the file where `place` allows and
// the directory takes it, otherwise in the runner's own folder.
bool make_recovery_copy(original_copy& copy, const opened_file& file,
                        const entry& at, std::string_view original,
                        copy_place place, failure& why) {
  if (place == copy_place::backup) {
    return make_backup(file, at, &original, copy, why);
  }
  if (place == copy_place::beside_or_temporary &&
      copy.make_recovery(at.dir.get(), std::string(directory_part(at.shown)),
                         copy_folder::beside, file, at, original, why)) {
    return true;
  }
  descriptor dir;
  std::string own;
  if (own_directory(dir, own, why) &&
      copy.make_recovery(dir.get(), own + "/", copy_folder::own, file, at,
                         original, why)) {
    return true;
  }
  why.what = place == copy_place::beside_or_temporary
                 ? failure::kind::no_copy
                 : failure::kind::no_copy_in;
  why.path = own;
  return false;
}

// Writes all of `bytes` to `fd` from `offset` on; `reached`, where given,
// follows the end of what has been written, whether or not all of it is.
bool write_at(int fd, std::uint64_t offset, std::string_view bytes,
              failure& why, std::size_t* reached = nullptr) {
  while (!bytes.empty()) {
    const ssize_t written =
        pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(why);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
    if (reached != nullptr) *reached = static_cast<std::size_t>(offset);
  }
  return true;
}

// Reserves the disk space for `size` bytes of the file `fd`, changing nothing
// that a reader could see where the system allows it. On a file system that
// copies on write (btrfs), the reservation holds nothing; there the recovery
// copy is what makes a failure part way recoverable. Where the system cannot
// reserve without growing the file, `file_size` becomes its new size; on
// failure the file keeps its size.
bool reserve(int fd, std::size_t size, off_t& file_size, failure& why) {
  if (size == 0) return true;
  const auto length = static_cast<off_t>(size);
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return true;
  if (errno != EOPNOTSUPP) return failed(why);
  const int reserved = posix_fallocate(fd, 0, length);
  if (reserved == 0) {
    file_size = std::max(file_size, length);
    return true;
  }
  why = failure::of_call(static_cast<unsigned long>(reserved));
  // A reservation that failed part way may have grown the file: it is cut
  // back, which fails only where nothing more could be done anyway.
  struct stat now {};
  const bool cut = fstat(fd, &now) != 0 || now.st_size == file_size ||
                   ftruncate(fd, file_size) == 0;
  static_cast<void>(cut);
  return false;
}

// The file as this program alone has left it. Another size, or another
// status change time, means that another program has written to it too.
struct watch {
  off_t size = 0;
  timespec changed{};
  // How much of the new text this run has written, from the start.
  std::size_t written = 0;
};

// Notes how the file stands, which must be `size` bytes.
bool note(int fd, off_t size, watch& seen, failure& why) {
  struct stat now {};
  if (fstat(fd, &now) != 0) return failed(why);
  // What another program added is found past what this one wrote.
  seen.size = size;
  if (now.st_size != size) return failed(why, failure::kind::changed);
  seen.changed = now.st_ctim;
  return true;
}

// Whether the file stands as it was last noted.
bool still(int fd, const watch& seen, failure& why) {
  struct stat now {};
  if (fstat(fd, &now) != 0) return failed(why);
  if (now.st_size != seen.size || !same_time(now.st_ctim, seen.changed)) {
    return failed(why, failure::kind::changed);
  }
  return true;
}

// Whether the file holds exactly `original` from its start.
bool holds(int fd, std::string_view original, failure& why) {
  std::string now(original.size(), '\0');
  std::size_t total = 0;
  while (total < now.size()) {
    const ssize_t got = pread(fd, now.data() + total, now.size() - total,
                              static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(why);
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  if (total != now.size() || now != original) {
    return failed(why, failure::kind::changed);
  }
  return true;
}

// Writes `text` over the whole of the file `fd` from its start, cuts it to
// its length and flushes it to the disk, looking before each step that no
// other program has written to it since the last. `wrote` tells whether the
// file has been changed at all.
bool overwrite(int fd, std::string_view text, watch& seen, bool& wrote,
               failure& why) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = std::min(piece, text.size() - at);
    if (!still(fd, seen, why)) return false;
    wrote = true;
    if (!write_at(fd, at, text.substr(at, size), why, &seen.written)) {
      return false;
    }
    at += size;
    if (!note(fd, std::max(seen.size, static_cast<off_t>(at)), seen, why)) {
      return false;
    }
  }
  if (!still(fd, seen, why)) return false;
  if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) return failed(why);
  if (!note(fd, static_cast<off_t>(text.size()), seen, why)) return false;
  if (fsync(fd) != 0) return failed(why);
  return still(fd, seen, why);
}

// Whether the file `in` still holds, from its start, the bytes of `text`
// that this run wrote: where another program has written over them, or cut
// the file short of them, the original is not put back over its text.
bool still_ours(int in, std::string_view text, const watch& seen) {
  std::string now(seen.written, '\0');
  std::size_t total = 0;
  while (total < now.size()) {
    const ssize_t got = pread(in, now.data() + total, now.size() - total,
                              static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    total += static_cast<std::size_t>(got);
  }
  return text.substr(0, now.size()) == now;
}

// Puts the original back into the file `fd`, read through `in`, after the
// overwrite stopped part way: the original from the start, and after it
// whatever another program added past what this one had written; cut to that
// length and synced.
bool restore(int fd, int in, std::string_view original, const watch& seen) {
  failure ignored;
  std::string added;
  struct stat now {};
  if (fstat(fd, &now) != 0) return false;
  if (now.st_size > seen.size) {
    added.resize(static_cast<std::size_t>(now.st_size - seen.size));
    const ssize_t got = pread(in, added.data(), added.size(), seen.size);
    if (got < 0) return false;
    added.resize(static_cast<std::size_t>(got));
  }
  return write_at(fd, 0, original, ignored) &&
         write_at(fd, original.size(), added, ignored) &&
         ftruncate(fd, static_cast<off_t>(original.size() + added.size())) ==
             0 &&
         fsync(fd) == 0;
}

// The setuid and setgid bits of `wanted` that the file `fd` has lost: the
// system clears them when a user who could not set them writes the file.
// They are set again where the system allows.
unsigned lost_mode_bits(int fd, mode_t wanted) {
  constexpr mode_t special = S_ISUID | S_ISGID;
  struct stat now {};
  if (fstat(fd, &now) != 0) return 0;
  if ((now.st_mode & special) == (wanted & special)) return 0;
  // Where the second look fails, `now` is the mode from before, which
  // tells of the bits that were lost all the same.
  if (fchmod(fd, wanted & 07777) == 0) (void)fstat(fd, &now);
  return wanted & special & ~now.st_mode;
}

}  // namespace

bool write_in_place(const opened_file& file, const entry& at,
                    const content& write, const replace_request& asked,
                    copy_place place, remarks& told, failure& why) {
  const same_text same = asked.same;
  const opened_file* const date_of = asked.date_of;
  const descriptor out(
      openat(at.dir.get(), at.name.c_str(),
             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (out.get() < 0 || fstat(out.get(), &opened) != 0) return failed(why);
  if (!same_file(file.state().seen, opened)) {
    return failed(why, failure::kind::moved);
  }
  std::string original;
  if (!file.read_all(original, why)) return false;
  if (original.size() != static_cast<std::size_t>(file.state().seen.st_size)) {
    return failed(why, failure::kind::changed);
  }
  std::string text;
  const auto keep = [&text](std::string_view piece, failure&) {
    text.append(piece);
    return true;
  };
  if (!write(keep, why) || !still_the_file(file, at, why)) {
    return false;
  }
  if (same == same_text::left && text == original) {
    told.unchanged = true;
    return true;
  }

  // From the moment the copy is made until it is gone, no signal may leave
  // it behind or stop the overwrite part way; and once the file is written,
  // the outcome is told before a signal ends the program.
  signal_block block;
  block.hold_until_told();
  original_copy copy;
  const bool copied = make_recovery_copy(copy, file, at, original, place, why);
  // A copy that was tried first and could not be taken away again holds
  // the original too.
  if (!copy.left_behind().empty()) told.copy_left = copy.left_behind();
  if (!copied) return false;
  watch seen;
  bool wrote = false;
  off_t size = opened.st_size;
  const bool written = reserve(out.get(), text.size(), size, why) &&
                       note(out.get(), size, seen, why) &&
                       holds(file.state().fd, original, why) &&
                       overwrite(out.get(), text, seen, wrote, why);
  if (written) {
    told.lost_mode_bits = lost_mode_bits(out.get(), file.state().seen.st_mode);
    keep_date(out.get(), date_of, told.dated);
    if (place == copy_place::backup) {
      keep_backup(copy, at, told);
      return true;
    }
  } else if (wrote) {
    // The original goes back only over this run's own bytes: what another
    // program wrote over them stays, and the copy keeps the original.
    why.left = failure::original::kept_as_written_over;
    if (still_ours(file.state().fd, text, seen)) {
      why.left = restore(out.get(), file.state().fd, original, seen)
                     ? failure::original::written_back
                     : failure::original::kept;
    }
    if (why.left != failure::original::written_back) {
      why.kept_in = copy.path();
      copy.keep();
      return false;
    }
  }
  if (!copy.remove()) told.copy_left = copy.path();
  return written;
}

}  // namespace tanvex::rewrite::edge
