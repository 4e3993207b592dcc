// Rust source text and tokens, both ways, for tests, fuzzing and debugging; the crate
// itself does not build these (templates have a tokenizer of their own), so they may use
// the standard library freely.
//
// Lexer: each token gets its own span (from `first_input_span` on, in source order) and
// `SourceMap` records its line and column, so tests can state which token a span
// names. Doc comments become `#[doc = "..."]` (inner ones `#![doc = "..."]`) whose
// tokens all carry the comment's span.
//
// Printer: one blank between tokens except after a joint punctuation mark, groups as
// `( ... )`, `[ ... ]`, `{ ... }` (an invisible group as `⟦ ... ⟧`, an empty group as
// `()`). With a map, every token is followed by `@line:column` (`@call` and `@mixed` for
// the two reserved spans, `@?` for a span the map does not know); a group shows its
// span right after its opening delimiter, as in `(@1:5 a@1:6 )`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokens/tokens.hpp"

namespace proselabel::tokens {

struct LineColumn {
    std::uint32_t line = 0;    // from 1
    std::uint32_t column = 0;  // from 1, in characters
};

struct SourceMap {
    std::vector<LineColumn> locations;  // index = span - first_input_span
    // {0, 0} for the call-site and mixed-site spans and for unknown spans.
    LineColumn location(Span span) const;
};

struct LexError {
    std::string message;
    LineColumn where;
};

// nullopt, with `error` filled when given, on text that does not lex (an unterminated
// string or comment, an unbalanced delimiter, a stray character).
std::optional<TokenStream> lex(std::string_view source, SourceMap* map = nullptr,
                               LexError* error = nullptr);
// The same, but every token carries `span` and no map is kept (templates).
std::optional<TokenStream> lex_with_span(std::string_view source, Span span,
                                         LexError* error = nullptr);

std::string to_string(const TokenStream& stream);
std::string to_string(Range range);
std::string to_string_with_spans(const TokenStream& stream, const SourceMap& map);

}  // namespace proselabel::tokens
