// The byte encoding in which token streams cross between the Rust bridge and the C++
// core. A stream is a flat pre-order sequence of records, all integers little-endian:
//
//   'I' span:u32 raw:u8 len:u32 bytes   identifier (name without r#)
//   'P' span:u32 ch:u8 spacing:u8       punctuation (spacing 0 alone, 1 joint)
//   'L' span:u32 len:u32 bytes          literal, as source text
//   'O' span:u32 delimiter:u8           group open (0 ( ), 1 { }, 2 [ ], 3 invisible)
//   'C'                                 group close
//
// Span 0 is the call site, 1 the mixed site, and n >= 2 the (n-2)th entry of the table
// of input spans that the Rust side keeps, in the order in which it encoded them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base.hpp"
#include "tokens/tokens.hpp"

namespace proselabel::tokens {

// The number of bytes the encoding of `stream` takes.
std::size_t encoded_size(const TokenStream& stream);
// Writes the encoding of `stream` to `out`, which has room for `encoded_size(stream)`
// bytes; returns the position after the last byte written.
std::uint8_t* encode_into(const TokenStream& stream, std::uint8_t* out);
// Appends the encoding of `stream` to `out`.
void encode(const TokenStream& stream, String& out);
// false, leaving `out` unspecified, on bytes that are no well-formed encoding (unknown
// tag, truncated record, unbalanced groups, a span outside [0, span_limit), an empty
// identifier or literal, a delimiter above 3, a raw flag or spacing above 1); one
// linear pass, no recursion. `out` is cleared first.
bool decode(const std::uint8_t* data, std::size_t size, std::uint32_t span_limit,
            TokenStream& out);

}  // namespace proselabel::tokens
