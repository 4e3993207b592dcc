// The byte encoding between the Rust bridge and the core.
//
// The wire format and the buffer are both pre-order, so each direction is one linear
// pass. Encoding writes a record per entry and, with a stack of the ends of the groups
// it is in, a close record where each group ends. Decoding reads records with a cursor
// that refuses to read past the end, pushes them straight into the buffer (text goes
// from the input bytes into the arena with no copy in between) and keeps the indices of
// the groups still open on an explicit stack. Every field is checked before it is used;
// any fault makes the whole decode fail.
#include "tokens/wire.hpp"

#include <cstdint>  // UINT32_MAX

namespace proselabel::tokens {

namespace {

void put_u8(String& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

void put_u32(String& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) put_u8(out, static_cast<std::uint8_t>(value >> shift));
}

void put_bytes(String& out, Str bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

void put_token(String& out, const TokenStream& stream, const Token& t) {
    switch (t.kind) {
        case TokenKind::Ident:
            put_u8(out, 'I');
            put_u32(out, t.span);
            put_u8(out, t.raw ? 1 : 0);
            put_bytes(out, stream.text(t));
            break;
        case TokenKind::Punct:
            put_u8(out, 'P');
            put_u32(out, t.span);
            put_u8(out, static_cast<std::uint8_t>(t.ch));
            put_u8(out, t.spacing == Spacing::Joint ? 1 : 0);
            break;
        case TokenKind::Literal:
            put_u8(out, 'L');
            put_u32(out, t.span);
            put_bytes(out, stream.text(t));
            break;
        case TokenKind::Group:
            put_u8(out, 'O');
            put_u32(out, t.span);
            put_u8(out, static_cast<std::uint8_t>(t.delimiter));
            break;
    }
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool at_end() const { return pos_ == size_; }

    bool parse_u8(std::uint8_t& out) {
        if (size_ - pos_ < 1) return false;
        out = data_[pos_++];
        return true;
    }

    bool parse_u32(std::uint32_t& out) {
        if (size_ - pos_ < 4) return false;
        out = 0;
        for (int i = 3; i >= 0; --i) out = (out << 8) | data_[pos_ + static_cast<std::size_t>(i)];
        pos_ += 4;
        return true;
    }

    // A length-prefixed byte string of at least one byte, viewed in place.
    bool parse_text(Str& out) {
        std::uint32_t length = 0;
        if (!parse_u32(length) || length == 0 || size_ - pos_ < length) return false;
        out = Str(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

bool parse_span(Reader& in, std::uint32_t span_limit, Span& out) {
    return in.parse_u32(out) && out < span_limit;
}

// The record after tag `tag`, pushed into `out`; group opens go on `open`.
bool parse_record(Reader& in, std::uint8_t tag, std::uint32_t span_limit, TokenStream& out,
                  Vec<std::uint32_t>& open) {
    if (tag == 'C') {
        if (open.empty()) return false;
        out.close_group(open.back());
        open.pop_back();
        return true;
    }
    Span span = 0;
    if (!parse_span(in, span_limit, span)) return false;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    Str text;
    switch (tag) {
        case 'I':
            if (!in.parse_u8(a) || a > 1 || !in.parse_text(text)) return false;
            out.push_ident(text, a == 1, span);
            return true;
        case 'P':
            if (!in.parse_u8(a) || !in.parse_u8(b) || b > 1) return false;
            out.push_punct(static_cast<char>(a), b == 1 ? Spacing::Joint : Spacing::Alone, span);
            return true;
        case 'L':
            // No literal of the language is empty.
            if (!in.parse_text(text)) return false;
            out.push_literal(text, span);
            return true;
        case 'O':
            if (!in.parse_u8(a) || a > 3) return false;
            open.push_back(out.open_group(static_cast<Delimiter>(a), span));
            return true;
        default:
            return false;
    }
}

}  // namespace

void encode(const TokenStream& stream, String& out) {
    out.reserve(static_cast<std::size_t>(out.size()) + static_cast<std::size_t>(stream.size()) * 8);
    Vec<std::uint32_t> ends;  // of the groups the pass is in, innermost last
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        for (; !ends.empty() && ends.back() <= i; ends.pop_back()) put_u8(out, 'C');
        const Token& t = stream[i];
        put_token(out, stream, t);
        if (t.is_group()) ends.push_back(i + t.width());
    }
    for (std::uint32_t i = 0; i < ends.size(); ++i) put_u8(out, 'C');
}

bool decode(const std::uint8_t* data, std::size_t size, std::uint32_t span_limit,
            TokenStream& out) {
    out = TokenStream();
    if (data == nullptr && size != 0) return false;
    // Offsets and indices of the buffer are 32-bit, and every entry takes input bytes.
    if (size > UINT32_MAX) return false;
    // The shortest records are a group's open and close (7 bytes) and punctuation (7),
    // and the text of the arena is a part of the input.
    out.reserve(size / 7, size);
    Reader in(data, size);
    Vec<std::uint32_t> open;
    while (!in.at_end()) {
        std::uint8_t tag = 0;
        in.parse_u8(tag);
        if (!parse_record(in, tag, span_limit, out, open)) return false;
    }
    return open.empty();
}

}  // namespace proselabel::tokens
