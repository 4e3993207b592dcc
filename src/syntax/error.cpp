// Errors as values, and their rendering as the tokens of
// `::core::compile_error! { "message" }`: the path and the `!` carry the start span,
// the braces and the literal the end span, so the compiler underlines from the one to
// the other.
#include "syntax/syntax.hpp"

#include <cstdint>  // uint32_t

namespace proselabel::syntax {

using tokens::Spacing;

Error Error::spanned(Str message, Range node_tokens) {
    return Error{message, node_tokens.first_span(), node_tokens.last_span()};
}

void Error::to_compile_error(TokenStream& out) const {
    out.push_punct(':', Spacing::Joint, start);
    out.push_punct(':', Spacing::Alone, start);
    out.push_ident("core", false, start);
    out.push_punct(':', Spacing::Joint, start);
    out.push_punct(':', Spacing::Alone, start);
    out.push_ident("compile_error", false, start);
    out.push_punct('!', Spacing::Alone, start);
    std::uint32_t body = out.open_group(Delimiter::Brace, end);
    out.push_string_literal(message, end);
    out.close_group(body);
}

TokenStream Error::to_compile_error() const {
    TokenStream out;
    to_compile_error(out);
    return out;
}

}  // namespace proselabel::syntax
