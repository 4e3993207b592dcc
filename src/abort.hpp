// An abort ends the whole expansion with a message that the compiler shows. It is an
// exception that only the entry point of the core catches, so it unwinds through every
// layer in between untouched. The message is kept inline: the messages are short, and
// an abort must not need memory to report that it ran out of it.
#pragma once

#include <cstddef>  // size_t
#include <cstring>  // memcpy

#include "base.hpp"

namespace proselabel {

struct Abort {
    char text[1024];
    std::size_t size = 0;

    Str message() const { return Str(text, size); }
    void add(Str part) {
        const std::size_t n = part.size() < sizeof text - size ? part.size() : sizeof text - size;
        if (n) std::memcpy(text + size, part.data(), n);
        size += n;
    }
};

// `first` followed by `second`.
[[noreturn]] inline void abort_expansion(Str first, Str second = Str()) {
    Abort abort;
    abort.add(first);
    abort.add(second);
    throw abort;
}

}  // namespace proselabel
