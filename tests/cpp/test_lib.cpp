// The entry and its C ABI: bytes in as the bridge encodes them, bytes out as it decodes
// them. An abort must reach the caller as its exact message and never as an exception.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "abort.hpp"
#include "lib.hpp"
#include "support.hpp"
#include "tokens/source.hpp"
#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

namespace {

using proselabel::testing::lex_source;
namespace tokens = proselabel::tokens;

// The wire encoding of `stream`, as the bridge would send it.
std::string encode(const tokens::TokenStream& stream) {
    proselabel::String out;
    tokens::encode(stream, out);
    return proselabel::testing::str(out);
}

// The status starts at -1, a value set before the call is made. The bytes are a copy, so an
// outcome stays usable after the buffer it came from is freed.
struct Outcome {
    int status = -1;
    std::string bytes;
};

Outcome call(std::string_view encoded, unsigned int span_limit) {
    proselabel_buffer out{nullptr, 0};
    Outcome outcome;
    outcome.status = proselabel_derive(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(),
                                       span_limit, &out);
    // The copy must come before `proselabel_free`. When no data was handed out `bytes` stays
    // empty, and the buffer is still passed to the free function.
    if (out.data) outcome.bytes.assign(reinterpret_cast<const char*>(out.data), out.size);
    proselabel_free(out);
    return outcome;
}

// The span limit the bridge would pass: the reserved spans plus one per input token.
unsigned int span_limit(const proselabel::testing::Lexed& lexed) {
    // Passing `first_input_span` alone instead, as the bad-input cases do, leaves no room for the
    // span of an input token.
    return static_cast<unsigned int>(lexed.map.locations.size() + tokens::first_input_span);
}

TEST(Entry, AbortsPassThroughDeriveError) {
    EXPECT_THROW(proselabel::derive_error(lex_source("/// a\n/// b\nstruct S;").stream), proselabel::Abort);
}

TEST(Abi, RoundTripGivesWhatDeriveErrorGives) {
    // `fn f() {}` is no type definition, yet it too must come back as expanded: a parse error
    // travels as ordinary output tokens, unlike an abort.
    for (const char* source : {"/// x {0}\nstruct S<T>(T);", "enum E { /// a\n A, B }", "fn f() {}",
                               "#[doc = r\"raw\"]\nstruct S { r#type: u8 }"}) {
        SCOPED_TRACE(source);
        const auto lexed = lex_source(source);
        const Outcome outcome = call(encode(lexed.stream), span_limit(lexed));
        ASSERT_EQ(outcome.status, PROSELABEL_EXPANDED) << outcome.bytes;
        tokens::TokenStream decoded;
        // The output is decoded with the same limit as the input, so a span the input could not
        // have had is refused here.
        ASSERT_TRUE(tokens::decode(reinterpret_cast<const std::uint8_t*>(outcome.bytes.data()),
                                   outcome.bytes.size(), span_limit(lexed), decoded));
        const tokens::TokenStream direct = proselabel::derive_error(lexed.stream);
        EXPECT_FALSE(direct.empty());
        // Printing with spans compares positions as well as tokens, so a span lost on the way over
        // the ABI would show.
        EXPECT_EQ(tokens::to_string_with_spans(decoded, lexed.map), tokens::to_string_with_spans(direct, lexed.map));
    }
}

TEST(Abi, AbortReturnsTheExactMessage) {
    struct Case {
        const char* source;
        std::string message;
    };
    const Case cases[] = {
        {"/// a\n/// b\nstruct S;",
         "Multi-line comments are disabled by default by proselabel. Please consider using block doc "
         "comments (/** */) or adding the #[ignore_extra_doc_attributes] attribute to your type next to "
         "the derive."},
        {"#[doc(hidden)]\nstruct S;", "not implemented"},
        {"#[prefix_enum_doc_attributes]\nenum E { /// a\n A }",
         "Missing doc comment on enum with #[prefix_enum_doc_attributes]. Please remove the attribute or "
         "add a doc comment to the enum itself."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const auto lexed = lex_source(c.source);
        const Outcome outcome = call(encode(lexed.stream), span_limit(lexed));
        EXPECT_EQ(outcome.status, PROSELABEL_ABORTED);
        // The whole byte string is compared, so an added prefix or a trailing zero byte would
        // fail.
        EXPECT_EQ(outcome.bytes, c.message);
    }
}

TEST(Abi, BadInputIsReportedNotExpanded) {
    const auto lexed = lex_source("/// m\nstruct S;");
    const std::string good = encode(lexed.stream);
    const std::string cases[] = {
        "X",                               // unknown tag
        good.substr(0, good.size() - 1),   // truncated
        std::string(1, 'C'),               // a close without an open
    };
    for (const std::string& bytes : cases) {
        const Outcome outcome = call(bytes, span_limit(lexed));
        EXPECT_EQ(outcome.status, PROSELABEL_BAD_INPUT);
        // A refusal must also explain itself, so an empty buffer is not enough.
        EXPECT_FALSE(outcome.bytes.empty());
    }
    // Spans past the limit the bridge announced.
    EXPECT_EQ(call(good, tokens::first_input_span).status, PROSELABEL_BAD_INPUT);

    proselabel_buffer out{nullptr, 0};
    // A null pointer is refused when the size claims four bytes. With size 0 it is accepted as an
    // empty stream, as `EmptyInputIsAParseErrorNotAFault` checks.
    EXPECT_EQ(proselabel_derive(nullptr, 4, span_limit(lexed), &out), PROSELABEL_BAD_INPUT);
    proselabel_free(out);
    // Without an output buffer the status is the one way left to report the problem.
    EXPECT_EQ(proselabel_derive(reinterpret_cast<const unsigned char*>(good.data()), good.size(), span_limit(lexed),
                                nullptr),
              PROSELABEL_BAD_INPUT);
}

TEST(Abi, EmptyInputIsAParseErrorNotAFault) {
    proselabel_buffer out{nullptr, 0};
    ASSERT_EQ(proselabel_derive(nullptr, 0, tokens::first_input_span, &out), PROSELABEL_EXPANDED);
    tokens::TokenStream decoded;
    const bool ok = tokens::decode(out.data, out.size, tokens::first_input_span, decoded);
    // The buffer is freed before `ok` is asserted, because a failed assertion leaves the test at
    // once and would skip the release.
    proselabel_free(out);
    ASSERT_TRUE(ok);
    const std::string text = tokens::to_string(decoded);
    // `rfind` with position 0 can match at the start alone, so this is a prefix check; the message
    // after the prefix is left open.
    EXPECT_EQ(text.rfind(":: core :: compile_error !", 0), 0u) << text;
}

}  // namespace
