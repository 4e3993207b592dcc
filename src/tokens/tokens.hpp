// Token trees of the Rust language, modelled the way the compiler hands them to a
// procedural macro: a stream of identifiers, punctuation, literals and delimited
// groups, each carrying a span. Spans are small integers: two reserved values name the
// call site and the mixed site, every other value names one token of the input (the
// bridge keeps the table that maps them back to the compiler's spans).
//
// Groups nest, so deep input could exhaust the call stack; a TokenStream therefore
// destroys and copies its nested groups with an explicit worklist, and the lexer,
// printer and wire format walk them the same way. Template expansion recurses only over
// the template's own nesting. The parser still refuses input nested deeper than
// `max_depth`, since its grammar functions do recurse.
#pragma once

#include <cstddef>      // size_t
#include <cstdint>      // uint32_t
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>      // std::move, std::pair
#include <vector>

namespace proselabel::tokens {

using Span = std::uint32_t;
inline constexpr Span call_site = 0;
inline constexpr Span mixed_site = 1;
inline constexpr Span first_input_span = 2;

enum class Spacing : std::uint8_t { Alone, Joint };
enum class Delimiter : std::uint8_t { Parenthesis, Brace, Bracket, None };
enum class TokenKind : std::uint8_t { Group, Ident, Punct, Literal };

// An identifier; `name` never holds the `r#` of a raw identifier, `raw` says it was
// there. Two identifiers are equal when their texts (with `r#`) are equal.
struct Ident {
    std::string name;
    bool raw = false;
    Span span = call_site;

    Ident() = default;
    // Accepts "r#name" as a raw identifier; keywords and "_" are accepted as they are.
    Ident(std::string_view text, Span span);
    static Ident from_parts(std::string name, bool raw, Span span);
    std::string text() const;  // with the `r#` of a raw identifier
    bool operator==(const Ident& other) const { return raw == other.raw && name == other.name; }
    bool operator!=(const Ident& other) const { return !(*this == other); }
};

struct Punct {
    char ch = '?';
    Spacing spacing = Spacing::Alone;
    Span span = call_site;
};

// A literal as source text ("a\n", r#"x"#, 1u8, b'c', ...), decoded on demand.
struct Literal {
    std::string text;
    Span span = call_site;

    // A normal string literal whose value is `value`, escaped as needed, no suffix.
    static Literal string(std::string_view value, Span span);

    bool is_string() const { return string_value().has_value(); }
    // The value of a normal or raw string literal (suffix allowed and ignored); nullopt
    // for every other literal kind (byte string, C string, char, number, bool) and for
    // text that is no well-formed string literal.
    std::optional<std::string> string_value() const;
    bool is_raw_string() const;
    std::string_view suffix() const;  // "" when there is none; only for string literals
};

class TokenTree;

class TokenStream {
public:
    TokenStream() = default;
    TokenStream(const TokenStream& other);
    TokenStream(TokenStream&& other) noexcept;
    TokenStream& operator=(const TokenStream& other);
    TokenStream& operator=(TokenStream&& other) noexcept;
    ~TokenStream();

    void push(TokenTree tree);
    void reserve(std::size_t capacity);
    void extend(const TokenStream& other);
    void extend(TokenStream&& other);

    bool empty() const;
    std::size_t size() const;
    const TokenTree& operator[](std::size_t i) const;
    TokenTree& operator[](std::size_t i);
    const TokenTree* begin() const;
    const TokenTree* end() const;
    TokenTree* begin();
    TokenTree* end();
    const TokenTree& back() const;

    void emit_tokens(TokenStream& out) const { out.extend(*this); }

private:
    std::vector<TokenTree> trees_;
};

struct Group {
    Delimiter delimiter = Delimiter::Parenthesis;
    TokenStream stream;
    Span span = call_site;
};

class TokenTree {
public:
    TokenTree(Ident ident);
    TokenTree(Punct punct);
    TokenTree(Literal literal);
    TokenTree(Group group);

    TokenKind kind() const { return kind_; }
    Span span() const { return span_; }
    void set_span(Span span) { span_ = span; }

    bool is_group() const { return kind_ == TokenKind::Group; }
    bool is_ident() const { return kind_ == TokenKind::Ident; }
    bool is_punct() const { return kind_ == TokenKind::Punct; }
    bool is_literal() const { return kind_ == TokenKind::Literal; }
    // An identifier with exactly this text ("r#x" for a raw one).
    bool is_ident(std::string_view text) const;
    bool is_punct(char ch) const { return kind_ == TokenKind::Punct && ch_ == ch; }
    bool is_group(Delimiter d) const { return kind_ == TokenKind::Group && delimiter_ == d; }

    // Accessors; each is valid only for its own kind.
    const std::string& ident_name() const { return text_; }
    bool ident_raw() const { return raw_; }
    std::string ident_text() const;
    char punct_char() const { return ch_; }
    Spacing spacing() const { return spacing_; }
    const std::string& literal_text() const { return text_; }
    Delimiter delimiter() const { return delimiter_; }
    const TokenStream& stream() const { return stream_; }
    TokenStream& stream() { return stream_; }

    // Copies out as a value type; valid only for the matching kind.
    Ident as_ident() const { return Ident::from_parts(text_, raw_, span_); }
    Punct as_punct() const { return Punct{ch_, spacing_, span_}; }
    Literal as_literal() const { return Literal{text_, span_}; }

    void emit_tokens(TokenStream& out) const { out.push(*this); }

private:
    friend class TokenStream;
    TokenKind kind_;
    bool raw_ = false;
    char ch_ = 0;
    Spacing spacing_ = Spacing::Alone;
    Delimiter delimiter_ = Delimiter::Parenthesis;
    Span span_ = call_site;
    std::string text_;
    TokenStream stream_;
};

// The depth of group nesting below the stream's top level (0 for a flat stream),
// computed without recursion; stops counting at `limit` + 1.
std::size_t nesting_depth(const TokenStream& stream, std::size_t limit);
inline constexpr std::size_t max_depth = 256;

// ---------------------------------------------------------------------------------
// Emitting: every value that renders itself appends to a stream through
// `emit_tokens(TokenStream&) const`.

inline void emit(TokenStream& out, const Ident& v) { out.push(TokenTree(v)); }
inline void emit(TokenStream& out, const Punct& v) { out.push(TokenTree(v)); }
inline void emit(TokenStream& out, const Literal& v) { out.push(TokenTree(v)); }
inline void emit(TokenStream& out, const Group& v) { out.push(TokenTree(v)); }
template <class T>
auto emit(TokenStream& out, const T& v) -> decltype(v.emit_tokens(out)) { v.emit_tokens(out); }
template <class T>
void emit(TokenStream& out, const std::optional<T>& v) {
    if (v) emit(out, *v);
}

template <class Range>
void append_all(TokenStream& out, const Range& items) {
    for (const auto& item : items) emit(out, item);
}
template <class Range, class Sep>
void append_separated(TokenStream& out, const Range& items, const Sep& sep) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) emit(out, sep);
        first = false;
        emit(out, item);
    }
}
template <class Range, class Term>
void append_terminated(TokenStream& out, const Range& items, const Term& term) {
    for (const auto& item : items) {
        emit(out, item);
        emit(out, term);
    }
}

// ---------------------------------------------------------------------------------
// Quasi-quotation. A template is Rust source text, lexed once, whose tokens carry the
// call-site span; `#name` marks a place where an interpolated value goes (a `#` that
// is not followed by an identifier, as in `#[allow(...)]`, stays a `#`).
//
//     static const Template impl_head("impl #generics ::core::fmt::Display for #name");
//     impl_head.expand(out, {{"generics", impl_generics}, {"name", input.ident}});

class Interpolation {
public:
    template <class T>
    Interpolation(const char* name, const T& value)
        : name_(name), value_(&value), emit_(&emit_erased<T>) {}
    // A stream handed over with std::move is moved into the output, not copied; such a
    // placeholder may appear only once in its template.
    Interpolation(const char* name, TokenStream&& value)
        : name_(name), value_(&value), movable_(&value), emit_(nullptr) {}

    std::string_view name() const { return name_; }
    void emit_into(TokenStream& out) const;

private:
    template <class T>
    static void emit_erased(const void* value, TokenStream& out) {
        emit(out, *static_cast<const T*>(value));
    }
    std::string_view name_;
    const void* value_;
    TokenStream* movable_ = nullptr;
    mutable bool moved_ = false;
    void (*emit_)(const void*, TokenStream&);
};

class Template {
public:
    // The source must lex; a template that does not is a programming error and
    // terminates.
    explicit Template(std::string_view source);
    void expand(TokenStream& out, std::initializer_list<Interpolation> values) const;
    TokenStream expand(std::initializer_list<Interpolation> values) const;

private:
    TokenStream tokens_;
};

// Fixed text turned into tokens with the call-site span, such as the string literal
// `": "`; terminates on text that does not lex.
TokenStream parse_fixed(std::string_view source);

// ---------------------------------------------------------------------------------
// Lexer: Rust source text to tokens. Each token gets its own span (from
// `first_input_span` on, in source order) and `SourceMap` records its line and column,
// so tests can state which token a span names. Doc comments become `#[doc = "..."]`
// (inner ones `#![doc = "..."]`) whose tokens all carry the comment's span.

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

// Returns nullopt and fills `error` (when given) on text that does not lex (an
// unterminated string or comment, an unbalanced delimiter, a stray character).
std::optional<TokenStream> lex(std::string_view source, SourceMap* map = nullptr,
                               LexError* error = nullptr);
// The same, but every token carries `span` and no map is kept (templates).
std::optional<TokenStream> lex_with_span(std::string_view source, Span span,
                                         LexError* error = nullptr);

// ---------------------------------------------------------------------------------
// Printer: tokens back to Rust source, one blank between tokens except after a joint
// punctuation mark, groups as `( ... )`, `[ ... ]`, `{ ... }` (an invisible group as
// `⟦ ... ⟧`, an empty group as `()`). With a map, every token is followed by
// `@line:column` (`@call` and `@mixed` for the two reserved spans, `@?` for a span the
// map does not know); a group shows its span right after its opening delimiter, as in
// `(@1:5 a@1:6 )`.
std::string to_string(const TokenStream& stream);
std::string to_string_with_spans(const TokenStream& stream, const SourceMap& map);

// ---------------------------------------------------------------------------------
// Character classes shared by the lexer and the literal decoder.
namespace detail {

// Decodes the UTF-8 sequence at `text[pos]`, advancing `pos`; nullopt on a malformed or
// truncated sequence (overlong forms and surrogates included), leaving `pos` as it was.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);
// Letters and digits of identifiers: ASCII ones plus an approximation of Unicode's
// XID classes (non-ASCII code points outside the known space, punctuation and symbol
// blocks).
bool is_ident_start(char32_t c);
bool is_ident_continue(char32_t c);
// A whole identifier (no `r#`), as a literal suffix must be.
bool is_identifier(std::string_view text);

}  // namespace detail

}  // namespace proselabel::tokens
