// Quasi-quotation. A template is Rust source text, lexed once, whose tokens carry the
// call-site span (`::` and other multi-character operators become joint + alone
// punctuation); `#name` marks a place where an interpolated value goes (a `#` that is
// not followed by an identifier, as in `#[allow(...)]`, stays a `#`). Expansion copies
// the template's tokens into the output and lets each interpolated value emit itself
// right there, so nested templates write straight into one buffer.
//
//     static const Template impl_head("impl #generics ::core::fmt::Display for #name");
//     impl_head.expand(out, {{"generics", impl_generics}, {"name", input.ident}});
//     impl_head.expand(out, {{"body", emitter([&](TokenStream& out) { ... })}});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "tokens/tokens.hpp"

namespace proselabel::tokens {

// A value that emits itself by calling `f(out)`.
template <class F>
struct Emitter {
    F f;
    void emit_tokens(TokenStream& out) const { f(out); }
};
template <class F>
Emitter<F> emitter(F f) {
    return Emitter<F>{f};
}

class Interpolation {
public:
    template <class T>
    Interpolation(const char* name, const T& value)
        : name_(name), value_(&value), emit_(&emit_erased<T>) {}

    std::string_view name() const { return name_; }
    void emit_into(TokenStream& out) const { emit_(value_, out); }

private:
    template <class T>
    static void emit_erased(const void* value, TokenStream& out) {
        emit(out, *static_cast<const T*>(value));
    }
    std::string_view name_;
    const void* value_;
    void (*emit_)(const void*, TokenStream&);
};

class Template {
public:
    // The source must lex; a template that does not is a programming error and
    // terminates.
    explicit Template(std::string_view source);
    // A placeholder without a value in `values` is a programming error and terminates.
    void expand(TokenStream& out, std::initializer_list<Interpolation> values) const;
    TokenStream expand(std::initializer_list<Interpolation> values) const;

private:
    TokenStream tokens_;  // placeholders are kept as their identifier, flagged below
    std::vector<std::uint32_t> placeholders_;  // indices of placeholder identifiers, ascending
};

// Fixed text turned into tokens with the call-site span, such as the string literal
// `": "`; terminates on text that does not lex.
TokenStream parse_fixed(std::string_view source);

}  // namespace proselabel::tokens
