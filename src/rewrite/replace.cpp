#include "rewrite/rewrite.h"
#include "rewrite/steps.h"

namespace tanvex::rewrite {

// The same on every system, over the system's own replace.
bool replace_file(const path_char* path, opened_file& file,
                  const content& write, keeping keep, remarks& told,
                  failure& why) {
  return edge::replace(path, file, write,
                       {keep.kept, edge::same_text::left,
                        keep.dated == date::kept ? &file : nullptr},
                       told, why);
}

}  // namespace tanvex::rewrite
