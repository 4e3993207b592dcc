// Arbitrary bytes into the C entry the bridge calls. The first two bytes give the size
// of the span table (little-endian), the rest is the encoded stream. Bytes the decoder
// rejects must be refused as bad input; bytes it accepts must re-encode stably and
// expand to well-framed output whose spans all come from the input or are the call-site
// or mixed-site span.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "lib.hpp"
#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace proselabel;
    if (size < 2) return 0;
    const std::uint32_t limit = data[0] | (static_cast<std::uint32_t>(data[1]) << 8);
    const std::uint8_t* bytes = data + 2;
    const std::size_t n = size - 2;

    tokens::TokenStream decoded;
    const bool accepted = tokens::decode(bytes, n, limit, decoded);
    proselabel_buffer out{nullptr, 0};
    const int rc = proselabel_derive(bytes, n, limit, &out);
    if (!accepted) {
        fuzz::require(rc == PROSELABEL_BAD_INPUT, "rejected bytes were not refused as bad input");
        proselabel_free(out);
        return 0;
    }
    fuzz::require(fuzz::wire_well_framed(bytes, n), "the decoder accepted ill-framed bytes");
    fuzz::require_well_nested(decoded);
    const std::vector<bool> input_spans = fuzz::spans_of(decoded, limit);

    // Encoding is only meant for streams the core produces, which are never deeper than
    // the parser admits.
    if (tokens::nesting_depth(decoded, tokens::max_depth) <= tokens::max_depth) {
        const std::string again = fuzz::encode(decoded);
        tokens::TokenStream re;
        const bool ok = tokens::decode(reinterpret_cast<const std::uint8_t*>(again.data()), again.size(), limit, re);
        fuzz::require(ok && fuzz::encode(re) == again, "re-encoding a decoded stream is unstable");
    }

    if (rc == PROSELABEL_EXPANDED) {
        fuzz::require(fuzz::wire_well_framed(out.data, out.size), "the output is ill-framed");
        // The call-site and mixed-site spans are valid in every output, whatever the table.
        const std::uint32_t out_limit = limit > tokens::first_input_span ? limit : tokens::first_input_span;
        tokens::TokenStream result;
        fuzz::require(tokens::decode(out.data, out.size, out_limit, result), "the output does not decode");
        fuzz::require_well_nested(result);
        fuzz::require_known_spans(result, input_spans);
        fuzz::require(fuzz::is_expansion(result) || fuzz::is_compile_error(result),
                      "the output is neither an expansion nor a compile error");
    } else {
        fuzz::require(rc == PROSELABEL_ABORTED, "accepted bytes were refused");
        fuzz::require(out.size > 0, "an abort without a message");
    }
    proselabel_free(out);
    return 0;
}
