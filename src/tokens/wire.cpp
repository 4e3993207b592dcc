// The byte encoding between the Rust bridge and the core.
//
// Encoding writes each tree as one record in pre-order, a group as an open record, its
// trees and a close record. Decoding reads the records with a cursor that refuses to
// read past the end, and keeps the groups still open on an explicit stack, so neither
// direction recurses however deep the nesting. Every field is checked before it is
// used; any fault makes the whole decode fail.
#include "tokens/wire.hpp"

#include <vector>

namespace proselabel::tokens {

namespace {

void put_u8(std::string& out, std::uint8_t value) { out += static_cast<char>(value); }

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) put_u8(out, static_cast<std::uint8_t>(value >> shift));
}

void put_bytes(std::string& out, const std::string& bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out += bytes;
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool at_end() const { return pos_ == size_; }

    std::optional<std::uint8_t> u8() {
        if (size_ - pos_ < 1) return std::nullopt;
        return data_[pos_++];
    }

    std::optional<std::uint32_t> u32() {
        if (size_ - pos_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | data_[pos_ + static_cast<std::size_t>(i)];
        pos_ += 4;
        return value;
    }

    // A length-prefixed byte string; the length is checked before anything is allocated.
    std::optional<std::string> bytes() {
        const auto length = u32();
        if (!length || size_ - pos_ < *length) return std::nullopt;
        std::string out(reinterpret_cast<const char*>(data_ + pos_), *length);
        pos_ += *length;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct OpenGroup {
    Delimiter delimiter;
    Span span;
    TokenStream stream;
};

}  // namespace

std::string encode(const TokenStream& stream) {
    struct Frame {
        const TokenTree* next;
        const TokenTree* end;
    };
    std::string out;
    std::vector<Frame> frames{{stream.begin(), stream.end()}};
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.end) {
            frames.pop_back();
            // Every frame but the outermost is a group.
            if (!frames.empty()) put_u8(out, 'C');
            continue;
        }
        const TokenTree& tree = *frame.next++;
        switch (tree.kind()) {
            case TokenKind::Ident:
                put_u8(out, 'I');
                put_u32(out, tree.span());
                put_u8(out, tree.ident_raw() ? 1 : 0);
                put_bytes(out, tree.ident_name());
                break;
            case TokenKind::Punct:
                put_u8(out, 'P');
                put_u32(out, tree.span());
                put_u8(out, static_cast<std::uint8_t>(tree.punct_char()));
                put_u8(out, tree.spacing() == Spacing::Joint ? 1 : 0);
                break;
            case TokenKind::Literal:
                put_u8(out, 'L');
                put_u32(out, tree.span());
                put_bytes(out, tree.literal_text());
                break;
            case TokenKind::Group:
                put_u8(out, 'O');
                put_u32(out, tree.span());
                put_u8(out, static_cast<std::uint8_t>(tree.delimiter()));
                frames.push_back(Frame{tree.stream().begin(), tree.stream().end()});
                break;
        }
    }
    return out;
}

std::optional<TokenStream> decode(const std::uint8_t* data, std::size_t size,
                                  std::uint32_t span_limit) {
    if (data == nullptr && size != 0) return std::nullopt;
    Reader in(data, size);
    TokenStream top;
    std::vector<OpenGroup> open;
    const auto current = [&]() -> TokenStream& { return open.empty() ? top : open.back().stream; };
    const auto read_span = [&]() -> std::optional<Span> {
        const auto span = in.u32();
        if (!span || *span >= span_limit) return std::nullopt;
        return span;
    };
    while (!in.at_end()) {
        const std::uint8_t tag = *in.u8();
        if (tag == 'C') {
            if (open.empty()) return std::nullopt;
            Group group;
            group.delimiter = open.back().delimiter;
            group.span = open.back().span;
            group.stream = std::move(open.back().stream);
            open.pop_back();
            current().push(TokenTree(std::move(group)));
            continue;
        }
        const auto span = read_span();
        if (!span) return std::nullopt;
        if (tag == 'I') {
            const auto raw = in.u8();
            auto name = in.bytes();
            if (!raw || *raw > 1 || !name || name->empty()) return std::nullopt;
            current().push(TokenTree(Ident::from_parts(std::move(*name), *raw == 1, *span)));
        } else if (tag == 'P') {
            const auto ch = in.u8();
            const auto spacing = in.u8();
            if (!ch || !spacing || *spacing > 1) return std::nullopt;
            const Spacing joint = *spacing == 1 ? Spacing::Joint : Spacing::Alone;
            current().push(TokenTree(Punct{static_cast<char>(*ch), joint, *span}));
        } else if (tag == 'L') {
            auto text = in.bytes();
            // No literal of the language is empty.
            if (!text || text->empty()) return std::nullopt;
            current().push(TokenTree(Literal{std::move(*text), *span}));
        } else if (tag == 'O') {
            const auto delimiter = in.u8();
            if (!delimiter || *delimiter > 3) return std::nullopt;
            open.push_back(OpenGroup{static_cast<Delimiter>(*delimiter), *span, {}});
        } else {
            return std::nullopt;
        }
    }
    if (!open.empty()) return std::nullopt;
    return top;
}

}  // namespace proselabel::tokens
