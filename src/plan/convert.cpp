#include "plan/convert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if defined(TANVEX_THREADS)
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#endif

#include "mapfile/reader.h"
#include "plan/channel.h"

namespace tanvex::plan {

namespace {

// The converted file goes to its sink in pieces of at most this size.
constexpr std::size_t largest_output_piece = std::size_t{1} << 20;

// Room for the bytes of one read.
class read_buffer {
 public:
  explicit read_buffer(std::size_t size)
      : size_(std::max<std::size_t>(size, 1)), bytes_(new char[size_]) {}

  std::span<char> bytes() const {
    return {bytes_.get(), size_};
  }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// Reads `source` from offset `from` up to `to`, or to its end, through
// `reader`, a buffer's worth at a time, for as long as `going` says. False
// when reading fails.
template <typename Reader, typename Going>
bool read_through(const byte_source& source, std::span<char> buffer,
                  std::uint64_t from, std::uint64_t to, Reader& reader,
                  const Going& going) {
  for (std::uint64_t offset = from; offset < to;) {
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), to - offset));
    const std::ptrdiff_t got = source(offset, buffer.data(), size);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!reader.read(buffer.data(), static_cast<std::size_t>(got)) ||
        !going()) {
      return true;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

constexpr std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();

// The first pass: the channel of every record read, into the index. Reading
// from `from` on, it notes records up to the first one that starts at
// `stop_at` or later, and then no more.
class scanner {
 public:
  static constexpr bool whole_records = true;

  explicit scanner(map_scan& scan, std::uint64_t from = 0,
                   std::uint64_t stop_at = to_the_end)
      : scan_(scan),
        from_(from),
        stop_at_(stop_at),
        next_restart_(scan.stretch == 0 ? to_the_end : from + scan.stretch) {}

  // Where the record that stopped it starts; to_the_end where none did.
  std::uint64_t stopped_at() const {
    return stopped_at_;
  }

  void line(mapfile::part, std::string_view) {}
  void line_end(mapfile::part) {}
  void flags(const std::array<char, 3>&) {}
  void old_frequency(std::string_view) {}
  void old_frequency_end() {}
  void hexout(std::string_view piece) {
    field_ = add_places(field_, piece);
  }
  void hexout_end() {
    // The channel is the field's value read as signed; the first pass needs
    // nothing more of the plan.
    if (stopped_at_ == to_the_end) {
      scan_.index.note(scan_.records++, static_cast<std::int16_t>(field_));
    }
    field_ = 0;
  }
  void hexin(std::string_view) {}
  void hexin_end(char) {}
  void hit(std::string_view) {}
  void hit_end() {}
  void record_end() {}
  void record(const mapfile::record_fields& fields) {
    if (stopped_at_ != to_the_end) return;
    scan_.index.note(scan_.records++,
                     static_cast<std::int16_t>(add_places(0, fields.hexout)));
  }
  void between_records(std::uint64_t offset) {
    offset += from_;
    if (stopped_at_ != to_the_end) return;
    if (offset >= stop_at_) {
      stopped_at_ = offset;
      return;
    }
    if (offset < next_restart_) return;
    scan_.restarts.push_back({offset, scan_.records});
    next_restart_ = offset + scan_.stretch;
  }

 private:
  map_scan& scan_;
  std::uint64_t from_;
  std::uint64_t stop_at_;
  std::uint64_t stopped_at_ = to_the_end;
  std::uint64_t next_restart_;
  std::uint16_t field_ = 0;
};

// The text of each channel's frequency, made once per channel: the text
// follows from the channel alone.
class frequency_texts {
 public:
  // Room for `expected` channels in a compact table; more are held too.
  explicit frequency_texts(std::uint64_t expected) : texts_(expected) {}

  // Makes the text of every channel that `index` holds, once for all. From
  // then on the table is only read, and may be read from several threads at
  // once; a channel it lacks (in a file changed since) is made afresh.
  void make_all(const pairing_index& index) {
    for (std::uint32_t value = 0; value < 65536; ++value) {
      const auto channel = static_cast<std::uint16_t>(value);
      if (!index.carries(static_cast<std::int16_t>(channel))) continue;
      mapfile::linenum record;
      decodechannel(channel, record);
      texts_[channel] = mapfile::format_frequency(record.frequency);
    }
    made_ = true;
  }

  mapfile::frequency_text of(const mapfile::linenum& record) {
    const auto channel = static_cast<std::uint16_t>(record.channel);
    // An empty text, all zeros, is one not yet made.
    if (made_) {
      const mapfile::frequency_text text = texts_.at(channel);
      return text.length != 0 ? text
                              : mapfile::format_frequency(record.frequency);
    }
    mapfile::frequency_text& text = texts_[channel];
    if (text.length == 0) text = mapfile::format_frequency(record.frequency);
    return text;
  }

 private:
  channel_map<mapfile::frequency_text> texts_;
  bool made_ = false;
};

// The second pass: every part of the file to the writer, each record decoded
// and marked as it comes.
class renderer {
 public:
  static constexpr bool whole_records = false;

  // Renders records from number `first` on.
  renderer(const map_scan& scan, mapfile::map_writer& out,
           const record_report& report, frequency_texts& frequencies,
           std::uint64_t first)
      : scan_(scan),
        out_(out),
        report_(report),
        frequencies_(frequencies),
        records_(first) {}

  std::uint64_t records() const {
    return records_;
  }

  void line(mapfile::part which, std::string_view piece) {
    out_.line(which, piece);
  }
  void line_end(mapfile::part which) {
    out_.line_end(which);
  }
  void flags(const std::array<char, 3>& flags) {
    record_.flags = flags;
  }
  void old_frequency(std::string_view piece) {
    // Only a report needs the old text.
    if (report_) old_frequency_.append(piece);
  }
  void old_frequency_end() {}
  void hexout(std::string_view piece) {
    field_ = add_places(field_, piece);
  }
  void hexout_end() {
    decode(old_frequency_);
    old_frequency_.clear();
    out_.begin_record(record_.flags, frequencies_.of(record_), record_.channel,
                      record_.myflag, partner());
  }
  void record(const mapfile::record_fields& fields) {
    record_.flags = fields.flags;
    field_ = add_places(0, fields.hexout);
    decode(fields.old_frequency);
    // A lower record is not written: nothing more to make for it.
    if (record_.myflag == mapfile::lower) return;
    out_.put_record(record_.flags, frequencies_.of(record_), record_.channel,
                    record_.myflag, partner(), fields);
  }
  void hexin(std::string_view piece) {
    out_.hexin(piece);
  }
  void hexin_end(char terminator) {
    out_.hexin_end(terminator);
  }
  void hit(std::string_view piece) {
    out_.hit(piece);
  }
  void hit_end() {
    out_.hit_end();
  }
  void record_end() {}

 private:
  // The record's channel, frequency, leading characters and mark, once its
  // output-channel field has been read; then the report, if one is wanted.
  void decode(std::string_view old_frequency) {
    const std::array<char, 3> read = record_.flags;
    decodechannel(field_, record_);
    field_ = 0;
    record_.myflag = scan_.index.myflag(records_++, record_.channel);
    if (report_) {
      report_({record_, read, old_frequency, frequencies_.of(record_)});
    }
  }
  std::int16_t partner() const {
    return static_cast<std::int16_t>(record_.channel - split_channel);
  }

  const map_scan& scan_;
  mapfile::map_writer& out_;
  const record_report& report_;
  frequency_texts& frequencies_;
  mapfile::linenum record_;
  std::string old_frequency_;
  std::uint16_t field_ = 0;
  std::uint64_t records_;
};

// A stretch of the file for the second pass: its bytes from `from` up to
// `to`, in which the records are numbered from `first`, and `next` records
// come before `to`. Only the last stretch may end inside a record.
struct stretch {
  std::uint64_t from = 0;
  std::uint64_t to = to_the_end;
  std::uint64_t first = 0;
  std::uint64_t next = 0;
  bool last = true;
};

// The second pass over one stretch, to `out`. False when reading fails,
// `out` refuses a piece, or the stretch is not as the first pass found it.
bool render_stretch(const byte_source& source, std::span<char> buffer,
                    const map_scan& scan, const stretch& part,
                    frequency_texts& frequencies, mapfile::map_writer& out,
                    const record_report& report) {
  renderer handler(scan, out, report, frequencies, part.first);
  mapfile::map_reader<renderer> reader(handler, part.from != 0);
  if (!read_through(source, buffer, part.from, part.to, reader,
                    [&out] { return out.ok(); })) {
    return false;
  }
  const mapfile::ending where = reader.finish();
  const bool whole = part.last ? where != mapfile::ending::rejected
                               : where == mapfile::ending::after_record;
  return out.finish(where) && whole && handler.records() == part.next;
}

// The size of the writer's buffer for reads of `piece` bytes: the new file
// is seldom longer than twice the old one.
std::size_t output_piece(std::size_t piece) {
  return std::min(largest_output_piece, 2 * std::max<std::size_t>(piece, 1));
}

// How the first pass over a part of the file ended.
struct part_end {
  // Where the record that stopped it starts; to_the_end where it read to the
  // end of the input.
  std::uint64_t stopped_at = to_the_end;
  bool read = false;  // false: reading failed
  mapfile::ending ending = mapfile::ending::rejected;
};

// The first pass over a part of the file, into `scan`: from `from`, the
// start of the file or of a record, up to the first record that starts at
// `stop_at` or later. The records are counted from the part's start.
part_end scan_part(const byte_source& source, std::size_t piece,
                   std::uint64_t from, std::uint64_t stop_at, map_scan& scan) {
  scanner handler(scan, from, stop_at);
  mapfile::map_reader<scanner> reader(handler, from != 0);
  const read_buffer buffer(piece);
  part_end end;
  end.read =
      read_through(source, buffer.bytes(), from, to_the_end, reader,
                   [&handler] { return handler.stopped_at() == to_the_end; });
  end.stopped_at = handler.stopped_at();
  end.ending = reader.finish();
  scan.why_rejected = reader.why_rejected();
  return end;
}

scanned result_of(const part_end& end) {
  if (!end.read) return scanned::read_failed;
  return end.ending == mapfile::ending::rejected ? scanned::rejected
                                                 : scanned::accepted;
}

}  // namespace

scanned scan_map(const byte_source& source, std::size_t piece, map_scan& scan) {
  return result_of(scan_part(source, piece, 0, to_the_end, scan));
}

bool render_map(const byte_source& source, std::size_t piece,
                const map_scan& scan, const mapfile::byte_sink& put,
                const record_report& report) {
  mapfile::map_writer out(put, output_piece(piece));
  frequency_texts frequencies(scan.records);
  const read_buffer buffer(piece);
  return render_stretch(source, buffer.bytes(), scan,
                        {0, to_the_end, 0, scan.records, true}, frequencies,
                        out, report);
}

#if defined(TANVEX_THREADS)

namespace {

// Threads that are joined when this goes, however it goes.
class thread_group {
 public:
  thread_group() = default;
  thread_group(const thread_group&) = delete;
  thread_group& operator=(const thread_group&) = delete;
  ~thread_group() {
    join();
  }

  // Throws std::system_error where the system gives no more threads.
  template <typename Work>
  void start(Work&& work) {
    threads_.emplace_back(std::forward<Work>(work));
  }

  void join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// The second pass by several threads: the stretches between restarts, each
// rendered into memory by whichever worker takes it, and handed to the sink
// in file order by the thread that started it all. At most two stretches
// per worker are held at a time, so that none waits long for a place; a stretch
// that runs much longer than the others, and the last one, whose length is not
// known, that thread renders straight to the sink in its turn.
class rendering_together {
 public:
  rendering_together(const byte_source& source, std::size_t piece,
                     const map_scan& scan, const mapfile::byte_sink& put,
                     unsigned workers)
      : source_(source),
        reads_(static_cast<std::size_t>(
            std::min<std::uint64_t>(piece, scan.stretch))),
        scan_(scan),
        put_(put),
        workers_(workers),
        count_(scan.restarts.size() + 1),
        held_(2 * std::size_t{workers}),
        frequencies_(scan.records) {}

  rendering_together(const rendering_together&) = delete;
  rendering_together& operator=(const rendering_together&) = delete;
  ~rendering_together() {
    stop();
  }

  // False when the threads cannot be had: nothing has been written then.
  bool start() {
    frequencies_.make_all(scan_.index);
    try {
      for (unsigned i = 0; i < workers_; ++i) {
        threads_.start([this] { work(); });
      }
    } catch (const std::system_error&) {
      stop();
      return false;
    }
    return true;
  }

  // Hands every stretch to the sink in order, then stops the workers. A
  // worker's exception comes out here.
  bool finish() {
    bool ok = true;
    for (std::size_t i = 0; i < count_ && ok; ++i) {
      if (alone(i)) {
        ok = render_here(i);
      } else {
        held& one = held_[i % held_.size()];
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&one] { return one.state != held::empty; });
        ok = one.state == held::ready;
        if (!ok && one.error) failure_ = one.error;
        lock.unlock();
        ok = ok && put_(one.text);
        lock.lock();
        one.state = held::empty;
      }
      const std::lock_guard lock(mutex_);
      written_ = i + 1;
      if (!ok) stopping_ = true;
      changed_.notify_all();
    }
    stop();
    if (failure_) std::rethrow_exception(failure_);
    return ok;
  }

 private:
  // A stretch's text, rendered and not yet handed on.
  struct held {
    enum { empty, ready, failed } state = empty;
    std::string text;
    std::exception_ptr error;
  };

  stretch part(std::size_t i) const {
    const std::vector<restart>& restarts = scan_.restarts;
    stretch one;
    if (i > 0) {
      one.from = restarts[i - 1].offset;
      one.first = restarts[i - 1].records;
    }
    one.last = i + 1 == count_;
    one.to = one.last ? to_the_end : restarts[i].offset;
    one.next = one.last ? scan_.records : restarts[i].records;
    return one;
  }

  // Whether stretch `i` is left to the thread that writes.
  bool alone(std::size_t i) const {
    const stretch one = part(i);
    return one.last || one.to - one.from > 4 * scan_.stretch;
  }

  bool render_here(std::size_t i) {
    if (!own_buffer_) own_buffer_.emplace(reads_);
    mapfile::map_writer out(put_, output_piece(reads_));
    return render_stretch(source_, own_buffer_->bytes(), scan_, part(i),
                          frequencies_, out, nullptr);
  }

  void work() {
    const read_buffer buffer(reads_);
    // One writer for all of this worker's stretches, each into its place;
    // its own buffer need only be small, as the place holds the stretch.
    std::string* text = nullptr;
    const mapfile::byte_sink append = [&text](std::string_view piece) {
      text->append(piece);
      return true;
    };
    mapfile::map_writer out(append, std::size_t{1} << 16);
    for (;;) {
      std::unique_lock lock(mutex_);
      while (next_ < count_ && alone(next_)) ++next_;
      if (next_ >= count_) return;
      const std::size_t i = next_++;
      // The stretch's place is free once the one before it there is written.
      changed_.wait(lock,
                    [&] { return stopping_ || i < written_ + held_.size(); });
      if (stopping_) return;
      lock.unlock();

      held& one = held_[i % held_.size()];
      bool ok = false;
      try {
        one.text.clear();
        text = &one.text;
        ok = render_stretch(source_, buffer.bytes(), scan_, part(i),
                            frequencies_, out, nullptr);
      } catch (...) {
        one.error = std::current_exception();
      }
      lock.lock();
      one.state = ok ? held::ready : held::failed;
      changed_.notify_all();
    }
  }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    threads_.join();
  }

  const byte_source& source_;
  std::size_t reads_;  // the bytes read at a time: a stretch, or less
  const map_scan& scan_;
  const mapfile::byte_sink& put_;
  unsigned workers_;
  std::size_t count_;  // of stretches

  std::mutex mutex_;
  std::condition_variable changed_;
  // Under the mutex: the next stretch to take, the stretches written, and
  // whether to stop.
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  bool stopping_ = false;
  std::vector<held> held_;  // stretch i in place i % size, two a worker
  thread_group threads_;
  std::exception_ptr failure_;

  // Every channel's text, made before the workers start and only read then.
  frequency_texts frequencies_;
  // For the stretches the writing thread renders itself.
  std::optional<read_buffer> own_buffer_;
};

// Where the part that starts at `starts[k]` stops: where the next one starts.
std::uint64_t stop_of(const std::vector<std::uint64_t>& starts, std::size_t k) {
  return k + 1 < starts.size() ? starts[k + 1] : to_the_end;
}

// Where the parts of a file of `size` bytes may start, one a share of
// `parts`: the file's start, and right after the first newline at or after
// each later share. A guess, which the join checks.
std::vector<std::uint64_t> part_starts(const byte_source& source,
                                       std::uint64_t size,
                                       std::uint64_t parts) {
  std::vector<std::uint64_t> starts{0};
  const read_buffer window(std::size_t{1} << 16);
  const std::span<char> bytes = window.bytes();
  for (std::uint64_t k = 1; k < parts; ++k) {
    const std::uint64_t share = size / parts * k;
    const std::ptrdiff_t got = source(share, bytes.data(), bytes.size());
    if (got <= 0) break;
    const auto* newline = static_cast<const char*>(
        std::memchr(bytes.data(), '\n', static_cast<std::size_t>(got)));
    if (newline == nullptr) continue;
    const std::uint64_t start =
        share + static_cast<std::uint64_t>(newline - bytes.data()) + 1;
    if (start > starts.back()) starts.push_back(start);
  }
  return starts;
}

// Scans the parts that start at `starts` side by side, the first of them
// into `scan` and each later one into its own in `later`, one thread a later
// part. False when the threads cannot be had: `scan` is untouched then.
bool scan_parts(const byte_source& source, std::size_t piece,
                const std::vector<std::uint64_t>& starts, map_scan& scan,
                std::vector<map_scan>& later, std::vector<part_end>& ends) {
  std::vector<std::exception_ptr> errors(starts.size());
  thread_group threads;
  try {
    for (std::size_t k = 1; k < starts.size(); ++k) {
      threads.start([&, k] {
        try {
          ends[k] = scan_part(source, piece, starts[k], stop_of(starts, k),
                              later[k - 1]);
        } catch (...) {
          errors[k] = std::current_exception();
        }
      });
    }
  } catch (const std::system_error&) {
    return false;
  }
  try {
    ends[0] = scan_part(source, piece, 0, stop_of(starts, 0), scan);
  } catch (...) {
    errors[0] = std::current_exception();
  }
  threads.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  return true;
}

}  // namespace

#endif

scanned scan_map_together(const byte_source& source, std::size_t piece,
                          std::uint64_t size, map_scan& scan, unsigned workers,
                          std::uint64_t smallest_part) {
#if defined(TANVEX_THREADS)
  // A part a worker.
  const std::uint64_t parts = std::min<std::uint64_t>(
      workers, size / std::max<std::uint64_t>(smallest_part, 1));
  const std::vector<std::uint64_t> starts =
      parts >= 2 ? part_starts(source, size, parts)
                 : std::vector<std::uint64_t>{0};
  if (starts.size() >= 2) {
    std::vector<map_scan> later;
    later.reserve(starts.size() - 1);
    for (std::size_t k = 1; k < starts.size(); ++k) {
      later.emplace_back(
          std::min(size, stop_of(starts, k)) - std::min(size, starts[k]),
          scan.stretch);
    }
    std::vector<part_end> ends(starts.size());
    if (scan_parts(source, piece, starts, scan, later, ends)) {
      // The parts joined in order, up to the one that read to the end.
      part_end end = ends[0];
      for (std::size_t k = 1;
           k < starts.size() && end.read && end.stopped_at != to_the_end; ++k) {
        map_scan& next = later[k - 1];
        part_end next_end = ends[k];
        if (end.stopped_at != starts[k]) {
          // The newline it started after lay inside a record: the part is
          // read again from where the one before it stopped.
          next = map_scan(size, scan.stretch);
          next_end = scan_part(source, piece, end.stopped_at,
                               stop_of(starts, k), next);
        }
        if (scan.stretch != 0) {
          scan.restarts.push_back({end.stopped_at, scan.records});
        }
        scan.index.append(next.index, scan.records);
        for (const restart& at : next.restarts) {
          scan.restarts.push_back({at.offset, scan.records + at.records});
        }
        scan.records += next.records;
        end = next_end;
      }
      return result_of(end);
    }
  }
#endif
  (void)size;
  (void)workers;
  (void)smallest_part;
  return scan_map(source, piece, scan);
}

unsigned workers_for(std::uint64_t size) {
#if defined(TANVEX_THREADS)
  // Asking for the cores costs a read of a system file: not for a file that
  // would not be shared out anyway.
  if (size < 2 * smallest_shared_part) return 1;
  // The thread that writes waits most of the time; three workers keep
  // ahead of it, and more only hold more in memory.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
#else
  (void)size;
  return 1;
#endif
}

bool render_map_together(const byte_source& source, std::size_t piece,
                         const map_scan& scan, const mapfile::byte_sink& put,
                         unsigned workers) {
#if defined(TANVEX_THREADS)
  if (workers >= 2 && !scan.restarts.empty()) {
    rendering_together together(source, piece, scan, put, workers);
    if (together.start()) return together.finish();
  }
#endif
  (void)workers;
  return render_map(source, piece, scan, put);
}

byte_source memory_source(std::string_view bytes) {
  return [bytes](std::uint64_t offset, char* buffer, std::size_t size) {
    if (offset >= bytes.size()) return std::ptrdiff_t{0};
    const std::string_view rest =
        bytes.substr(static_cast<std::size_t>(offset));
    return static_cast<std::ptrdiff_t>(rest.copy(buffer, size));
  };
}

bool convert_map(std::string_view bytes, std::size_t piece, std::string& out,
                 const record_report& report) {
  const byte_source source = memory_source(bytes);
  map_scan scan(bytes.size());
  if (scan_map(source, piece, scan) != scanned::accepted) return false;
  out.clear();
  return render_map(
      source, piece, scan,
      [&out](std::string_view text) {
        out.append(text);
        return true;
      },
      report);
}

}  // namespace tanvex::plan
