#pragma once
/// A small open-addressing hash map keyed by a 32-bit colour: the quantizers' caches, asked once
/// per pixel, so it avoids the node allocations of the standard maps.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace zerimo {

/// Scatters the keys over the whole table and probes linearly: the order of ForEach depends on it.
struct MixedColorHash {
    static size_t First(uint32_t key, unsigned) {
        return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32);
    }
    static size_t Next(uint32_t, size_t slot, unsigned, unsigned) { return slot + 1; }
};

/// Keeps similar colours together: the colours of one 8 x 8 x 8 cube (same alpha) share a block of
/// 512 slots (a page of a table of 8-byte slots), placed at random, with the low three bits of red,
/// green and blue picking the slot in it. A lookup of a colour close to the last one then mostly
/// lands in a block already at hand, where a scattered table misses the processor caches on almost
/// every lookup. A taken slot sends the key to the same place of other blocks (double hashing over
/// the blocks), and after a few of those on linearly, which ends at a free slot.
struct LocalColorHash {
    static constexpr unsigned kBlockBits = 9;
    static constexpr unsigned kBlockProbes = 16;
    static size_t First(uint32_t key, unsigned bits) { return Block(key, bits, 0); }
    static size_t Next(uint32_t key, size_t slot, unsigned step, unsigned bits) {
        return step < kBlockProbes ? Block(key, bits, step) : slot + 1;
    }

  private:
    static size_t Block(uint32_t key, unsigned bits, unsigned step) {
        static constexpr std::array<uint16_t, 8> spread = {0, 1, 8, 9, 64, 65, 72, 73};
        const unsigned inBits = bits < kBlockBits ? bits : kBlockBits;
        const size_t within =
            size_t(spread[(key >> 8) & 7] << 2 | spread[(key >> 16) & 7] << 1 | spread[key & 7]) &
            ((size_t(1) << inBits) - 1);
        const uint64_t h = uint64_t(key & 0xFFF8F8F8u) * 0x9E3779B97F4A7C15ull;
        const size_t block = size_t(h >> 32) + size_t(step) * size_t((h >> 8) | 1);
        return block << inBits | within;
    }
};

template <class V, class Hash = MixedColorHash> class FlatMap {
  public:
    explicit FlatMap(size_t expected = 1024) { Rehash(Capacity(expected)); }

    /// The value stored for `key`, or null.
    const V* Find(uint32_t key) const {
        unsigned step = 1;
        for (size_t i = Hash::First(key, bits_) & mask_;; i = Hash::Next(key, i, step++, bits_) & mask_) {
            const Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.key == key) return &s.value;
        }
    }
    V* Find(uint32_t key) { return const_cast<V*>(static_cast<const FlatMap*>(this)->Find(key)); }
    /// The value under `key`, inserted as V{} when absent; valid until the next insertion.
    V& Get(uint32_t key) {
        if (V* v = Find(key)) return *v;
        Insert(key, V{});
        return *Find(key);
    }
    /// Stores `value` under `key` (replacing an earlier one).
    void Insert(uint32_t key, const V& value) {
        if ((size_ + 1) * 4 > capacity_ * 3) Rehash(capacity_ * 2);
        unsigned step = 1;
        for (size_t i = Hash::First(key, bits_) & mask_;; i = Hash::Next(key, i, step++, bits_) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) {
                s.used = true;
                s.key = key;
                s.value = value;
                ++size_;
                return;
            }
            if (s.key == key) {
                s.value = value;
                return;
            }
        }
    }
    size_t Size() const { return size_; }
    void Clear() { Rehash(capacity_); }
    /// Calls f(key, value) for every entry, in slot order.
    template <class F> void ForEach(F&& f) const {
        for (size_t i = 0; i < capacity_; ++i)
            if (slots_[i].used) f(slots_[i].key, slots_[i].value);
    }

  private:
    struct Slot {
        uint32_t key = 0;
        bool used = false;
        V value{};
    };
    static size_t Capacity(size_t expected) {
        size_t c = 16;
        while (c * 3 < expected * 4) c *= 2;
        return c;
    }
    // The slots come zeroed from calloc (an empty slot is all zeros), so the pages of a large table
    // that no key reaches are never touched.
    static_assert(std::is_trivially_copyable_v<V> && std::is_trivially_destructible_v<V>);
    struct Free {
        void operator()(Slot* p) const { std::free(p); }
    };
    void Rehash(size_t capacity) {
        std::unique_ptr<Slot[], Free> old(static_cast<Slot*>(std::calloc(capacity, sizeof(Slot))));
        if (!old) throw std::bad_alloc();
        old.swap(slots_);
        const size_t oldCapacity = capacity_;
        capacity_ = capacity;
        mask_ = capacity - 1;
        bits_ = 0;
        while ((size_t(1) << bits_) < capacity) ++bits_;
        size_ = 0;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].used) Insert(old[i].key, old[i].value);
    }

    std::unique_ptr<Slot[], Free> slots_;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    unsigned bits_ = 0;
    size_t size_ = 0;
};

} // namespace zerimo
