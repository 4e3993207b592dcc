// Templates: lexed once, expanded many times.
//
// Construction lexes the source with the call-site span and copies it into the
// template's own buffer, dropping the `#` of every `#name` placeholder and recording
// the index of its identifier. Expansion is one pass over that buffer with an explicit
// stack of the groups it has opened in the output: it copies each token, opens a group
// where the template has one and closes it where the template's group ends, and at a
// placeholder lets the named value emit itself into the output right there.
#include <cstdlib>  // std::abort

#include "tokens/quote.hpp"
#include "tokens/source.hpp"

namespace proselabel::tokens {

namespace {

const Interpolation* find_value(std::initializer_list<Interpolation> values, std::string_view name) {
    for (const Interpolation& value : values) {
        if (value.name() == name) return &value;
    }
    return nullptr;
}

// A group opened in the output, and the template index at which it ends.
struct OpenGroup {
    std::uint32_t out_index;
    std::uint32_t end;
};

// Closes every group of `open` that ends at or before `pos`.
void close_groups_until(TokenStream& out, std::vector<OpenGroup>& open, std::uint32_t pos) {
    while (!open.empty() && open.back().end <= pos) {
        out.close_group(open.back().out_index);
        open.pop_back();
    }
}

void push_leaf(TokenStream& out, const TokenStream& from, const Token& t) {
    switch (t.kind) {
        case TokenKind::Ident: out.push_ident(from.text(t), t.raw, t.span); break;
        case TokenKind::Literal: out.push_literal(from.text(t), t.span); break;
        case TokenKind::Punct: out.push_punct(t.ch, t.spacing, t.span); break;
        case TokenKind::Group: break;
    }
}

}  // namespace

Template::Template(std::string_view source) {
    const TokenStream lexed = parse_fixed(source);
    tokens_.reserve(lexed.size(), lexed.size() * 8);
    std::vector<OpenGroup> open;
    for (std::uint32_t i = 0; i < lexed.size(); ++i) {
        close_groups_until(tokens_, open, i);
        const Token& t = lexed[i];
        // A `#` is a placeholder mark only when an identifier follows it in its own group.
        const std::uint32_t level_end = open.empty() ? lexed.size() : open.back().end;
        if (t.is_punct('#') && i + 1 < level_end && lexed[i + 1].is_ident()) {
            placeholders_.push_back(tokens_.size());
            continue;
        }
        if (t.is_group()) {
            open.push_back(OpenGroup{tokens_.open_group(t.delimiter, t.span), i + t.width()});
        } else {
            push_leaf(tokens_, lexed, t);
        }
    }
    close_groups_until(tokens_, open, lexed.size());
}

void Template::expand(TokenStream& out, std::initializer_list<Interpolation> values) const {
    if (out.empty()) out.reserve(tokens_.size(), tokens_.size() * 8);
    std::vector<OpenGroup> open;
    std::size_t next_placeholder = 0;
    for (std::uint32_t i = 0; i < tokens_.size(); ++i) {
        close_groups_until(out, open, i);
        const Token& t = tokens_[i];
        if (next_placeholder < placeholders_.size() && placeholders_[next_placeholder] == i) {
            ++next_placeholder;
            const Interpolation* value = find_value(values, tokens_.text(t));
            // A placeholder without a value is a bug in the calling code, not in the input.
            if (value == nullptr) std::abort();
            value->emit_into(out);
        } else if (t.is_group()) {
            open.push_back(OpenGroup{out.open_group(t.delimiter, t.span), i + t.width()});
        } else {
            push_leaf(out, tokens_, t);
        }
    }
    close_groups_until(out, open, tokens_.size());
}

TokenStream Template::expand(std::initializer_list<Interpolation> values) const {
    TokenStream out;
    expand(out, values);
    return out;
}

TokenStream parse_fixed(std::string_view source) {
    auto stream = lex_with_span(source, call_site);
    if (!stream) std::abort();
    return std::move(*stream);
}

}  // namespace proselabel::tokens
