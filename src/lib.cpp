// The entry of the derive and the C ABI around it. `derive_error` turns every returned
// error into compile-error tokens and lets aborts through; `proselabel_derive` decodes
// the bridge's bytes, runs it, and is the one place that catches: an abort becomes its
// message, and any other exception a short message, so nothing unwinds into Rust. The
// syntax tree's lists live in an arena that lasts for one call.
#include "lib.hpp"

#include <cstddef>  // size_t
#include <cstdint>  // SIZE_MAX
#include <cstdlib>  // malloc, free: the bridge frees what we return through proselabel_free
#include <cstring>  // memcpy
#include <new>      // std::bad_alloc

#include "abort.hpp"
#include "base.hpp"
#include "expand/expand.hpp"
#include "syntax/syntax.hpp"
#include "tokens/wire.hpp"

namespace proselabel {

tokens::TokenStream derive_error(const tokens::TokenStream& input) {
    Arena arena;
    syntax::Result<syntax::DeriveInput> parsed = syntax::parse_derive_input(input, arena);
    if (!parsed) return parsed.error().to_compile_error();
    syntax::Result<tokens::TokenStream> expanded = expand::derive(parsed.value());
    if (!expanded) return expanded.error().to_compile_error();
    return static_cast<tokens::TokenStream&&>(expanded.value());
}

}  // namespace proselabel

namespace {

using proselabel::Str;

// Copies `bytes` into a fresh malloc'd buffer; false when memory runs out.
bool fill(proselabel_buffer* out, Str bytes) noexcept {
    void* data = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!data) return false;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    out->data = static_cast<unsigned char*>(data);
    out->size = bytes.size();
    return true;
}

// A status with its bytes; when even those cannot be stored the caller still learns
// that the expansion failed, with an empty buffer.
int finish(proselabel_buffer* out, int status, Str bytes) noexcept {
    if (fill(out, bytes)) return status;
    (void)fill(out, "out of memory");
    return PROSELABEL_ABORTED;
}

}  // namespace

extern "C" int proselabel_derive(const unsigned char* input, unsigned long long size,
                                 unsigned int span_limit, proselabel_buffer* out) noexcept {
    if (!out) return PROSELABEL_BAD_INPUT;
    out->data = nullptr;
    out->size = 0;
    if (size > SIZE_MAX || (!input && size != 0)) {
        return finish(out, PROSELABEL_BAD_INPUT, "input buffer is missing or too large");
    }
    static const unsigned char no_bytes = 0;
    try {
        proselabel::tokens::TokenStream decoded;
        if (!proselabel::tokens::decode(input ? input : &no_bytes, static_cast<std::size_t>(size),
                                        span_limit, decoded)) {
            return finish(out, PROSELABEL_BAD_INPUT, "malformed token encoding");
        }
        const proselabel::tokens::TokenStream expanded = proselabel::derive_error(decoded);
        // The output holds its own text, so the input can go first and lend its memory
        // to the encoding.
        decoded = proselabel::tokens::TokenStream();
        // Written straight into the block handed to the bridge, which is sized exactly.
        const std::size_t bytes = proselabel::tokens::encoded_size(expanded);
        void* data = std::malloc(bytes == 0 ? 1 : bytes);
        if (!data) throw std::bad_alloc();
        proselabel::tokens::encode_into(expanded, static_cast<unsigned char*>(data));
        out->data = static_cast<unsigned char*>(data);
        out->size = bytes;
        return PROSELABEL_EXPANDED;
    } catch (const proselabel::Abort& abort) {
        return finish(out, PROSELABEL_ABORTED, abort.message());
    } catch (const std::bad_alloc&) {
        return finish(out, PROSELABEL_ABORTED, "out of memory");
    } catch (...) {
        return finish(out, PROSELABEL_ABORTED, "internal error in the derive");
    }
}

extern "C" void proselabel_free(proselabel_buffer buffer) noexcept { std::free(buffer.data); }
