// The byte encoding between the Rust bridge and the core.
//
// The wire format and the buffer are both pre-order, so each direction is one linear
// pass, written as one loop with a case per record: at -Og (dev builds) a helper per
// field or per record costs a call per token, which is most of what a pass does.
// Encoding first sums the record sizes, which depend on each entry alone, and then
// writes a record per entry into one block and, with a stack of the ends of the groups
// it is in, a close record where each group ends. Decoding checks every field before it
// is used, and any fault makes the whole decode fail. It writes the entries and their
// text straight into room taken once for the largest input could need (text goes from
// the input bytes into the arena with no copy in between), and chains the groups still
// open through their own entries, whose sizes are unknown until they close.
#include "tokens/wire.hpp"

#include <cstdint>  // UINT32_MAX
#include <cstring>  // memcpy

namespace proselabel::tokens {

namespace {

// Small enough that -Og inlines them; on a little-endian host each is one load or one
// store, which -Og does not make of the portable byte-wise form.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline void put_u32(std::uint8_t* out, std::uint32_t value) { std::memcpy(out, &value, sizeof value); }
inline std::uint32_t get_u32(const std::uint8_t* in) {
    std::uint32_t value;
    std::memcpy(&value, in, sizeof value);
    return value;
}
#else
inline void put_u32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}
inline std::uint32_t get_u32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}
#endif

// The ends of the groups an encoding pass is in, innermost last, kept on the call stack
// up to this depth.
constexpr std::uint32_t stack_depth = 64;

// Moves the `depth` ends at `ends` into `heap` with room for as many again.
__attribute__((noinline)) std::uint32_t* deeper_ends(Vec<std::uint32_t>& heap, const std::uint32_t* ends,
                                                     std::uint32_t depth) {
    Vec<std::uint32_t> grown;
    std::uint32_t* const to = grown.extend(2 * static_cast<std::size_t>(depth));
    std::memcpy(to, ends, depth * sizeof *ends);
    heap = static_cast<Vec<std::uint32_t>&&>(grown);
    return heap.data();
}

// No group is open: the end of the chain of open groups.
constexpr std::uint32_t no_group = UINT32_MAX;

}  // namespace

std::size_t encoded_size(const TokenStream& stream) {
    std::size_t size = 0;
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        const Token& t = stream[i];
        switch (t.kind) {
            case TokenKind::Ident: size += 10 + static_cast<std::size_t>(t.size); break;
            case TokenKind::Literal: size += 9 + static_cast<std::size_t>(t.size); break;
            case TokenKind::Punct: size += 7; break;
            case TokenKind::Group: size += 7; break;  // with its close record
        }
    }
    return size;
}

std::uint8_t* encode_into(const TokenStream& stream, std::uint8_t* out) {
    std::uint32_t local[stack_depth];
    Vec<std::uint32_t> heap;
    std::uint32_t* ends = local;
    std::uint32_t room = stack_depth;
    std::uint32_t depth = 0;
    std::uint32_t next_end = UINT32_MAX;  // of the innermost group, so that most entries test once
    const std::uint32_t n = stream.size();
    for (std::uint32_t i = 0; i < n; ++i) {
        while (next_end <= i) {
            *out++ = 'C';
            --depth;
            next_end = depth > 0 ? ends[depth - 1] : UINT32_MAX;
        }
        const Token& t = stream[i];
        // The wire's raw flags, spacings and delimiters are the values of the enums.
        switch (t.kind) {
            case TokenKind::Ident:
                out[0] = 'I';
                put_u32(out + 1, t.span);
                out[5] = t.raw;
                put_u32(out + 6, t.size);
                copy_bytes(reinterpret_cast<char*>(out + 10), stream.text(t).data(), t.size);
                out += 10 + static_cast<std::size_t>(t.size);
                break;
            case TokenKind::Punct:
                out[0] = 'P';
                put_u32(out + 1, t.span);
                out[5] = static_cast<std::uint8_t>(t.ch);
                out[6] = static_cast<std::uint8_t>(t.spacing);
                out += 7;
                break;
            case TokenKind::Literal:
                out[0] = 'L';
                put_u32(out + 1, t.span);
                put_u32(out + 5, t.size);
                copy_bytes(reinterpret_cast<char*>(out + 9), stream.text(t).data(), t.size);
                out += 9 + static_cast<std::size_t>(t.size);
                break;
            case TokenKind::Group:
                out[0] = 'O';
                put_u32(out + 1, t.span);
                out[5] = static_cast<std::uint8_t>(t.delimiter);
                out += 6;
                if (depth == room) {
                    ends = deeper_ends(heap, ends, depth);
                    room = 2 * depth;
                }
                next_end = i + 1 + t.size;
                ends[depth++] = next_end;
                break;
        }
    }
    for (; depth > 0; --depth) *out++ = 'C';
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
    // Every entry of a well-formed encoding takes 7 bytes or more (punctuation, and a
    // group's open and close records) and the text of the arena is a part of the input,
    // so this room is never exceeded but by groups that are never closed.
    const std::uint32_t room = static_cast<std::uint32_t>(size / 7);
    Token* const tokens = out.tokens_.extend(room);
    char* const text = out.text_.extend(size);
    std::uint32_t n = 0;
    std::uint32_t text_size = 0;
    std::uint32_t open = no_group;  // the innermost open group; its size is the next one out
    const std::uint8_t* in = data;
    const std::uint8_t* const end = data + size;
    while (in != end) {
        const std::uint8_t tag = *in++;
        if (tag == 'C') {
            if (open == no_group) return false;
            Token& group = tokens[open];
            const std::uint32_t outer = group.size;
            group.size = n - open - 1;
            open = outer;
            continue;
        }
        // Every other record has a span and at least one byte after it.
        if (end - in < 5 || n == room) return false;
        const Span span = get_u32(in);
        if (span >= span_limit) return false;
        in += 4;
        Token& t = tokens[n];
        t.kind = TokenKind::Punct;
        t.delimiter = Delimiter::Parenthesis;
        t.spacing = Spacing::Alone;
        t.raw = false;
        t.ch = 0;
        t.span = span;
        t.begin = 0;
        t.size = 0;
        switch (tag) {
            case 'I':
            case 'L': {
                // No identifier or literal of the language is empty.
                const bool ident = tag == 'I';
                if (ident) {
                    if (*in > 1) return false;
                    t.raw = *in++ == 1;
                }
                if (end - in < 4) return false;
                const std::uint32_t length = get_u32(in);
                in += 4;
                if (length == 0 || static_cast<std::size_t>(end - in) < length) return false;
                copy_bytes(text + text_size, reinterpret_cast<const char*>(in), length);
                in += length;
                t.kind = ident ? TokenKind::Ident : TokenKind::Literal;
                t.begin = text_size;
                t.size = length;
                text_size += length;
                break;
            }
            case 'P':
                if (end - in < 2 || in[1] > 1) return false;
                t.ch = static_cast<char>(in[0]);
                t.spacing = in[1] == 1 ? Spacing::Joint : Spacing::Alone;
                in += 2;
                break;
            case 'O':
                if (*in > 3) return false;
                t.kind = TokenKind::Group;
                t.delimiter = static_cast<Delimiter>(*in++);
                t.size = open;
                open = n;
                break;
            default:
                return false;
        }
        ++n;
    }
    out.tokens_.truncate(n);
    out.text_.truncate(text_size);
    return open == no_group;
}

}  // namespace proselabel::tokens
