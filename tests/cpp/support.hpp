// Test helpers: Rust source text to tokens, with the map that tells which line and
// column each span names, and conversions between the core's text types and the
// standard library's, so tests can compare and print them.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "base.hpp"
#include "tokens/source.hpp"  // lex, SourceMap
#include "tokens/tokens.hpp"

namespace proselabel {

// Found by GoogleTest through argument-dependent lookup, so failures show the text.
inline void PrintTo(Str text, std::ostream* os) { *os << '"' << std::string_view(text.data(), text.size()) << '"'; }
inline void PrintTo(const String& text, std::ostream* os) { PrintTo(text.str(), os); }
inline std::ostream& operator<<(std::ostream& os, Str text) { return os << std::string_view(text.data(), text.size()); }
inline std::ostream& operator<<(std::ostream& os, const String& text) { return os << text.str(); }

}  // namespace proselabel

namespace proselabel::testing {

inline std::string str(Str text) { return std::string(text.data(), text.size()); }
inline std::string str(const String& text) { return str(text.str()); }
// A view of `text`, which must outlive it (a named string, not a temporary).
inline Str to_str(std::string_view text) { return Str(text.data(), text.size()); }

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
