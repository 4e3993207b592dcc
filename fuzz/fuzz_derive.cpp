// Arbitrary text through the lexer and the derive. Text that does not lex is skipped;
// everything else must come back as an expansion, compile-error tokens or an abort,
// with only input, call-site and mixed-site spans, and must survive the trip through
// the wire encoding that carries it back to the compiler.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abort.hpp"
#include "check.hpp"
#include "lib.hpp"
#include "tokens/source.hpp"
#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace proselabel;
    tokens::SourceMap map;
    auto input = tokens::lex(std::string_view(reinterpret_cast<const char*>(data), size), &map);
    if (!input) return 0;
    const auto limit = static_cast<std::uint32_t>(map.locations.size() + tokens::first_input_span);
    const std::vector<bool> input_spans = fuzz::spans_of(*input, limit);

    tokens::TokenStream out;
    try {
        out = derive_error(*input);
    } catch (const Abort& abort) {
        fuzz::require(!abort.message().empty(), "an abort without a message");
        return 0;
    }
    fuzz::require_well_nested(out);
    fuzz::require_known_spans(out, input_spans);
    fuzz::require(fuzz::is_expansion(out) || fuzz::is_compile_error(out),
                  "the output is neither an expansion nor a compile error");

    const std::string wire = fuzz::encode(out);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wire.data());
    fuzz::require(fuzz::wire_well_framed(bytes, wire.size()), "the encoded output is ill-framed");
    tokens::TokenStream back;
    fuzz::require(tokens::decode(bytes, wire.size(), limit, back), "the encoded output does not decode");
    fuzz::require(fuzz::encode(back) == wire, "the output changes through the wire");
    return 0;
}
