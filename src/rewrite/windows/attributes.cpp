// What the fresh file takes from the map file on Windows: its attributes,
// its creation time, its compression and its access control list.
#include <vector>

#include <windows.h>

#include "rewrite/rewrite.h"
#include "rewrite/windows/edge.h"
#include "rewrite/windows/names.h"

namespace tanvex::rewrite::edge {

namespace {

// Whether the program runs under Wine, whose file systems keep a Unix mode
// and show it as an access control list. Wine maps a list that is set back
// to a mode whose group bits are the owner's, and executable where it may be
// read: any list written back would widen the file.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

// Gives the fresh file what ReplaceFileW would have kept of the old one: its
// attributes (hidden, system, archive, not content-indexed), its creation
// time and its access control list, inherited or its own as it was. The
// alternate data streams are not carried over: a map file has none that the
// radio program reads.
bool take_over(const opened_file& file, HANDLE fresh, failure& why) {
  constexpr DWORD kept_attributes =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO old{};
  if (GetFileInformationByHandleEx(file.state().handle, FileBasicInfo, &old,
                                   sizeof old) == 0) {
    return failed(why);
  }
  FILE_BASIC_INFO given{};
  given.CreationTime = old.CreationTime;
  given.FileAttributes = old.FileAttributes & kept_attributes;
  if (given.FileAttributes == 0) given.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(fresh, FileBasicInfo, &given, sizeof given) ==
      0) {
    return failed(why);
  }
  // A compressed file stays compressed; where the new one cannot be, it is
  // not put in place, and the system says why.
  if (windows_names::stored_as(old.FileAttributes).compressed) {
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD returned = 0;
    if (DeviceIoControl(fresh, FSCTL_SET_COMPRESSION, &format, sizeof format,
                        nullptr, 0, &returned, nullptr) == 0) {
      return failed(why);
    }
  }
  // The old file's access control list exactly, its inherited entries
  // marked as they are and its protection as it was: set as a whole
  // descriptor, so that the folder's inheritable entries are not applied
  // anew, which would widen a file moved in from a private folder. Under
  // Wine none is written: the fresh file keeps the mode Wine gives a new
  // file, the umask's.
  if (under_wine()) return true;
  DWORD needed = 0;
  (void)GetKernelObjectSecurity(file.state().handle, DACL_SECURITY_INFORMATION,
                                nullptr, 0, &needed);
  // A file system without security (FAT) has no list to carry over.
  if (needed == 0) return true;
  std::vector<unsigned char> descriptor(needed);
  if (GetKernelObjectSecurity(file.state().handle, DACL_SECURITY_INFORMATION,
                              descriptor.data(), needed, &needed) == 0) {
    return true;
  }
  if (SetKernelObjectSecurity(fresh, DACL_SECURITY_INFORMATION,
                              descriptor.data()) == 0) {
    const DWORD error = GetLastError();
    // A file system that keeps no security (FAT) takes none.
    if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
      why = failure::of_call(error);
      return false;
    }
  }
  return true;
}

}  // namespace tanvex::rewrite::edge
