// The entry of the derive: tokens of the annotated definition in, tokens of the
// expansion (or of a compile error) out. Aborts (proselabel::Abort) pass through.
#pragma once

#include "tokens/tokens.hpp"

namespace proselabel {

tokens::TokenStream derive_error(const tokens::TokenStream& input);

}  // namespace proselabel

// The C ABI the Rust bridge calls; no exception crosses it.
extern "C" {

struct proselabel_buffer {
    unsigned char* data;
    unsigned long long size;
};

enum { PROSELABEL_EXPANDED = 0, PROSELABEL_ABORTED = 1, PROSELABEL_BAD_INPUT = 2 };

// `input` is the wire encoding of the item (tokens/wire.hpp) whose spans lie below
// `span_limit`. On PROSELABEL_EXPANDED `out` holds the encoded output, on
// PROSELABEL_ABORTED the abort message in UTF-8, on PROSELABEL_BAD_INPUT a description.
// The caller frees `out` with proselabel_free.
int proselabel_derive(const unsigned char* input, unsigned long long size,
                      unsigned int span_limit, struct proselabel_buffer* out) noexcept;
void proselabel_free(struct proselabel_buffer buffer) noexcept;
}
