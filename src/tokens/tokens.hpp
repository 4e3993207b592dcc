// Token trees of the Rust language, stored flat. A `TokenStream` is one buffer of
// `Token` records in pre-order plus one arena that holds the text of its identifiers
// and literals; a group's record is followed by its contents and says how many entries
// they take, so a cursor steps over a whole group in one move and no tree owns another.
// Spans are small integers: two reserved values name the call site and the mixed site,
// every other value names one token of the input (the bridge keeps the table that maps
// them back to the compiler's spans).
//
// Reading goes through `Cursor`, two indices into a buffer that a trial parse copies.
// Syntax nodes borrow `Range`s of the input buffer, which lives for the whole call.
// Output is appended: tokens are pushed, a group is opened and later closed around
// what was pushed in between, and ranges of another buffer are copied in whole.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint32_t

#include "base.hpp"

namespace proselabel::tokens {

using Span = std::uint32_t;
inline constexpr Span call_site = 0;
inline constexpr Span mixed_site = 1;
inline constexpr Span first_input_span = 2;

enum class Spacing : std::uint8_t { Alone, Joint };
enum class Delimiter : std::uint8_t { Parenthesis, Brace, Bracket, None };
enum class TokenKind : std::uint8_t { Group, Ident, Punct, Literal };

// One entry of a buffer; which fields mean something depends on `kind`.
struct Token {
    TokenKind kind = TokenKind::Punct;
    Delimiter delimiter = Delimiter::Parenthesis;  // groups
    Spacing spacing = Spacing::Alone;              // punctuation
    bool raw = false;                              // identifiers written `r#name`
    char ch = 0;                                   // punctuation
    Span span = call_site;
    std::uint32_t begin = 0;  // identifiers and literals: offset of the text in the arena
    std::uint32_t size = 0;   // identifiers and literals: length of the text;
                              // groups: the number of entries of their contents

    bool is_group() const { return kind == TokenKind::Group; }
    bool is_group(Delimiter d) const { return kind == TokenKind::Group && delimiter == d; }
    bool is_ident() const { return kind == TokenKind::Ident; }
    bool is_punct() const { return kind == TokenKind::Punct; }
    bool is_punct(char c) const { return kind == TokenKind::Punct && ch == c; }
    bool is_literal() const { return kind == TokenKind::Literal; }
    // The entries this tree takes in its buffer: itself and, for a group, its contents.
    std::uint32_t width() const { return kind == TokenKind::Group ? size + 1 : 1; }
};

class TokenStream;
class Cursor;

// A run of whole trees of one buffer, which must outlive the range. An empty range
// may have no buffer at all.
struct Range {
    const TokenStream* stream = nullptr;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    bool empty() const { return begin == end; }
    Cursor cursor() const;
    // The span of the first tree and of the last tree at the range's top level;
    // call site when the range is empty.
    Span first_span() const;
    Span last_span() const;
    void emit_tokens(TokenStream& out) const;
};

// Move-only: copying a buffer is never what a caller means by accident (`clone`).
class TokenStream {
public:
    TokenStream() = default;
    TokenStream(TokenStream&&) = default;
    TokenStream& operator=(TokenStream&&) = default;
    TokenStream clone() const;

    // Reading.
    bool empty() const { return tokens_.empty(); }
    std::uint32_t size() const { return tokens_.size(); }
    const Token& operator[](std::uint32_t i) const { return tokens_[i]; }
    Token& operator[](std::uint32_t i) { return tokens_[i]; }
    const Token& back() const { return tokens_.back(); }
    // The name of an identifier (without `r#`) or the source text of a literal.
    Str text(const Token& t) const { return Str(text_.data() + t.begin, t.size); }
    // The text of an identifier as written, `r#` included.
    String ident_text(const Token& t) const;
    // Whether `t` is an identifier whose text as written is `text` ("r#x" for a raw one).
    bool is_ident(const Token& t, Str text) const;
    Cursor cursor() const;  // over the top level
    Range range() const { return Range{this, 0, size()}; }

    // Building.
    void reserve(std::size_t tokens, std::size_t text_bytes);
    void push_ident(Str name, bool raw, Span span);
    // Accepts "r#name" as a raw identifier; keywords and "_" are accepted as they are.
    void push_ident(Str text, Span span);
    void push_punct(char ch, Spacing spacing, Span span);
    void push_literal(Str source_text, Span span);
    // A normal string literal whose value is `value`, escaped as needed.
    void push_string_literal(Str value, Span span);
    // Opens a group; everything pushed until `close_group(index)` is its contents.
    std::uint32_t open_group(Delimiter delimiter, Span span);
    void close_group(std::uint32_t index);
    // Copies the whole trees [begin, end) of `from` (which may be this stream).
    void append(const TokenStream& from, std::uint32_t begin, std::uint32_t end);
    // `append` for trees whose texts all lie in [text_begin, text_end) of `from`'s arena
    // (an empty stretch when they have none), which a caller that copies the same trees
    // again and again works out once.
    void append_within(const TokenStream& from, std::uint32_t begin, std::uint32_t end,
                       std::uint32_t text_begin, std::uint32_t text_end);
    void append(const TokenStream& from) { append(from, 0, from.size()); }

    void emit_tokens(TokenStream& out) const { out.append(*this); }

private:
    // Decoding (wire.cpp) writes its entries and their text straight into room it takes
    // once, since a push per token costs a call or more per token at -Og.
    friend bool decode(const std::uint8_t* data, std::size_t size, std::uint32_t span_limit,
                       TokenStream& out);
    // The text's offset in the arena, to which it is appended; it may be text of this
    // very arena.
    std::uint32_t add_text(Str text);
    // A new entry with only `kind` and `span` set; the caller has made room for it.
    Token& entry_within(TokenKind kind, Span span);
    void grow_tokens();  // room for one more entry
    Vec<Token> tokens_;
    String text_;
};

// A position in a run of trees; copying it is how a parse looks ahead or tries.
class Cursor {
public:
    Cursor() = default;
    Cursor(const TokenStream& stream, std::uint32_t begin, std::uint32_t end)
        : stream_(&stream), pos_(begin), end_(end) {}

    bool at_end() const { return pos_ >= end_; }
    // The current tree, or the one `ahead` trees further; nullptr past the end.
    const Token* peek() const { return at_end() ? nullptr : &(*stream_)[pos_]; }
    const Token* peek(std::size_t ahead) const { return ahead == 0 ? peek() : peek_far(ahead); }
    // Steps past the current tree (a group with all its contents).
    void bump() { pos_ += (*stream_)[pos_].width(); }
    const Token& next() {
        const Token& t = (*stream_)[pos_];
        bump();
        return t;
    }
    // The contents of the current tree, which must be a group.
    Cursor contents() const { return Cursor(*stream_, pos_ + 1, pos_ + 1 + (*stream_)[pos_].size); }

    const TokenStream& stream() const { return *stream_; }
    std::uint32_t pos() const { return pos_; }
    std::uint32_t end() const { return end_; }
    Str text(const Token& t) const { return stream_->text(t); }
    // The trees from `begin` (an earlier position of this cursor) up to here.
    Range range_from(std::uint32_t begin) const { return Range{stream_, begin, pos_}; }
    Range rest() const { return Range{stream_, pos_, end_}; }

    bool punct(char ch, std::size_t ahead = 0) const;
    bool ident(Str text, std::size_t ahead = 0) const;  // "r#x" for a raw one
    bool any_ident(std::size_t ahead = 0) const;
    bool group(Delimiter d, std::size_t ahead = 0) const;
    bool literal(std::size_t ahead = 0) const;

private:
    const Token* peek_far(std::size_t ahead) const;  // `peek(ahead)` past the current tree
    const TokenStream* stream_ = nullptr;
    std::uint32_t pos_ = 0;
    std::uint32_t end_ = 0;
};

// The parser asks these of nearly every token, mostly about the current one. Each
// tells the current one apart itself: `peek(ahead)` makes a call, and -Og inlines
// nothing that does, so going through it cost every question a second call.
inline bool Cursor::punct(char ch, std::size_t ahead) const {
    const Token* t = ahead == 0 ? peek() : peek_far(ahead);
    return t != nullptr && t->is_punct(ch);
}
inline bool Cursor::ident(Str text, std::size_t ahead) const {
    const Token* t = ahead == 0 ? peek() : peek_far(ahead);
    return t != nullptr && stream_->is_ident(*t, text);
}
inline bool Cursor::any_ident(std::size_t ahead) const {
    const Token* t = ahead == 0 ? peek() : peek_far(ahead);
    return t != nullptr && t->is_ident();
}
inline bool Cursor::group(Delimiter d, std::size_t ahead) const {
    const Token* t = ahead == 0 ? peek() : peek_far(ahead);
    return t != nullptr && t->is_group(d);
}
inline bool Cursor::literal(std::size_t ahead) const {
    const Token* t = ahead == 0 ? peek() : peek_far(ahead);
    return t != nullptr && t->is_literal();
}

inline Cursor TokenStream::cursor() const { return Cursor(*this, 0, size()); }
inline Cursor Range::cursor() const { return stream ? Cursor(*stream, begin, end) : Cursor(); }
inline void Range::emit_tokens(TokenStream& out) const {
    if (stream) out.append(*stream, begin, end);
}

// The depth of group nesting below the stream's top level (0 for a flat stream);
// stops counting at `limit` + 1.
std::size_t nesting_depth(const TokenStream& stream, std::size_t limit);
inline constexpr std::size_t max_depth = 256;

// ---------------------------------------------------------------------------------
// Values that make tokens. `Ident` and `Literal` are views: their text is a string
// constant or the text of a buffer that outlives them.

struct Ident {
    Str name;  // never the `r#` of a raw identifier
    bool raw = false;
    Span span = call_site;

    Ident() = default;
    // Accepts "r#name" as a raw identifier; keywords and "_" are accepted as they are.
    Ident(Str text, Span span);
    static Ident from_parts(Str name, bool raw, Span span);
    // The identifier token `t` of `stream`.
    static Ident of(const TokenStream& stream, const Token& t) { return from_parts(stream.text(t), t.raw, t.span); }
    String text() const;  // with the `r#` of a raw identifier
    bool operator==(const Ident& other) const { return raw == other.raw && name == other.name; }
    bool operator!=(const Ident& other) const { return !(*this == other); }
    void emit_tokens(TokenStream& out) const { out.push_ident(name, raw, span); }
};

struct Punct {
    char ch = '?';
    Spacing spacing = Spacing::Alone;
    Span span = call_site;
    void emit_tokens(TokenStream& out) const { out.push_punct(ch, spacing, span); }
};

// A literal as source text ("a\n", r#"x"#, 1u8, b'c', ...), decoded on demand; a view,
// like `Ident`. A literal made from a value is pushed with `push_string_literal`.
struct Literal {
    Str text;
    Span span = call_site;

    static Literal of(const TokenStream& stream, const Token& t) { return Literal{stream.text(t), t.span}; }
    bool is_string() const;
    // The value of a normal or raw string literal, appended; false for anything else.
    bool string_value(String& out) const;
    void emit_tokens(TokenStream& out) const { out.push_literal(text, span); }
};

// ---------------------------------------------------------------------------------
// Literal values (literal.cpp). A suffix is allowed on string literals and ignored.

// Whether `text` is a well-formed normal or raw string literal (not byte or C string).
bool is_string_literal(Str text);
// Its value, appended to `out`; false, leaving `out` unspecified, for every other
// literal kind and for text that is no well-formed string literal.
bool string_value(Str text, String& out);
bool is_raw_string_literal(Str text);
Str literal_suffix(Str text);  // "" when there is none
// Appends `value` as the source text of a normal string literal.
void escape_string(Str value, String& out);

// ---------------------------------------------------------------------------------
// Character classes shared by the lexer, the literal decoder and doc cleaning
// (unicode.cpp).

// Decodes the UTF-8 sequence at `text[pos]` into `out`, advancing `pos`; false on a
// malformed or truncated sequence (overlong forms and surrogates included), leaving
// `pos` as it was.
bool decode_utf8(Str text, std::size_t& pos, char32_t& out);
// Letters and digits of identifiers: ASCII ones plus an approximation of Unicode's
// XID classes.
bool is_ident_start(char32_t c);
bool is_ident_continue(char32_t c);
bool is_identifier(Str text);  // a whole identifier, no `r#`
bool is_white_space(char32_t c);  // Unicode White_Space

// ---------------------------------------------------------------------------------
// Emitting: every value that renders itself appends to a stream through
// `emit_tokens(TokenStream&) const`.

template <class T>
void emit(TokenStream& out, const T& v) {
    v.emit_tokens(out);
}

template <class Items>
void append_all(TokenStream& out, const Items& items) {
    for (const auto& item : items) emit(out, item);
}
template <class Items, class Sep>
void append_separated(TokenStream& out, const Items& items, const Sep& sep) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) emit(out, sep);
        first = false;
        emit(out, item);
    }
}
template <class Items, class Term>
void append_terminated(TokenStream& out, const Items& items, const Term& term) {
    for (const auto& item : items) {
        emit(out, item);
        emit(out, term);
    }
}

}  // namespace proselabel::tokens
