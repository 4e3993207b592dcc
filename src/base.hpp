// The core's vocabulary types: a byte-string view, a growable array of plain values, an
// optional plain value, and an arena with growable arrays inside it. They stand in for <string_view>, <vector>, <string> and
// <optional>, whose headers each translation unit of the crate would otherwise parse
// again on every cold build of every user. Everything here holds trivially copyable
// values only, so a move is a copy of three words and nothing runs on destruction but
// `free`.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint32_t
#include <cstdlib>  // malloc, realloc, free
#include <cstring>  // memcmp, memcpy, memchr, strlen
#include <new>      // bad_alloc

namespace proselabel {

// A view of bytes, usually UTF-8 text; the bytes must outlive it.
class Str {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    constexpr Str() = default;
    constexpr Str(const char* data, std::size_t size) : data_(data), size_(size) {}
    // A string constant.
    template <std::size_t N>
    constexpr Str(const char (&text)[N]) : data_(text), size_(N - 1) {}
    static Str from_c(const char* text) { return Str(text, std::strlen(text)); }

    constexpr const char* data() const { return data_; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr char operator[](std::size_t i) const { return data_[i]; }
    char front() const { return data_[0]; }
    char back() const { return data_[size_ - 1]; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + size_; }

    Str substr(std::size_t pos, std::size_t n = npos) const {
        if (pos > size_) pos = size_;
        if (n > size_ - pos) n = size_ - pos;
        return Str(data_ + pos, n);
    }
    void remove_prefix(std::size_t n) { data_ += n; size_ -= n; }
    void remove_suffix(std::size_t n) { size_ -= n; }
    std::size_t find(char c, std::size_t from = 0) const {
        if (from >= size_) return npos;
        const void* at = std::memchr(data_ + from, c, size_ - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - data_) : npos;
    }
    bool starts_with(Str prefix) const { return size_ >= prefix.size_ && substr(0, prefix.size_) == prefix; }

    friend bool operator==(Str a, Str b) {
        return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
    }
    friend bool operator!=(Str a, Str b) { return !(a == b); }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Copies the first and the last `Word` of `n` bytes, sizeof(Word) <= n <= 2 * sizeof(Word),
// which together cover all of them.
template <class Word>
inline void copy_ends(char* to, const char* from, std::size_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Copies `n` bytes between blocks that do not overlap; short runs such as names go in a
// few loads and stores instead of a call.
inline void copy_bytes(char* to, const char* from, std::size_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        copy_ends<std::uint64_t>(to, from, n);
    } else if (n >= 4) {
        copy_ends<std::uint32_t>(to, from, n);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// A growable array of trivially copyable values in one block of memory. Copies are
// explicit (`clone`), so that no copy of a large buffer happens by accident.
template <class T>
class Vec {
    static_assert(__is_trivially_copyable(T), "Vec holds plain values only");

public:
    Vec() = default;
    Vec(const Vec&) = delete;
    Vec& operator=(const Vec&) = delete;
    Vec(Vec&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    Vec& operator=(Vec&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }
    ~Vec() { std::free(data_); }

    Vec clone() const {
        Vec out;
        out.append(data_, size_);
        return out;
    }

    std::uint32_t size() const { return size_; }
    std::uint32_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::uint32_t i) { return data_[i]; }
    const T& operator[](std::uint32_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    void reserve(std::size_t capacity) {
        if (capacity > capacity_) grow_to(capacity);
    }
    void push_back(const T& value) {
        if (size_ == capacity_) grow_to(size_ + 1);
        data_[size_++] = value;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    void truncate(std::uint32_t size) {
        if (size < size_) size_ = size;
    }
    // Whether `n` more values fit without growing.
    bool has_room(std::size_t n) const { return capacity_ - size_ >= n; }
    // `extend` for `n` values that fit (`has_room`): no call, so -Og inlines it.
    T* extend_within(std::size_t n) {
        T* out = data_ + size_;
        size_ += static_cast<std::uint32_t>(n);
        return out;
    }
    // Appends `n` uninitialised values and returns the first, for the caller to fill.
    T* extend(std::size_t n) {
        reserve(static_cast<std::size_t>(size_) + n);
        T* out = data_ + size_;
        size_ += static_cast<std::uint32_t>(n);
        return out;
    }
    // Appends `n` values; `values` may point into this array.
    void append(const T* values, std::size_t n) {
        if (n == 0) return;
        if (size_ + n > capacity_) {
            // Compared as integers: `values` may belong to another block.
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(values);
            const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data_);
            const bool inside = data_ && at >= base && at < base + size_ * sizeof(T);
            grow_to(size_ + n);
            if (inside) values = data_ + (at - base) / sizeof(T);
        }
        std::memcpy(static_cast<void*>(data_ + size_), values, n * sizeof(T));
        size_ += static_cast<std::uint32_t>(n);
    }

private:
    // Grows geometrically so that a run of pushes costs linear time in all. Kept out of
    // line so that the pushes that do not grow stay short.
    __attribute__((noinline)) void grow_to(std::size_t needed) {
        if (needed > UINT32_MAX / sizeof(T)) throw std::bad_alloc();
        std::size_t capacity = capacity_ < 8 ? 8 : static_cast<std::size_t>(capacity_) * 2;
        if (capacity < needed) capacity = needed;
        if (capacity > UINT32_MAX / sizeof(T)) capacity = needed;
        void* grown = std::realloc(static_cast<void*>(data_), capacity * sizeof(T));
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = static_cast<std::uint32_t>(capacity);
    }

    T* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// Owned, growable text.
class String {
public:
    String() = default;
    explicit String(Str text) { append(text); }
    String clone() const { return String(str()); }

    Str str() const { return Str(bytes_.data(), bytes_.size()); }
    std::uint32_t size() const { return bytes_.size(); }
    std::uint32_t capacity() const { return bytes_.capacity(); }
    bool empty() const { return bytes_.empty(); }
    char operator[](std::uint32_t i) const { return bytes_[i]; }
    const char* data() const { return bytes_.data(); }

    void reserve(std::size_t n) { bytes_.reserve(n); }
    void push_back(char c) { bytes_.push_back(c); }
    char* extend(std::size_t n) { return bytes_.extend(n); }
    bool has_room(std::size_t n) const { return bytes_.has_room(n); }
    char* extend_within(std::size_t n) { return bytes_.extend_within(n); }
    String& append(Str text) {
        bytes_.append(text.data(), text.size());
        return *this;
    }
    void truncate(std::uint32_t size) { bytes_.truncate(size); }
    void clear() { bytes_.clear(); }

    friend bool operator==(const String& a, Str b) { return a.str() == b; }

private:
    Vec<char> bytes_;
};

// An optional plain value.
template <class T>
class Option {
    static_assert(__is_trivially_copyable(T), "Option holds plain values only");

public:
    Option() = default;
    Option(const T& value) : value_(value), has_(true) {}

    bool has_value() const { return has_; }
    explicit operator bool() const { return has_; }
    T& operator*() { return value_; }
    const T& operator*() const { return value_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }
    void reset() { has_ = false; }

private:
    T value_{};
    bool has_ = false;
};

// Memory for plain values that live as long as the arena, such as one call's syntax
// tree. Blocks are never moved or freed before the arena is, so pointers into them stay
// valid while the arena object itself is moved around.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    Arena(Arena&& other) noexcept : head_(other.head_), next_size_(other.next_size_) { other.head_ = nullptr; }
    Arena& operator=(Arena&&) = delete;
    ~Arena() {
        while (head_) {
            Block* next = head_->next;
            std::free(head_);
            head_ = next;
        }
    }

    // Room for `n` values of T, uninitialised.
    template <class T>
    T* allocate(std::size_t n) {
        static_assert(__is_trivially_copyable(T), "the arena holds plain values only");
        static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned value");
        if (n > (SIZE_MAX >> 2) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_bytes(n * sizeof(T), alignof(T)));
    }

private:
    struct Block {
        Block* next;
        std::size_t size;
        std::size_t used;
    };
    static constexpr std::size_t header = (sizeof(Block) + alignof(std::max_align_t) - 1) /
                                          alignof(std::max_align_t) * alignof(std::max_align_t);

    void* allocate_bytes(std::size_t bytes, std::size_t align) {
        if (head_) {
            const std::size_t at = (head_->used + align - 1) / align * align;
            if (at + bytes <= head_->size) {
                head_->used = at + bytes;
                return reinterpret_cast<char*>(head_) + header + at;
            }
        }
        if (bytes > next_size_ / 2) {
            // A large request gets a block of its own behind the current one, which
            // keeps its room, and leaves the size of the next block as it was: doubling
            // from the large size would reserve far more than what follows needs.
            Block* block = new_block(bytes, bytes);
            if (head_) {
                block->next = head_->next;
                head_->next = block;
            } else {
                head_ = block;
            }
            return reinterpret_cast<char*>(block) + header;
        }
        // Blocks double in size, so the number of blocks stays logarithmic.
        head_ = new_block(next_size_, bytes);
        next_size_ *= 2;
        return reinterpret_cast<char*>(head_) + header;
    }

    // A block of `size` bytes with the first `used` taken, linked before the head.
    Block* new_block(std::size_t size, std::size_t used) {
        Block* block = static_cast<Block*>(std::malloc(header + size));
        if (!block) throw std::bad_alloc();
        *block = Block{head_, size, used};
        return block;
    }

    Block* head_ = nullptr;
    std::size_t next_size_ = 4096;  // of the next block that is not for one large request
};

// A growable array in arena memory; trivially copyable, so syntax nodes that hold it
// stay plain. Growth copies into fresh arena memory of twice the size and leaves the
// old copy behind, which keeps a run of pushes linear. A copy of a Seq shares its
// values: pushing to two copies of a Seq that still has spare room would write the same
// slot, so a Seq is pushed to only through the node that owns it.
template <class T>
class Seq {
public:
    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::uint32_t i) const { return data_[i]; }
    T& operator[](std::uint32_t i) { return data_[i]; }
    const T& back() const { return data_[size_ - 1]; }
    T& back() { return data_[size_ - 1]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }

    void push_back(Arena& arena, const T& value) {
        if (size_ == capacity_) grow(arena, capacity_ == 0 ? 1 : capacity_ * 2);
        data_[size_++] = value;
    }
    // Room for `capacity` values in all, so that pushes up to it do not copy.
    void reserve(Arena& arena, std::uint32_t capacity) {
        if (capacity > capacity_) grow(arena, capacity);
    }
    // A Seq of exactly these values.
    static Seq copy_of(Arena& arena, const T* values, std::uint32_t n) {
        Seq out;
        if (n == 0) return out;
        out.data_ = arena.allocate<T>(n);
        std::memcpy(static_cast<void*>(out.data_), values, n * sizeof(T));
        out.size_ = out.capacity_ = n;
        return out;
    }

private:
    void grow(Arena& arena, std::uint32_t capacity) {
        T* grown = arena.allocate<T>(capacity);
        if (size_) std::memcpy(static_cast<void*>(grown), data_, size_ * sizeof(T));
        data_ = grown;
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// Writes the decimal digits of `n` so that they end at `end`, which needs room for 20
// of them before it; returns where they start.
inline char* write_decimal(char* end, std::size_t n) {
    do {
        *--end = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return end;
}

}  // namespace proselabel
