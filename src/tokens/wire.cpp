// The byte encoding between the Rust bridge and the core.
//
// The wire format and the buffer are both pre-order, so each direction is one linear
// pass. Encoding first sums the record sizes, which depend on each entry alone, and
// then writes a record per entry into one block and, with a stack of the ends of the
// groups it is in, a close record where each group ends. Decoding reads records with a cursor
// that refuses to read past the end, pushes them straight into the buffer (text goes
// from the input bytes into the arena with no copy in between) and keeps the indices of
// the groups still open on an explicit stack. Every field is checked before it is used;
// any fault makes the whole decode fail.
#include "tokens/wire.hpp"

#include <cstdint>  // UINT32_MAX
#include <cstring>  // memcpy

namespace proselabel::tokens {

namespace {

// Each writer stores at `out` and returns the position after what it wrote. The two
// smallest are `inline`, which is what makes -Og (dev builds) inline them.
inline std::uint8_t* put_u32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
    return out + 4;
}

inline std::uint8_t* put_head(std::uint8_t* out, char tag, Span span) {
    *out = static_cast<std::uint8_t>(tag);
    return put_u32(out + 1, span);
}

std::uint8_t* put_bytes(std::uint8_t* out, Str bytes) {
    out = put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

// The bytes of `t`'s record, and of its close record for a group.
std::size_t record_size(const Token& t) {
    switch (t.kind) {
        case TokenKind::Ident: return 10 + static_cast<std::size_t>(t.size);
        case TokenKind::Punct: return 7;
        case TokenKind::Literal: return 9 + static_cast<std::size_t>(t.size);
        case TokenKind::Group: return 7;
    }
    return 0;
}

std::uint8_t* put_token(std::uint8_t* out, const TokenStream& stream, const Token& t) {
    switch (t.kind) {
        case TokenKind::Ident:
            out = put_head(out, 'I', t.span);
            *out++ = t.raw ? 1 : 0;
            return put_bytes(out, stream.text(t));
        case TokenKind::Punct:
            out = put_head(out, 'P', t.span);
            *out++ = static_cast<std::uint8_t>(t.ch);
            *out++ = t.spacing == Spacing::Joint ? 1 : 0;
            return out;
        case TokenKind::Literal:
            out = put_head(out, 'L', t.span);
            return put_bytes(out, stream.text(t));
        case TokenKind::Group:
            out = put_head(out, 'O', t.span);
            *out++ = static_cast<std::uint8_t>(t.delimiter);
            return out;
    }
    return out;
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
        const std::uint8_t* p = data_ + pos_;
        out = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
              static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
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

std::size_t encoded_size(const TokenStream& stream) {
    std::size_t size = 0;
    for (std::uint32_t i = 0; i < stream.size(); ++i) size += record_size(stream[i]);
    return size;
}

std::uint8_t* encode_into(const TokenStream& stream, std::uint8_t* out) {
    Vec<std::uint32_t> ends;  // of the groups the pass is in, innermost last
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        for (; !ends.empty() && ends.back() <= i; ends.pop_back()) *out++ = 'C';
        const Token& t = stream[i];
        out = put_token(out, stream, t);
        if (t.is_group()) ends.push_back(i + t.width());
    }
    for (std::uint32_t i = 0; i < ends.size(); ++i) *out++ = 'C';
    return out;
}

void encode(const TokenStream& stream, String& out) {
    encode_into(stream, reinterpret_cast<std::uint8_t*>(out.extend(encoded_size(stream))));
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
