// An abort ends the whole expansion with a message that the compiler shows. It is an
// exception that only the entry point of the core catches, so it unwinds through every
// layer in between untouched.
#pragma once

#include <string>
#include <utility>

namespace proselabel {

struct Abort {
    std::string message;
};

[[noreturn]] inline void abort_expansion(std::string message) { throw Abort{std::move(message)}; }

}  // namespace proselabel
