// Test helpers: Rust source text to tokens, with the map that tells which line and
// column each span names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tokens/source.hpp"  // lex, SourceMap
#include "tokens/tokens.hpp"

namespace proselabel::testing {

struct Lexed {
    tokens::TokenStream stream;
    tokens::SourceMap map;
};

inline Lexed lex_source(std::string_view source) {
    Lexed out;
    tokens::LexError error;
    auto stream = tokens::lex(source, &out.map, &error);
    if (!stream) {
        ADD_FAILURE() << "does not lex: " << error.message << " at " << error.where.line << ":"
                      << error.where.column << "\n" << source;
        return out;
    }
    out.stream = std::move(*stream);
    return out;
}

}  // namespace proselabel::testing
