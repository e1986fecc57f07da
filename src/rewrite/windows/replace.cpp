// The replace on Windows: the checks before anything is written, the
// replace itself (the backup first where one is kept, the fresh file put in
// the old one's place), the dry run's look, and the new file of -n.
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "rewrite/rewrite.h"
#include "rewrite/same_text.h"
#include "rewrite/windows/edge.h"
#include "rewrite/windows/names.h"

namespace tanvex::rewrite {

namespace {

using namespace edge;

// The checks the replace makes before it writes anything, as
// check_replace describes them; `target` is then the file's whole path.
bool checked(const path_char* path, const opened_file& file,
             std::wstring& target, failure& why) {
  if ((file.state().attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failed(why, failure::kind::read_only);
  }
  target = file.state().final_path;
  // Where the system cannot tell the final path, the name as given.
  if (target.empty() && !whole_path(path, target, why)) return false;
  // Room for the fresh file's name beside the old one.
  if (target.size() + 16 >= longest_path) {
    why = failure::of_call(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return still_the_file(file, target, why);
}

// Renames the fresh file over the file at `target`. Where the system has no
// POSIX renames (Wine, older Windows), any other handle on the file keeps it
// from being replaced: another run that found the file busy closes its
// handle as it ends, so the rename is tried again for a moment before the
// holder is named.
bool replace_with(HANDLE fresh, const std::wstring& target, failure& why) {
  constexpr int tries = 100;
  constexpr DWORD pause = 20;  // milliseconds
  for (int i = 1;; ++i) {
    const renamed put = rename_to(fresh, target, replacing::over_a_file, why);
    if (put == renamed::done) return true;
    if (put != renamed::held) return false;
    if (i == tries) return failed(why, failure::kind::held_open);
    Sleep(pause);
  }
}

}  // namespace

bool check_replace(const path_char* path, const opened_file& file,
                   new_text /*text*/, failure& why) {
  std::wstring target;
  if (!checked(path, file, target, why) ||
      lock_file(file, lock_hold::tried_once, why) == lock_taken::failed) {
    return false;
  }
  why = {};
  return fresh_file_can_be_made(target, why);
}

void let_held_signals_through() {}

bool check_replaceable(const path_char* path, opened_file& file, failure& why) {
  std::wstring target = file.state().final_path;
  file.close();
  if (target.empty() && !whole_path(path, target, why)) return false;
  return may_be_replaced(target, why);
}

bool write_new_file(const path_char* path, const opened_file& in,
                    const content& write, date dated, remarks& told,
                    failure& why) {
  const opened_file* const date_of = dated == date::kept ? &in : nullptr;
  std::wstring target;
  if (!whole_path(path, target, why)) return false;
  // A device (NUL, CON, COM1) is named as one, and so is a stream of a file
  // (OUT.txt:stream), which no program would read as the file.
  const std::size_t cut = target.find_last_of(L"\\/");
  if (windows_names::names_a_device(target) ||
      target.find(L':', cut == std::wstring::npos ? 0 : cut) !=
          std::wstring::npos) {
    return failed(why, failure::kind::not_regular);
  }
  const DWORD there = GetFileAttributesW(target.c_str());
  if (there != INVALID_FILE_ATTRIBUTES) {
    if ((there & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return failed(why, failure::kind::folder);
    }
    // A file that is there is replaced as a map file is, keeping its own
    // attributes and access control list.
    opened_file out;
    if (!out.open(path, why)) return false;
    if (out.state().seen.volume == in.state().seen.volume &&
        out.state().seen.index == in.state().seen.index) {
      return failed(why, failure::kind::same_file);
    }
    return replace(path, out, write,
                   {backup::none, same_text::written, date_of}, told, why);
  }
  const auto into_place = [&](HANDLE fresh, const auto& clear_mark) {
    date_remarks kept_date;
    keep_date(fresh, date_of, kept_date);
    if (!clear_mark(why) || rename_to(fresh, target, replacing::over_a_file,
                                      why) != renamed::done) {
      return false;
    }
    told.dated = kept_date;
    return true;
  };
  // What a stopped run left beside the new file is found as beside a map
  // file: its own new text goes once this text is in place.
  std::vector<leftover> leftovers = find_leftovers(target, nullptr);
  bool same = false;
  const bool done =
      write_fresh(target, write, nullptr, same, into_place, why, &leftovers);
  settle_leftovers(leftovers, done, path, told);
  return done;
}

namespace edge {

bool replace(const path_char* path, opened_file& file, const content& write,
             const replace_request& asked, remarks& told, failure& why) {
  std::wstring target;
  if (!checked(path, file, target, why) ||
      lock_file(file, lock_hold::to_the_end, why) == lock_taken::failed) {
    return false;
  }
  // A volume without locks has only the run's mutex, which is held.
  why = {};
  // Named in the folder as the user named it, by the file's own name there.
  const std::string shown = shown_name(path);
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::string own = shown_name(target.substr(cut + 1).c_str());
  const auto beside = [&shown](const std::string& name) {
    return windows_names::shown_beside(shown, name);
  };
  if (asked.kept == backup::keep && !windows_names::room_for(target, 4)) {
    why = failure::because(failure::kind::backup_name_too_long);
    why.path = beside(own + ".bak");
    return false;
  }
  unsigned number = 0;
  std::wstring made;
  const auto into_place = [&](HANDLE fresh, const auto& clear_mark) {
    if (!take_over(file, fresh, why)) return false;
    // The backup is whole before the file is touched, and goes again where
    // the new text does not take the file's place.
    if (asked.kept == backup::keep &&
        !make_backup(file, target, number, made, why)) {
      if (why.what == failure::kind::backup_name_too_long) {
        why.path = beside(own + shown_name(backup_suffix(number).c_str()));
        return false;
      }
      why.what = failure::kind::no_backup;
      why.path = beside("");
      if (why.path.empty()) why.path = std::string(1, '.');
      return false;
    }
    bool placed = still_the_file(file, target, why);
    date_remarks dated;
    if (placed) {
      keep_date(fresh, asked.date_of, dated);
      file.close();
      placed = clear_mark(why) && replace_with(fresh, target, why);
    }
    if (!placed) {
      if (!made.empty()) (void)DeleteFileW(made.c_str());
      return false;
    }
    told.dated = dated;
    if (number != 0) {
      told.backup_in_series =
          beside(own + shown_name(backup_suffix(number).c_str()));
      told.first_backup = beside(own + ".bak");
    }
    return true;
  };
  std::vector<leftover> leftovers = find_leftovers(target, &file);
  bool same = false;
  const bool done = write_fresh(
      target, write, asked.same == same_text::left ? &file : nullptr, same,
      into_place, why, &leftovers,
      windows_names::stored_as(file.state().attributes).created_with);
  settle_leftovers(leftovers, done, path, told);
  told.unchanged = done && same;
  return done;
}

}  // namespace edge

}  // namespace tanvex::rewrite
