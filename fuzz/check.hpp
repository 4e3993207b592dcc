// What every fuzz input must satisfy, shared by the fuzz targets. A broken property
// prints what broke and aborts, which libFuzzer records as a crash with its input.
#pragma once

#include <cstdint>
#include <cstdio>   // fprintf: the harness may talk, the core may not
#include <cstdlib>  // abort
#include <string>
#include <vector>

#include "tokens/tokens.hpp"

namespace fuzz {

using proselabel::tokens::Span;
using proselabel::tokens::TokenStream;

inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

// Calls `visit` on every tree, nested ones included, without recursing.
template <class Visit>
void walk(const TokenStream& stream, Visit visit) {
    std::vector<const TokenStream*> work{&stream};
    while (!work.empty()) {
        const TokenStream* s = work.back();
        work.pop_back();
        for (const auto& tree : *s) {
            visit(tree);
            if (tree.is_group()) work.push_back(&tree.stream());
        }
    }
}

// The spans that occur in `stream`, as flags indexed by span, sized `limit`.
inline std::vector<bool> spans_of(const TokenStream& stream, std::uint32_t limit) {
    std::vector<bool> seen(limit, false);
    walk(stream, [&](const auto& tree) {
        require(tree.span() < limit, "an input span lies outside the span table");
        seen[tree.span()] = true;
    });
    return seen;
}

// Every span of the output is an input span or the call-site or mixed-site span.
inline void require_known_spans(const TokenStream& out, const std::vector<bool>& input_spans) {
    walk(out, [&](const auto& tree) {
        Span s = tree.span();
        bool known = s == proselabel::tokens::call_site || s == proselabel::tokens::mixed_site ||
                     (s < input_spans.size() && input_spans[s]);
        require(known, "an output token carries a span that is not in the input");
    });
}

// `#[...]* const _ : () = { ... } ;`
inline bool is_expansion(const TokenStream& out) {
    using proselabel::tokens::Delimiter;
    std::size_t n = out.size(), i = 0;
    while (i + 1 < n && out[i].is_punct('#') && out[i + 1].is_group(Delimiter::Bracket)) i += 2;
    if (i == 0 || n - i != 7) return false;
    return out[i].is_ident("const") && out[i + 1].is_ident("_") && out[i + 2].is_punct(':') &&
           out[i + 3].is_group(Delimiter::Parenthesis) && out[i + 3].stream().empty() &&
           out[i + 4].is_punct('=') && out[i + 5].is_group(Delimiter::Brace) &&
           out[i + 6].is_punct(';');
}

// `::core::compile_error! { "message" }`
inline bool is_compile_error(const TokenStream& out) {
    using proselabel::tokens::Delimiter;
    if (out.size() != 8) return false;
    bool shape = out[0].is_punct(':') && out[1].is_punct(':') && out[2].is_ident("core") &&
                 out[3].is_punct(':') && out[4].is_punct(':') && out[5].is_ident("compile_error") &&
                 out[6].is_punct('!') && out[7].is_group(Delimiter::Brace);
    if (!shape) return false;
    const TokenStream& body = out[7].stream();
    return body.size() == 1 && body[0].is_literal() && body[0].as_literal().is_string();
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
