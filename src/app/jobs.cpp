/*
 * Brings a run to its end by moving text from a producer to a sink, then telling the outcome and
 * giving the exit status. The producer is a rewrite::content: second_pass renders the converted
 * text, own_text copies the file as it is. The job hands it a sink that compares, prints or writes
 * each piece, and a false from the sink stops the producer. The reason travels back in the one
 * rewrite::failure that both sides share. Counts and notes come from the conversion object, which
 * must have accepted the file in its scan before any of this runs.
 */
#include "app/jobs.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "messages/messages.h"
#include "rewrite/same_text.h"

namespace tanvex::app {

using job = command::job;

int answer(const command& asked, console& out) {
  switch (asked.what) {
    case job::help:
    case job::help_options:
      for (std::string_view text : messages::help) out.say(text);
      // The options follow the general help rather than replace it.
      if (asked.what == job::help_options) out.say(messages::options);
#ifdef _WIN32
      if (asked.what == job::help && window_is_own()) {
        out.say(messages::drop_a_file);
      }
#endif
      return exit_ok;
    case job::version:
      out.say(messages::version);
      return exit_ok;
    case job::too_many:
      out.say(messages::too_many);
      out.say(messages::for_help);
      out.tell_line(messages::one_at_a_time(asked.files.size()));
      out.tell_line(messages::loop);
      return exit_usage;
    case job::no_file:
      return out.usage_error(messages::no_file);
    case job::new_file_needs_two:
      return out.usage_error(messages::new_file_needs);
    case job::not_alone:
      return out.usage_error(messages::alone);
    case job::no_date_to_keep:
      return out.usage_error(messages::no_date_to_keep);
    case job::convert:
    case job::new_file:
    case job::dry_run:
    case job::to_stdout:
      break;
  }
  // Reached only by the four converting jobs, which the run does not send here.
  return exit_usage;
}

rewrite::content second_pass(plan::conversion& converting,
                             const file_reads& reads, const path_char* path) {
  // The conversion and the reads are held by reference and the path as a bare pointer, so all
  // three must outlive the returned function.
  return [&converting, &reads, path](const rewrite::piece_sink& put,
                                     rewrite::failure& why) {
    // The renderer's sink takes text alone; this binds `why` to it, so that a reason given by
    // `put` reaches the caller.
    const auto piece = [&put, &why](std::string_view text) {
      return put(text, why);
    };
    switch (converting.render(piece)) {
      case plan::rendered::done:
        return true;
      case plan::rendered::refused:
        break;  // the sink has said why
      case plan::rendered::read_failed:
        why = reads.failed();
        why.path = rewrite::shown_name(path);
        break;
      case plan::rendered::changed:
        // No system call failed here, so the failure carries a kind and no error code.
        why = rewrite::failure::because(rewrite::failure::kind::changed);
        break;
    }
    return false;
  };
}

rewrite::content own_text(file_reads& reads, std::uint64_t size,
                          const path_char* path) {
  return [&reads, size, path](const rewrite::piece_sink& put,
                              rewrite::failure& why) {
    // One buffer serves all the pieces, so a sink must be done with the text before it returns.
    // `size` only chooses the buffer's length; it does not limit how much is copied.
    std::string piece(plan::piece_for(size), '\0');
    const plan::byte_source source = reads.source();
    for (std::uint64_t at = 0;;) {
      // A short read is not the end, only a read of 0 is. With a buffer of 4 and a file of 10
      // bytes, the reads at 0, 4 and 8 give 4, 4 and 2 bytes, and the one at 10 gives 0.
      const std::ptrdiff_t got = source(at, piece.data(), piece.size());
      if (got < 0) {
        why = reads.failed();
        why.path = rewrite::shown_name(path);
        return false;
      }
      if (got == 0) return true;
      if (!put({piece.data(), static_cast<std::size_t>(got)}, why)) {
        return false;
      }
      at += static_cast<std::uint64_t>(got);
    }
  };
}

int refuse_damaged(const plan::conversion& converting, const path_char* path,
                   console& out) {
  out.say(messages::damaged);
  out.tell_notes(path, converting.notes(), converting.notes_found(),
                 messages::tense::refused);
  out.tell(path, messages::mend_or_force);
  // The run drops this status and goes on to convert when the user answers yes to the question
  // that follows.
  return exit_failed;
}

int leave_converted(const command& asked, const plan::conversion& converting,
                    const rewrite::opened_file& file, file_reads& reads,
                    rewrite::date dated, console& out) {
  const path_char* const path = asked.files.front();
  switch (asked.what) {
    case job::dry_run:
      out.tell(path, messages::converted_before_dry);
      return exit_ok;
    case job::to_stdout:
    case job::new_file: {
      // The copy takes the place of the second pass, so the text is not converted twice;
      // `converting` is still handed on for its notes.
      const rewrite::content copy = own_text(reads, file.opened_size(), path);
      const int status = asked.what == job::to_stdout
                             ? to_stdout(converting, copy, path, out)
                             : write_new(converting, file, copy, path,
                                         asked.files.back(), dated, out);
      // On a failure the job called above has already told the reason.
      if (status == exit_ok) out.tell(path, messages::converted_before_copied);
      return status;
    }
    default:
      out.tell(path, messages::converted_before);
      return exit_ok;
  }
}

int dry_run(const plan::conversion& converting, rewrite::opened_file& file,
            const rewrite::content& write, const path_char* path,
            console& out) {
  rewrite::failure why;
  rewrite::same_text_as old_text(&file);
  // The sink accepts every piece, even after a difference, so a failure here comes from the
  // producing side and is told as a file that could not be read.
  if (!write(
          [&old_text](std::string_view piece, rewrite::failure&) {
            old_text.take(piece);
            return true;
          },
          why)) {
    return out.fail(messages::not_located, path, why);
  }
  // What the real run would find before it writes, it is told now.
  const rewrite::new_text text =
      old_text.same() ? rewrite::new_text::same : rewrite::new_text::changed;
  // The second check is made only where the text differs, since a file left as it is needs no
  // replacing.
  if (!rewrite::check_replace(path, file, text, why) ||
      (!old_text.same() && !rewrite::check_replaceable(path, file, why))) {
    return out.fail(messages::not_written, path, why);
  }
  const std::uint64_t read = converting.records();
  const std::uint64_t folded = converting.folded();
  // Folding a pair makes one record of two, so each pair takes one off the total: 10 records read
  // with 3 pairs folded leave 7.
  out.say(counted(read, "record") + " read, " + counted(folded, "pair") +
          " folded, " + counted(read - folded, "record") +
          " would be written\n");
  if (old_text.same()) out.tell(path, messages::unchanged_dry);
  out.tell_notes(path, converting.notes(), converting.notes_found());
  return exit_ok;
}

int to_stdout(const plan::conversion& converting, const rewrite::content& write,
              const path_char* path, console& out) {
  rewrite::failure why;
  // A failed read and a refused write both come back as false from `write`; this flag tells them
  // apart. Pieces go out as they come, so either may leave the first part of the map on standard
  // output.
  bool output_failed = false;
  if (!write(
          [&output_failed](std::string_view piece, rewrite::failure& failed) {
            output_failed = !console::put_map(piece, failed);
            return !output_failed;
          },
          why)) {
    // The failure names standard output where it took no more: the map was
    // to go there, and no console text goes before the reason.
    return out.fail(output_failed ? std::string_view{} : messages::not_located,
                    path, why);
  }
  out.tell_notes(path, converting.notes(), converting.notes_found());
  return exit_ok;
}

int write_new(const plan::conversion& converting,
              const rewrite::opened_file& file, const rewrite::content& write,
              const path_char* from, const path_char* to, rewrite::date dated,
              console& out) {
  rewrite::remarks told;
  rewrite::failure why;
  if (!rewrite::write_new_file(to, file, write, dated, told, why)) {
    out.tell_original(to, why);
    return out.fail(messages::not_written, to, why);
  }
  out.say(messages::new_file_written(escaped(rewrite::shown_name(to))));
  // The remarks concern the file just written and name `to`; the notes point at lines of the map
  // file and name `from`.
  out.tell_remarks(to, told, !told.unchanged);
  out.tell_notes(from, converting.notes(), converting.notes_found());
  return exit_ok;
}

int convert(const plan::conversion& converting, rewrite::opened_file& file,
            const rewrite::content& write, const path_char* path, bool backup,
            rewrite::date dated, console& out) {
  const rewrite::backup kept =
      backup ? rewrite::backup::keep : rewrite::backup::none;
  rewrite::remarks told;
  rewrite::failure why;
  // There are three outcomes: replaced with a new text, true with `told.unchanged` set where the
  // text was the same already, and false. The first two are both a success.
  const bool replaced =
      rewrite::replace_file(path, file, write, {kept, dated}, told, why);
  // A file that the conversion left as it is was not updated; the remarks
  // say so.
  if (replaced && !told.unchanged) {
    out.say(messages::updated);
#ifdef _WIN32
    // A window of its own, opened for a file dropped on the program, names
    // the file, as it does on a failure: several may be open at once.
    if (window_is_own()) out.tell(path, messages::converted_in_window);
#endif
  } else if (!replaced) {
    out.tell_original(path, why);
    // The exit status is the one returned below.
    (void)out.fail(messages::not_written, path, why);
  }
  // Remarks are told after a failure too, while the notes wait for a success.
  out.tell_remarks(path, told, replaced && !told.unchanged);
  if (replaced) {
    out.tell_notes(path, converting.notes(), converting.notes_found());
  }
  return replaced ? exit_ok : exit_failed;
}

}  // namespace tanvex::app
