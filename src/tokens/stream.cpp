// The flat buffer and its readers.
//
// Building appends records and their text: an identifier or literal writes its text
// at the end of the arena and records where it lies, a group records its index when
// it opens and learns its size when it closes. Copying a range of another buffer
// copies the records verbatim, since group sizes are relative, and only re-bases the
// text offsets into this arena. Nothing here holds a pointer into a vector across a
// push, so a buffer may append a range of itself. Readers step over whole trees with
// `width()`, which makes every walk linear and free of recursion.
#include <cstdint>    // UINT32_MAX, uintptr_t
#include <stdexcept>  // std::length_error when the arena outgrows 32-bit offsets

#include "tokens/tokens.hpp"

namespace proselabel::tokens {

namespace {

bool has_raw_prefix(std::string_view text) { return text.size() > 2 && text.substr(0, 2) == "r#"; }

bool has_text(const Token& t) { return t.kind == TokenKind::Ident || t.kind == TokenKind::Literal; }

}  // namespace

// ---------------------------------------------------------------------------------
// Building.

std::uint32_t TokenStream::add_text(std::string_view text) {
    const std::size_t begin = text_.size();
    if (text.size() > UINT32_MAX - begin) throw std::length_error("token text exceeds 4 GiB");
    // Compared as integers: ordering pointers into different objects is unspecified.
    const auto arena = reinterpret_cast<std::uintptr_t>(text_.data());
    const auto source = reinterpret_cast<std::uintptr_t>(text.data());
    if (source >= arena && source < arena + begin) {
        // Text of this very arena: the append may reallocate, so copy by offset.
        text_.append(text_, source - arena, text.size());
    } else {
        text_.append(text.data(), text.size());
    }
    return static_cast<std::uint32_t>(begin);
}

void TokenStream::reserve(std::size_t tokens, std::size_t text_bytes) {
    tokens_.reserve(tokens);
    text_.reserve(text_bytes);
}

void TokenStream::push_ident(std::string_view name, bool raw, Span span) {
    Token t;
    t.kind = TokenKind::Ident;
    t.raw = raw;
    t.span = span;
    t.size = static_cast<std::uint32_t>(name.size());
    t.begin = add_text(name);
    tokens_.push_back(t);
}

void TokenStream::push_ident(std::string_view text, Span span) {
    if (has_raw_prefix(text)) {
        push_ident(text.substr(2), true, span);
    } else {
        push_ident(text, false, span);
    }
}

void TokenStream::push_punct(char ch, Spacing spacing, Span span) {
    Token t;
    t.kind = TokenKind::Punct;
    t.ch = ch;
    t.spacing = spacing;
    t.span = span;
    tokens_.push_back(t);
}

void TokenStream::push_literal(std::string_view source_text, Span span) {
    Token t;
    t.kind = TokenKind::Literal;
    t.span = span;
    t.size = static_cast<std::uint32_t>(source_text.size());
    t.begin = add_text(source_text);
    tokens_.push_back(t);
}

void TokenStream::push_string_literal(std::string_view value, Span span) {
    push_literal(escape_string(value), span);
}

std::uint32_t TokenStream::open_group(Delimiter delimiter, Span span) {
    if (tokens_.size() >= UINT32_MAX) throw std::length_error("token buffer exceeds 2^32 entries");
    Token t;
    t.kind = TokenKind::Group;
    t.delimiter = delimiter;
    t.span = span;
    tokens_.push_back(t);
    return static_cast<std::uint32_t>(tokens_.size() - 1);
}

void TokenStream::close_group(std::uint32_t index) {
    tokens_[index].size = static_cast<std::uint32_t>(tokens_.size() - index - 1);
}

void TokenStream::append(const TokenStream& from, std::uint32_t begin, std::uint32_t end) {
    if (begin >= end) return;
    const std::size_t needed = tokens_.size() + (end - begin);
    // Grow geometrically: an exact reserve per append would make many small appends
    // quadratic.
    if (needed > tokens_.capacity()) tokens_.reserve(needed > 2 * tokens_.capacity() ? needed : 2 * tokens_.capacity());
    for (std::uint32_t i = begin; i < end; ++i) {
        // A copy by value and an index: `from` may be this stream, whose vectors move.
        Token t = from.tokens_[i];
        if (has_text(t)) t.begin = add_text(from.text(t));
        tokens_.push_back(t);
    }
}

// ---------------------------------------------------------------------------------
// Reading.

std::string TokenStream::ident_text(const Token& t) const {
    std::string out;
    out.reserve(t.size + (t.raw ? 2 : 0));
    if (t.raw) out += "r#";
    out += text(t);
    return out;
}

bool TokenStream::is_ident(const Token& t, std::string_view wanted) const {
    if (t.kind != TokenKind::Ident) return false;
    if (!t.raw) return wanted == text(t);
    return wanted.size() == t.size + 2 && wanted.substr(0, 2) == "r#" && wanted.substr(2) == text(t);
}

const Token* Cursor::peek(std::size_t ahead) const {
    std::uint32_t pos = pos_;
    for (std::size_t i = 0; i < ahead && pos < end_; ++i) pos += (*stream_)[pos].width();
    return pos < end_ ? &(*stream_)[pos] : nullptr;
}

bool Cursor::punct(char ch, std::size_t ahead) const {
    const Token* t = peek(ahead);
    return t != nullptr && t->is_punct(ch);
}

bool Cursor::ident(std::string_view text, std::size_t ahead) const {
    const Token* t = peek(ahead);
    return t != nullptr && stream_->is_ident(*t, text);
}

bool Cursor::any_ident(std::size_t ahead) const {
    const Token* t = peek(ahead);
    return t != nullptr && t->is_ident();
}

bool Cursor::group(Delimiter d, std::size_t ahead) const {
    const Token* t = peek(ahead);
    return t != nullptr && t->is_group(d);
}

bool Cursor::literal(std::size_t ahead) const {
    const Token* t = peek(ahead);
    return t != nullptr && t->is_literal();
}

Span Range::first_span() const { return empty() || !stream ? call_site : (*stream)[begin].span; }

Span Range::last_span() const {
    if (empty() || !stream) return call_site;
    std::uint32_t last = begin;
    for (std::uint32_t pos = begin; pos < end; pos += (*stream)[pos].width()) last = pos;
    return (*stream)[last].span;
}

std::size_t nesting_depth(const TokenStream& stream, std::size_t limit) {
    // The ends of the groups that enclose the current entry, innermost last; never
    // longer than `limit` + 1.
    std::vector<std::uint32_t> ends;
    std::size_t deepest = 0;
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        while (!ends.empty() && i >= ends.back()) ends.pop_back();
        const Token& t = stream[i];
        if (!t.is_group()) continue;
        ends.push_back(i + t.width());
        if (ends.size() > deepest) deepest = ends.size();
        if (deepest > limit) return limit + 1;
    }
    return deepest;
}

// ---------------------------------------------------------------------------------
// Values.

Ident::Ident(std::string_view text, Span span_in) : span(span_in) {
    if (has_raw_prefix(text)) {
        name = text.substr(2);
        raw = true;
    } else {
        name = text;
    }
}

Ident Ident::from_parts(std::string_view name, bool raw, Span span) {
    Ident ident;
    ident.name = name;
    ident.raw = raw;
    ident.span = span;
    return ident;
}

std::string Ident::text() const {
    std::string out;
    out.reserve(name.size() + (raw ? 2 : 0));
    if (raw) out += "r#";
    out += name;
    return out;
}

Literal Literal::string(std::string_view value, Span span) { return Literal{escape_string(value), span}; }

bool Literal::is_string() const { return is_string_literal(text); }

bool Literal::string_value(std::string& out) const { return tokens::string_value(text, out); }

}  // namespace proselabel::tokens
