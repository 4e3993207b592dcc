// What every fuzz input must satisfy, shared by the fuzz targets. A broken property
// prints what broke and aborts, which libFuzzer records as a crash with its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>   // fprintf: the harness may talk, the core may not
#include <cstdlib>  // abort
#include <string>
#include <vector>

#include "base.hpp"
#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

namespace fuzz {

using proselabel::tokens::Span;
using proselabel::tokens::Token;
using proselabel::tokens::TokenStream;

inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

// The wire encoding of `stream`, as text the harness can compare.
inline std::string encode(const TokenStream& stream) {
    proselabel::String out;
    proselabel::tokens::encode(stream, out);
    return std::string(out.data(), out.size());
}

// The spans that occur in `stream`, as flags indexed by span, sized `limit`; the
// buffer is flat, so one pass sees nested tokens too.
inline std::vector<bool> spans_of(const TokenStream& stream, std::uint32_t limit) {
    std::vector<bool> seen(limit, false);
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        require(stream[i].span < limit, "an input span lies outside the span table");
        seen[stream[i].span] = true;
    }
    return seen;
}

// Every span of the output is an input span or the call-site or mixed-site span.
inline void require_known_spans(const TokenStream& out, const std::vector<bool>& input_spans) {
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        const Span s = out[i].span;
        const bool known = s == proselabel::tokens::call_site || s == proselabel::tokens::mixed_site ||
                           (s < input_spans.size() && input_spans[s]);
        require(known, "an output token carries a span that is not in the input");
    }
}

// Every group's recorded extent stays inside its parent's, so a cursor never leaves
// the buffer.
inline void require_well_nested(const TokenStream& stream) {
    std::vector<std::uint32_t> ends{stream.size()};
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        while (i >= ends.back()) ends.pop_back();
        if (stream[i].is_group()) {
            const std::uint64_t end = std::uint64_t{i} + 1 + stream[i].size;
            require(end <= ends.back(), "a group reaches past its parent");
            ends.push_back(static_cast<std::uint32_t>(end));
        }
    }
}

// The trees at the top level of `stream`.
inline std::vector<const Token*> top_level(const TokenStream& stream) {
    std::vector<const Token*> trees;
    for (auto cursor = stream.cursor(); !cursor.at_end();) trees.push_back(&cursor.next());
    return trees;
}

// `#[...]* const _ : () = { ... } ;`
inline bool is_expansion(const TokenStream& stream) {
    using proselabel::tokens::Delimiter;
    const std::vector<const Token*> out = top_level(stream);
    std::size_t n = out.size(), i = 0;
    while (i + 1 < n && out[i]->is_punct('#') && out[i + 1]->is_group(Delimiter::Bracket)) i += 2;
    if (i == 0 || n - i != 7) return false;
    return stream.is_ident(*out[i], "const") && stream.is_ident(*out[i + 1], "_") && out[i + 2]->is_punct(':') &&
           out[i + 3]->is_group(Delimiter::Parenthesis) && out[i + 3]->size == 0 &&
           out[i + 4]->is_punct('=') && out[i + 5]->is_group(Delimiter::Brace) &&
           out[i + 6]->is_punct(';');
}

// `::core::compile_error! { "message" }`
inline bool is_compile_error(const TokenStream& stream) {
    using proselabel::tokens::Delimiter;
    const std::vector<const Token*> out = top_level(stream);
    if (out.size() != 8) return false;
    const bool shape = out[0]->is_punct(':') && out[1]->is_punct(':') && stream.is_ident(*out[2], "core") &&
                       out[3]->is_punct(':') && out[4]->is_punct(':') &&
                       stream.is_ident(*out[5], "compile_error") && out[6]->is_punct('!') &&
                       out[7]->is_group(Delimiter::Brace);
    if (!shape || out[7]->size != 1) return false;
    const Token& body = *(out[7] + 1);  // a group's contents follow it in the buffer
    return body.is_literal() && proselabel::tokens::is_string_literal(stream.text(body));
}

// Walks wire bytes by their framing alone, independent of the decoder: every record
// complete, groups closed in order and all closed at the end.
inline bool wire_well_framed(const std::uint8_t* data, std::size_t size) {
    auto u32_at = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = (v << 8) | data[at + static_cast<std::size_t>(k)];
        return v;
    };
    std::size_t i = 0, depth = 0;
    while (i < size) {
        char tag = static_cast<char>(data[i]);
        std::size_t fixed = tag == 'I' ? 10 : tag == 'P' ? 7 : tag == 'L' ? 9 : tag == 'O' ? 6 : 1;
        if (tag != 'I' && tag != 'P' && tag != 'L' && tag != 'O' && tag != 'C') return false;
        if (size - i < fixed) return false;
        if (tag == 'I' || tag == 'L') {
            std::uint32_t len = u32_at(i + fixed - 4);
            if (size - i - fixed < len) return false;
            i += fixed + len;
        } else {
            i += fixed;
        }
        if (tag == 'O') ++depth;
        if (tag == 'C') {
            if (depth == 0) return false;
            --depth;
        }
    }
    return depth == 0;
}

}  // namespace fuzz
