// The jobs of a run, each to its last console text: the answer to a command
// line that asks for no conversion, and the three endings of one that does.
#ifndef TANVEX_APP_JOBS_H
#define TANVEX_APP_JOBS_H

#include "app/command_line.h"
#include "app/console.h"
#include "plan/convert.h"
#include "rewrite/rewrite.h"

namespace tanvex::app {

// Answers a command line that asks for no conversion: the help screen, the
// version, or why the line is refused. Returns the exit status.
int answer(const command& asked, console& out);

// The open file's bytes, as both passes of the conversion read them. A read
// that fails leaves its failure here, whichever pass met it, for the run to
// tell.
class file_reads {
 public:
  explicit file_reads(const rewrite::opened_file& file) : file_(file) {}
  file_reads(const file_reads&) = delete;
  file_reads& operator=(const file_reads&) = delete;

  // The reads, as the conversion takes them; they refer to this.
  plan::byte_source source() {
    return [this](std::uint64_t offset, char* buffer, std::size_t size) {
      return file_.read_at(offset, buffer, size, failed_);
    };
  }

  // Why the last read that failed did.
  const rewrite::failure& failed() const {
    return failed_;
  }

 private:
  const rewrite::opened_file& file_;
  rewrite::failure failed_;
};

// The conversion's second pass, once the first has accepted the file, as
// the rewrite takes a new text: it says which cause stopped it, a failed
// read of `path` being told by `reads`.
rewrite::content second_pass(plan::conversion& converting,
                             const file_reads& reads, const path_char* path);

// The map file's own text, as it is, as the rewrite takes a new text: for a
// file converted before, written out where the job writes elsewhere.
rewrite::content own_text(file_reads& reads, std::uint64_t size,
                          const path_char* path);

// A file that the conversion would damage, which no job converts unless
// asked to: the text that says it was not written, the notes that say
// where, and how to go on. Returns the exit status.
int refuse_damaged(const plan::conversion& converting, const path_char* path,
                   console& out);

// A file converted before, which no job converts again unless asked to: in
// place and in a dry run nothing is written; onto standard output and into
// a new file (the job `asked`, of `files`) its own text goes, as it is.
int leave_converted(const command& asked, const plan::conversion& converting,
                    const rewrite::opened_file& file, file_reads& reads,
                    rewrite::date dated, console& out);

// The dry run: the second pass held against the file's text, and the counts
// in place of the console text, whether the file is converted already, and
// the notes on its lines; or, where the real run would be refused before it
// writes, why, as the real run would say it.
int dry_run(const plan::conversion& converting, rewrite::opened_file& file,
            const rewrite::content& write, const path_char* path, console& out);

// The converted map onto standard output, the map file only read; then the
// notes on its lines. Every console text has gone to standard error.
int to_stdout(const plan::conversion& converting, const rewrite::content& write,
              const path_char* path, console& out);

// The converted map into the file named `to`, the map file (`from`) left
// alone, with the map file's date where `dated` says; then the notes on the
// map file's lines.
int write_new(const plan::conversion& converting,
              const rewrite::opened_file& file, const rewrite::content& write,
              const path_char* from, const path_char* to, rewrite::date dated,
              console& out);

// The converted map in place of the map file, with its backup where one is
// asked for, keeping its date where `dated` says; then, where it is in
// place, the notes on the file's lines.
int convert(const plan::conversion& converting, rewrite::opened_file& file,
            const rewrite::content& write, const path_char* path, bool backup,
            rewrite::date dated, console& out);

}  // namespace tanvex::app

#endif  // TANVEX_APP_JOBS_H
