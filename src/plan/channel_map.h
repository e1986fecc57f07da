// A value for each 16-bit channel, held as compactly as the channels in use
// allow.
#ifndef TANVEX_PLAN_CHANNEL_MAP_H
#define TANVEX_PLAN_CHANNEL_MAP_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace tanvex::plan {

// Every channel's value is zero to begin with. Where few channels are in use,
// the values are kept in a small open-addressing table; once more are, in a
// direct table of all 65,536 channels, taken from fresh zeroed memory so that
// only the pages of the channels in use are ever touched. `V` is a plain
// value type whose all-zero bytes are its zero.
template <typename V>
class channel_map {
 public:
  // Room for `expected` channels before the direct table is needed; the
  // compact table takes at most `largest_compact` slots, half of them used.
  explicit channel_map(std::uint64_t expected,
                       std::size_t largest_compact = 4096) {
    if (expected <= largest_compact / 2) {
      compact_size_ = std::bit_ceil(
          std::max<std::size_t>(2 * static_cast<std::size_t>(expected), 8));
      slots_ = allocate<slot>(compact_size_);
    } else {
      direct_ = allocate<V>(channels);
    }
  }

  // The value of `channel`, to be changed.
  V& operator[](std::uint16_t channel) {
    if (direct_) return direct_[channel];
    slot& found = find(channel);
    if (!found.used) {
      if (used_ + 1 > compact_size_ / 2) {
        go_direct();
        return direct_[channel];
      }
      found.used = true;
      found.channel = channel;
      ++used_;
    }
    return found.value;
  }

  // The value of `channel`.
  V at(std::uint16_t channel) const {
    if (direct_) return direct_[channel];
    const slot& found = find(channel);
    return found.used ? found.value : V{};
  }

 private:
  static constexpr std::size_t channels = std::size_t{1} << 16;

  struct slot {
    V value;
    std::uint16_t channel;
    bool used;
  };
  struct release {
    void operator()(void* p) const {
      std::free(p);
    }
  };
  template <typename T>
  static std::unique_ptr<T[], release> allocate(std::size_t count) {
    std::unique_ptr<T[], release> memory(
        static_cast<T*>(std::calloc(count, sizeof(T))));
    if (!memory) throw std::bad_alloc();  // as operator new would
    return memory;
  }

  // The slot that holds `channel`, or the empty one where it would go. The
  // table is never more than half full, so there always is one.
  slot& find(std::uint16_t channel) const {
    const std::size_t mask = compact_size_ - 1;
    // An odd multiple of the channel is one-to-one on the 16-bit values;
    // its high bits spread neighbouring channels apart.
    const auto spread = static_cast<std::uint16_t>(channel * 40503u);
    for (std::size_t i = spread >> (16 - std::countr_zero(compact_size_));;
         i = (i + 1) & mask) {
      slot& candidate = slots_[i];
      if (!candidate.used || candidate.channel == channel) return candidate;
    }
  }

  void go_direct() {
    auto direct = allocate<V>(channels);
    for (std::size_t i = 0; i < compact_size_; ++i) {
      if (slots_[i].used) direct[slots_[i].channel] = slots_[i].value;
    }
    direct_ = std::move(direct);
    slots_.reset();
  }

  std::unique_ptr<V[], release> direct_;
  std::unique_ptr<slot[], release> slots_;
  std::size_t compact_size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace tanvex::plan

#endif  // TANVEX_PLAN_CHANNEL_MAP_H
