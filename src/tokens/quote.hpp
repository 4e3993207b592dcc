// Quasi-quotation. A template is Rust source text, tokenized once, whose tokens carry
// the call-site span (`::` and other multi-character operators become joint + alone
// punctuation); `#name` marks a place where an interpolated value goes (a `#` that is
// not followed by an identifier, as in `#[allow(...)]`, stays a `#`). Templates are the
// derive's own text, so their tokenizer knows only what they use: identifiers,
// punctuation, groups and string literals without escapes; it is not the lexer. Expansion copies
// the template's tokens into the output and lets each interpolated value emit itself
// right there, so nested templates write straight into one buffer.
//
//     static const Template impl_head("impl #generics ::core::fmt::Display for #name");
//     impl_head.expand(out, {{"generics", impl_generics}, {"name", input.ident}});
//     impl_head.expand(out, {{"body", emitter([&](TokenStream& out) { ... })}});
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base.hpp"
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
    Interpolation(Str name, const T& value)
        : name_(name), value_(&value), emit_(&emit_erased<T>) {}

    Str name() const { return name_; }
    void emit_into(TokenStream& out) const { emit_(value_, out); }

private:
    template <class T>
    static void emit_erased(const void* value, TokenStream& out) {
        // Straight to the value: -Og inlines no layer in between.
        static_cast<const T*>(value)->emit_tokens(out);
    }
    Str name_;
    const void* value_;
    void (*emit_)(const void*, TokenStream&);
};

class Template {
public:
    // A source that does not tokenize is a programming error and terminates.
    explicit Template(Str source);
    // A placeholder without a value in `values` is a programming error and terminates.
    void expand(TokenStream& out, std::initializer_list<Interpolation> values) const;
    TokenStream expand(std::initializer_list<Interpolation> values) const;

private:
    // What expansion does at one template position, in template order: copy a run of
    // whole trees that holds no placeholder, open a group that holds one, or emit a
    // placeholder's value.
    struct Step {
        enum class Kind : std::uint8_t { Run, Open, Value };
        Kind kind;
        std::uint32_t begin;
        std::uint32_t end;  // runs: past the last tree; groups: past their contents
        // Runs: the stretch of the template's arena that holds their text.
        std::uint32_t text_begin;
        std::uint32_t text_end;
    };

    TokenStream tokens_;  // placeholders are kept as their identifier, flagged below
    Vec<std::uint32_t> placeholders_;  // indices of placeholder identifiers, ascending
    Vec<Step> steps_;
};

// Fixed text turned into tokens with the call-site span, such as the string literal
// `": "`; terminates on text that does not tokenize.
TokenStream parse_fixed(Str source);

}  // namespace proselabel::tokens
