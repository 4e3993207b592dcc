// The flat buffer and its readers.
//
// Building appends records and their text: an identifier or literal writes its text
// at the end of the arena and records where it lies, a group records its index when
// it opens and learns its size when it closes. Copying a range of another buffer
// copies the records verbatim, since group sizes are relative, and only re-bases the
// text offsets into this arena. Nothing here holds a pointer into an array across a
// push, so a buffer may append a range of itself. The arrays refuse to outgrow 32-bit
// sizes (std::bad_alloc), which keeps every offset and index in a `uint32_t`. Readers
// step over whole trees with `width()`, which makes every walk linear and free of
// recursion.
#include <cstdint>  // uint32_t, uintptr_t, UINT32_MAX
#include <cstring>  // memcpy

#include "tokens/tokens.hpp"

namespace proselabel::tokens {

namespace {

bool has_raw_prefix(Str text) { return text.size() > 2 && text[0] == 'r' && text[1] == '#'; }

// `inline`, which is what makes -Og inline it.
inline bool has_text(const Token& t) { return t.kind == TokenKind::Ident || t.kind == TokenKind::Literal; }

bool points_into(Str text, const String& arena) {
    // Compared as integers: ordering pointers into different objects is unspecified.
    const auto base = reinterpret_cast<std::uintptr_t>(arena.data());
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    return arena.data() != nullptr && at >= base && at < base + arena.size();
}

}  // namespace

TokenStream TokenStream::clone() const {
    TokenStream out;
    out.tokens_ = tokens_.clone();
    out.text_ = text_.clone();
    return out;
}

// ---------------------------------------------------------------------------------
// Building.

// Each push is one call with no calls of its own but the text's copy: at -Og a helper
// is a call, and a push through its helpers and the arrays' extend made up to five.
// Growth goes out of line, so that the pushes that fit keep few registers.

__attribute__((noinline)) void TokenStream::grow_tokens() {
    tokens_.reserve(static_cast<std::size_t>(tokens_.size()) + 1);
}

// A new entry starts as a copy of a blank one in static memory: a few word moves, short
// enough for -Og to inline, where a store per field is not.
constexpr Token blank_token{};

inline Token& TokenStream::entry_within(TokenKind kind, Span span) {
    Token& t = *tokens_.extend_within(1);
    t = blank_token;
    t.kind = kind;
    t.span = span;
    return t;
}

// Text of this very arena is safe too: it is copied in place only when the arena does
// not move, and otherwise through the array's append, which copies by offset when its
// source lies inside the block it reallocates.
std::uint32_t TokenStream::add_text(Str text) {
    const std::uint32_t begin = text_.size();
    if (text_.has_room(text.size())) {
        copy_bytes(text_.extend_within(text.size()), text.data(), text.size());
    } else {
        text_.append(text);
    }
    return begin;
}

void TokenStream::reserve(std::size_t tokens, std::size_t text_bytes) {
    tokens_.reserve(tokens);
    text_.reserve(text_bytes);
}

void TokenStream::push_ident(Str name, bool raw, Span span) {
    // add_text's fast path, written out: identifiers are most of what is pushed.
    const std::uint32_t begin = text_.size();
    if (text_.has_room(name.size())) {
        copy_bytes(text_.extend_within(name.size()), name.data(), name.size());
    } else {
        text_.append(name);
    }
    if (!tokens_.has_room(1)) grow_tokens();
    Token& t = entry_within(TokenKind::Ident, span);
    t.raw = raw;
    t.begin = begin;
    t.size = static_cast<std::uint32_t>(name.size());
}

void TokenStream::push_ident(Str text, Span span) { Ident(text, span).emit_tokens(*this); }

void TokenStream::push_punct(char ch, Spacing spacing, Span span) {
    if (!tokens_.has_room(1)) grow_tokens();
    Token& t = entry_within(TokenKind::Punct, span);
    t.ch = ch;
    t.spacing = spacing;
}

void TokenStream::push_literal(Str source_text, Span span) {
    const std::uint32_t begin = add_text(source_text);
    if (!tokens_.has_room(1)) grow_tokens();
    Token& t = entry_within(TokenKind::Literal, span);
    t.begin = begin;
    t.size = static_cast<std::uint32_t>(source_text.size());
}

void TokenStream::push_string_literal(Str value, Span span) {
    if (points_into(value, text_)) {
        // Escaping appends to the arena that holds `value`, which may move.
        String copy(value);
        push_string_literal(copy.str(), span);
        return;
    }
    const std::uint32_t begin = text_.size();
    escape_string(value, text_);
    if (!tokens_.has_room(1)) grow_tokens();
    Token& t = entry_within(TokenKind::Literal, span);
    t.begin = begin;
    t.size = text_.size() - begin;
}

std::uint32_t TokenStream::open_group(Delimiter delimiter, Span span) {
    if (!tokens_.has_room(1)) grow_tokens();
    entry_within(TokenKind::Group, span).delimiter = delimiter;
    return tokens_.size() - 1;
}

void TokenStream::close_group(std::uint32_t index) {
    tokens_[index].size = tokens_.size() - index - 1;
}

void TokenStream::append(const TokenStream& from, std::uint32_t begin, std::uint32_t end) {
    if (begin >= end) return;
    if (end - begin == 1) {
        // A single leaf, as many interpolated values are. A copy by value, read after the
        // array has grown: `from` may be this stream.
        if (!tokens_.has_room(1)) grow_tokens();
        Token& out = *tokens_.extend_within(1);
        out = from.tokens_[begin];
        if (has_text(out)) out.begin = add_text(from.text(out));
        return;
    }
    // Text is written in the order of its records, so the run's text is one stretch of
    // the source arena and goes over in one copy, unless gaps make that stretch much
    // longer than the text itself.
    std::uint32_t lo = UINT32_MAX;
    std::uint32_t hi = 0;
    std::size_t sum = 0;
    for (std::uint32_t i = begin; i < end; ++i) {
        const Token& t = from.tokens_[i];
        if (!has_text(t)) continue;
        if (t.begin < lo) lo = t.begin;
        if (t.begin + t.size > hi) hi = t.begin + t.size;
        sum += t.size;
    }
    if (lo == UINT32_MAX) {
        append_within(from, begin, end, 0, 0);
        return;
    }
    if (hi - lo <= 2 * sum + 64) {
        append_within(from, begin, end, lo, hi);
        return;
    }
    // Each text on its own: the records go over as they are, then each takes a copy of
    // its text. Only the text arena grows here, so the records stay where they are.
    const std::uint32_t first = tokens_.size();
    append_within(from, begin, end, 0, 0);
    for (std::uint32_t i = first; i < tokens_.size(); ++i) {
        Token& t = tokens_[i];
        if (has_text(t)) t.begin = add_text(from.text(t));
    }
}

void TokenStream::append_within(const TokenStream& from, std::uint32_t begin, std::uint32_t end,
                                std::uint32_t text_begin, std::uint32_t text_end) {
    if (begin >= end) return;
    // The records go over in one copy; group sizes are relative, so only text offsets
    // change. The source is read after the array has grown: `from` may be this stream.
    const std::uint32_t n = end - begin;
    if (!tokens_.has_room(n)) tokens_.reserve(static_cast<std::size_t>(tokens_.size()) + n);
    Token* const out = tokens_.extend_within(n);
    std::memcpy(static_cast<void*>(out), from.tokens_.data() + begin, n * sizeof(Token));
    if (text_begin == text_end) return;
    // Offsets wrap around in unsigned arithmetic and come out right.
    const std::uint32_t shift = add_text(Str(from.text_.data() + text_begin, text_end - text_begin)) - text_begin;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (has_text(out[i])) out[i].begin += shift;
    }
}

// ---------------------------------------------------------------------------------
// Reading.

String TokenStream::ident_text(const Token& t) const { return Ident::of(*this, t).text(); }

bool TokenStream::is_ident(const Token& t, Str wanted) const {
    if (t.kind != TokenKind::Ident) return false;
    if (!t.raw) return wanted == text(t);
    return wanted.size() == t.size + 2 && has_raw_prefix(wanted) && wanted.substr(2) == text(t);
}

const Token* Cursor::peek_far(std::size_t ahead) const {
    std::uint32_t pos = pos_;
    for (std::size_t i = 0; i < ahead && pos < end_; ++i) pos += (*stream_)[pos].width();
    return pos < end_ ? &(*stream_)[pos] : nullptr;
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
    // longer than `limit` + 1, so that up to the parser's limit they fit on the call
    // stack and only a deeper limit allocates.
    std::uint32_t local[max_depth + 1];
    Vec<std::uint32_t> heap;
    std::uint32_t* ends = local;
    if (limit > max_depth) {
        const std::size_t room = limit < stream.size() ? limit + 1 : static_cast<std::size_t>(stream.size()) + 1;
        ends = heap.extend(room);
    }
    std::size_t open = 0;
    std::size_t deepest = 0;
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        while (open > 0 && i >= ends[open - 1]) --open;
        const Token& t = stream[i];
        if (!t.is_group()) continue;
        ends[open++] = i + t.width();
        if (open > deepest) deepest = open;
        if (deepest > limit) return limit + 1;
    }
    return deepest;
}

// ---------------------------------------------------------------------------------
// Values.

Ident::Ident(Str text, Span span_in) : span(span_in) {
    if (has_raw_prefix(text)) {
        name = text.substr(2);
        raw = true;
    } else {
        name = text;
    }
}

Ident Ident::from_parts(Str name, bool raw, Span span) {
    Ident ident;
    ident.name = name;
    ident.raw = raw;
    ident.span = span;
    return ident;
}

String Ident::text() const {
    String out;
    out.reserve(name.size() + (raw ? 2 : 0));
    if (raw) out.append("r#");
    out.append(name);
    return out;
}

bool Literal::is_string() const { return is_string_literal(text); }

bool Literal::string_value(String& out) const { return tokens::string_value(text, out); }

}  // namespace proselabel::tokens
