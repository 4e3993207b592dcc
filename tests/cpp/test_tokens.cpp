// Token toolkit: string-literal values, the lexer, the printer, templates and the wire
// format, plus streams nested far deeper than any call stack allows.
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"
#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

namespace proselabel::tokens {
namespace {

using testing::lex_source;

std::string print(std::string_view source) { return to_string(lex_source(source).stream); }

std::string print_spans(std::string_view source) {
    const auto lexed = lex_source(source);
    return to_string_with_spans(lexed.stream, lexed.map);
}

std::optional<std::string> value_of(std::string text) { return Literal{std::move(text), call_site}.string_value(); }

// ---------------------------------------------------------------------------------
// String literals.

TEST(StringLiteral, ValueFollowsRustEscapeRules) {
    struct Row {
        const char* text;
        std::optional<std::string> value;
    };
    using namespace std::string_literals;
    const std::optional<std::string> invalid;
    const Row rows[] = {
        {R"("")", ""},
        {R"("plain café")", "plain café"},
        {R"("\n\r\t\\\0\'\"")", "\n\r\t\\\0'\""s},
        {R"("\x41\x7F\x00")", "A\x7F\0"s},
        {R"("\u{41}\u{e9}\u{1F600}")", "Aé😀"},
        {R"("\u{1_F6_0_0}\u{000041}")", "😀A"},
        {R"("\u{10FFFF}")", "\xF4\x8F\xBF\xBF"},
        {"\"a\\\n   \t b\"", "ab"},
        {"\"a\\\r\n\r\n  b\"", "ab"},
        {"\"a\\\n\"", "a"},
        {"\"line\r\nnext\"", "line\nnext"},
        {"\"multi\nline\"", "multi\nline"},
        // Raw strings take everything up to the matching quote and hashes.
        {R"(r"a\nb")", "a\\nb"},
        {R"(r#"say "hi""#)", "say \"hi\""},
        {R"(r##"a"#b"##)", "a\"#b"},
        {R"(r"")", ""},
        // A suffix is allowed and ignored.
        {R"("a"suffix)", "a"},
        {R"(r#"a"#_x9)", "a"},
        {R"("a"é)", "a"},
        // Malformed escapes and text.
        {R"("\x80")", invalid},
        {R"("\x8")", invalid},
        {R"("\xg0")", invalid},
        {R"("\u{}")", invalid},
        {R"("\u{_1}")", invalid},
        {R"("\u{1234567}")", invalid},
        {R"("\u{D800}")", invalid},
        {R"("\u{110000}")", invalid},
        {R"("\u41")", invalid},
        {R"("\u{41")", invalid},
        {R"("\q")", invalid},
        {R"("\)", invalid},
        {"\"bare\rcr\"", invalid},
        {"\"cr at end\r\"", invalid},
        {"r\"bare\rcr\"", invalid},
        {R"("unterminated)", invalid},
        {R"("a"b")", invalid},
        {R"("a" )", invalid},
        {R"("a"1)", invalid},
        {R"(r#"a")", invalid},
        {R"(r#"a"##)", invalid},
        {R"(r#a)", invalid},
        {"\"bad \xff utf-8\"", invalid},
        {"r\"\xc3\"", invalid},
        // Other literal kinds are no strings.
        {R"(b"a")", invalid},
        {R"(br"a")", invalid},
        {R"(c"a")", invalid},
        {R"(cr#"a"#)", invalid},
        {"'a'", invalid},
        {"b'a'", invalid},
        {"1", invalid},
        {"1.5", invalid},
        {"true", invalid},
        {"false", invalid},
        {"", invalid},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(value_of(row.text), row.value) << row.text;
        EXPECT_EQ((Literal{row.text, call_site}.is_string()), row.value.has_value()) << row.text;
    }
}

TEST(StringLiteral, RawFlagAndSuffix) {
    const auto lit = [](const char* text) { return Literal{text, call_site}; };
    EXPECT_TRUE(lit(R"(r"x")").is_raw_string());
    EXPECT_TRUE(lit(R"(r#"x"#s)").is_raw_string());
    EXPECT_FALSE(lit(R"("x")").is_raw_string());
    EXPECT_FALSE(lit(R"(br"x")").is_raw_string());
    EXPECT_FALSE(lit(R"(r#"x")").is_raw_string());

    EXPECT_EQ(lit(R"("a"xyz)").suffix(), "xyz");
    EXPECT_EQ(lit(R"(r#"a"#s)").suffix(), "s");
    EXPECT_EQ(lit(R"("a\"b")").suffix(), "");
    EXPECT_EQ(lit(R"("a")").suffix(), "");
    EXPECT_EQ(lit("1u8").suffix(), "");
}

TEST(StringLiteral, MadeFromValueEscapesAndRoundTrips) {
    struct Row {
        std::string value;
        const char* text;
    };
    using namespace std::string_literals;
    const Row rows[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\0"s, R"("\n\r\t\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"it's café 😀", R"("it's café 😀")"},
        {"\xff!", "\"\xEF\xBF\xBD!\""},
        // Direction controls are escaped, other invisible characters are not.
        {"a\u202Eb\u2066c\u200Bd", "\"a\\u{202e}b\\u{2066}c\u200Bd\""},
    };
    for (const Row& row : rows) {
        const Literal literal = Literal::string(row.value, 7);
        EXPECT_EQ(literal.text, row.text);
        EXPECT_EQ(literal.span, 7u);
    }
    // Every ASCII character survives the trip through the escaped form.
    std::string all;
    for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
    all += "é😀\u202A\u2069";
    EXPECT_EQ(Literal::string(all, call_site).string_value(), all);
}

TEST(Ident, RawPrefixAndEquality) {
    const Ident raw("r#type", 3);
    EXPECT_TRUE(raw.raw);
    EXPECT_EQ(raw.name, "type");
    EXPECT_EQ(raw.text(), "r#type");
    EXPECT_EQ(raw.span, 3u);
    const Ident plain("type", 4);
    EXPECT_FALSE(plain.raw);
    EXPECT_NE(raw, plain);
    EXPECT_EQ(plain, Ident("type", 9));
    EXPECT_EQ(Ident("_", 0).name, "_");

    const TokenTree tree(raw);
    EXPECT_TRUE(tree.is_ident("r#type"));
    EXPECT_FALSE(tree.is_ident("type"));
    EXPECT_EQ(tree.ident_text(), "r#type");
    EXPECT_EQ(tree.as_ident(), raw);
}

// ---------------------------------------------------------------------------------
// Lexer.

TEST(Lexer, DocCommentsBecomeDocAttributes) {
    struct Row {
        const char* source;
        const char* printed;
    };
    const Row rows[] = {
        {"/// text", R"(# [ doc = " text" ])"},
        {"///text", R"(# [ doc = "text" ])"},
        {"///", R"(# [ doc = "" ])"},
        {"/// \"q\" \\ b", R"(# [ doc = " \"q\" \\ b" ])"},
        {"/// a\r\nx", R"(# [ doc = " a" ] x)"},
        {"//! x", R"(#! [ doc = " x" ])"},
        {"/** text */", R"(# [ doc = " text " ])"},
        {"/** a\n * b\n */", R"(# [ doc = " a\n * b\n " ])"},
        {"/** a /* b */ c */", R"(# [ doc = " a /* b */ c " ])"},
        {"/*! inner */", R"(#! [ doc = " inner " ])"},
        {"/*!*/", R"(#! [ doc = "" ])"},
        {"//// four slashes", ""},
        {"/*** three stars */", ""},
        {"/**/", ""},
        {"/***/", ""},
        {"// plain\n/* plain /* nested */ still */", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(print(row.source), row.printed) << row.source;

    const auto lexed = lex_source("/// one\n/** two */");
    ASSERT_EQ(lexed.stream.size(), 4u);
    EXPECT_EQ(lexed.stream[1].stream()[2].as_literal().string_value(), " one");
    EXPECT_EQ(lexed.stream[3].stream()[2].as_literal().string_value(), " two ");
}

TEST(Lexer, DocCommentTokensShareTheCommentSpan) {
    EXPECT_EQ(print_spans("x\n  /// d\ny"),
              R"(x@1:1 #@2:3 [@2:3 doc@2:3 =@2:3 " d"@2:3 ] y@3:1)");
    EXPECT_EQ(print_spans("  //! d"), R"(#@1:3!@1:3 [@1:3 doc@1:3 =@1:3 " d"@1:3 ])");
    const auto lexed = lex_source("/** d */ x");
    EXPECT_EQ(lexed.map.locations.size(), 2u);  // one span for the comment, one for x
    EXPECT_EQ(lexed.stream[2].span(), first_input_span + 1);
}

TEST(Lexer, LifetimesAndCharacters) {
    const auto lexed = lex_source("'a 'a' '\\'' '\\u{1F600}' '😀' 'static '_ b'x' b'\\n' 'r#a");
    const auto& s = lexed.stream;
    ASSERT_EQ(s.size(), 14u);
    EXPECT_TRUE(s[0].is_punct('\''));
    EXPECT_EQ(s[0].spacing(), Spacing::Joint);
    EXPECT_TRUE(s[1].is_ident("a"));
    const char* chars[] = {"'a'", "'\\''", "'\\u{1F600}'", "'😀'"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s[2 + i].literal_text(), chars[i]);
    EXPECT_TRUE(s[6].is_punct('\'') && s[7].is_ident("static"));
    EXPECT_TRUE(s[8].is_punct('\'') && s[9].is_ident("_"));
    EXPECT_EQ(s[10].literal_text(), "b'x'");
    EXPECT_EQ(s[11].literal_text(), "b'\\n'");
    EXPECT_TRUE(s[12].is_punct('\'') && s[13].is_ident("r#a"));
    EXPECT_EQ(print("impl<'a> S<'a> for &'a T {}"), "impl < 'a > S < 'a > for & 'a T {}");
}

TEST(Lexer, PunctuationIsJointBeforePunctuation) {
    const auto lexed = lex_source(":: -> a: b +=1 + // c\n- /* c */ ! #[x]");
    std::string spacing;
    for (const TokenTree& tree : lexed.stream) {
        if (tree.is_punct()) spacing += tree.spacing() == Spacing::Joint ? 'J' : 'A';
    }
    // :: -> : += + - ! #
    EXPECT_EQ(spacing, "JAJAAJAAAAA");
    EXPECT_EQ(print("a::b->c=>d>>e x += 1"), "a :: b -> c => d >> e x += 1");
}

TEST(Lexer, NumbersAndLiterals) {
    struct Row {
        const char* source;
        const char* printed;
    };
    const Row rows[] = {
        {"1..2", "1 .. 2"},
        {"1..=2", "1 ..= 2"},
        {"1.foo()", "1 . foo ()"},
        {"1._x", "1 . _x"},
        {"2.e3", "2 . e3"},
        {"x.0.1", "x . 0.1"},
        {"0x1.5", "0x1 . 5"},
        {"1. ;", "1. ;"},
        {"1.5f32 1e10 1E-3 1.0e+5f64 1e_5", "1.5f32 1e10 1E-3 1.0e+5f64 1e_5"},
        {"1u8 0x1F 0xffu8 0b1010_u8 0o17 1_000i64", "1u8 0x1F 0xffu8 0b1010_u8 0o17 1_000i64"},
        {R"("a" "b\"c" r"d" r#"e"f"# b"g" br"h" c"i" cr#"j"# "k"sfx)",
         R"("a" "b\"c" r"d" r#"e"f"# b"g" br"h" c"i" cr#"j"# "k"sfx)"},
        {"r#type café Ünï 变量 _ b c r br", "r#type café Ünï 变量 _ b c r br"},
        {"r#\"x\"# r# x", "r#\"x\"# r # x"},
        {"cafe\u0301 x", "cafe\u0301 x"},  // a combining mark continues an identifier
        {"\xEF\xBB\xBF" "a", "a"},         // a byte-order mark opening the text is dropped
        {"\"multi\nline\"", "\"multi\nline\""},
    };
    for (const Row& row : rows) EXPECT_EQ(print(row.source), row.printed) << row.source;

    const auto lexed = lex_source("r#type 1.5");
    EXPECT_TRUE(lexed.stream[0].ident_raw());
    EXPECT_EQ(lexed.stream[0].ident_name(), "type");
    EXPECT_TRUE(lexed.stream[1].is_literal());
}

TEST(Lexer, SpansInSourceOrderWithLineAndColumn) {
    const auto lexed = lex_source("a (b\n\t[cc]) café d\n\"x\ny\" e");
    const auto& s = lexed.stream;
    EXPECT_EQ(s[0].span(), 2u);
    EXPECT_EQ(s[1].span(), 3u);                // the group, at its opening delimiter
    EXPECT_EQ(s[1].stream()[0].span(), 4u);    // b
    EXPECT_EQ(s[1].stream()[1].span(), 5u);    // [
    EXPECT_EQ(s[1].stream()[1].stream()[0].span(), 6u);
    EXPECT_EQ(s[2].span(), 7u);
    EXPECT_EQ(to_string_with_spans(s, lexed.map),
              "a@1:1 (@1:3 b@1:4 [@2:2 cc@2:3 ] ) café@2:8 d@2:13 \"x\ny\"@3:1 e@4:4");
    EXPECT_EQ(lexed.map.location(call_site).line, 0u);
    EXPECT_EQ(lexed.map.location(99).line, 0u);
    EXPECT_EQ(lexed.map.location(7).column, 8u);  // tab and é count one each
}

TEST(Lexer, RejectsMalformedSource) {
    struct Row {
        const char* source;
        const char* message;
        std::uint32_t line, column;
    };
    const Row rows[] = {
        {"a \"abc", "unterminated string literal", 1, 3},
        {"\"abc\\\"", "unterminated string literal", 1, 1},
        {"r#\"abc\"", "unterminated raw string literal", 1, 1},
        {"x\n /* a /* b */", "unterminated block comment", 2, 2},
        {"b'x", "unterminated character literal", 1, 1},
        {"'", "unterminated character literal", 1, 1},
        {"'ab'", "character literal may only contain one codepoint", 1, 1},
        {"f(a", "')' expected (to close '(' at 1:2)", 1, 4},
        {"{ a ]", "'}' expected (to close '{' at 1:1), found ']'", 1, 5},
        {"a )", "unexpected ')'", 1, 3},
        {"a \\ b", "unexpected character '\\'", 1, 3},
        {"x → y", "unexpected character '→'", 1, 3},
        {"\u0301x", "unexpected character '\u0301'", 1, 1},
        {"a \xEF\xBB\xBF", "unexpected character '\xEF\xBB\xBF'", 1, 3},
        {"ok\n\xff", "invalid utf-8", 2, 1},
        {"\"\xc3\"", "invalid utf-8", 1, 2},
    };
    for (const Row& row : rows) {
        LexError error;
        SourceMap map;
        EXPECT_FALSE(lex(row.source, &map, &error).has_value()) << row.source;
        EXPECT_EQ(error.message, row.message) << row.source;
        EXPECT_EQ(error.where.line, row.line) << row.source;
        EXPECT_EQ(error.where.column, row.column) << row.source;
    }
    EXPECT_FALSE(lex("(").has_value());  // no map or error wanted
}

TEST(Lexer, FixedSpanForEveryToken) {
    const auto stream = lex_with_span("a (b) /// d", mixed_site);
    ASSERT_TRUE(stream);
    EXPECT_EQ(to_string_with_spans(*stream, SourceMap{}),
              R"(a@mixed (@mixed b@mixed ) #@mixed [@mixed doc@mixed =@mixed " d"@mixed ])");
}

// ---------------------------------------------------------------------------------
// Printer.

TEST(Printer, Format) {
    EXPECT_EQ(print("::core::fmt::Display for S { }"), ":: core :: fmt :: Display for S {}");
    EXPECT_EQ(print("'a"), "'a");
    EXPECT_EQ(print("x += 1"), "x += 1");
    EXPECT_EQ(print("f(a, [b]){}()[]"), "f ( a , [ b ] ) {} () []");
    EXPECT_EQ(print(""), "");
    EXPECT_EQ(print_spans("(a)"), "(@1:1 a@1:2 )");
    EXPECT_EQ(print_spans("x ()"), "x@1:1 (@1:3)");

    TokenStream stream;
    stream.push(TokenTree(Ident("x", call_site)));
    stream.push(TokenTree(Punct{'+', Spacing::Joint, mixed_site}));
    stream.push(TokenTree(Literal{"1", 42}));
    Group invisible;
    invisible.delimiter = Delimiter::None;
    invisible.stream.push(TokenTree(Ident("T", call_site)));
    stream.push(TokenTree(invisible));
    stream.push(TokenTree(Group{Delimiter::None, {}, call_site}));
    EXPECT_EQ(to_string(stream), "x +1 ⟦ T ⟧ ⟦⟧");
    EXPECT_EQ(to_string_with_spans(stream, SourceMap{}), "x@call +@mixed1@? ⟦@call T@call ⟧ ⟦@call⟧");
}

// ---------------------------------------------------------------------------------
// Templates.

struct Named {
    Ident ident;
    void emit_tokens(TokenStream& out) const { emit(out, ident); }
};

TEST(Template, InterpolatesValuesWithCallSiteTokens) {
    static const Template impl_head(
        "#[automatically_derived] impl #generics ::core::fmt::Display for #name {"
        " fn fmt(&self) { #body #body } # }");
    const auto input = lex_source("<T> Point");
    TokenStream params;
    for (std::size_t i = 0; i + 1 < input.stream.size(); ++i) params.push(input.stream[i]);
    const Named name{input.stream.back().as_ident()};
    const std::optional<Ident> none;
    TokenStream out;
    impl_head.expand(out, {{"generics", params}, {"name", name}, {"body", none}});
    EXPECT_EQ(to_string_with_spans(out, input.map),
              "#@call [@call automatically_derived@call ] impl@call <@1:1 T@1:2 >@1:3 "
              ":@call:@call core@call :@call:@call fmt@call :@call:@call Display@call for@call "
              "Point@1:5 {@call fn@call fmt@call (@call &@call self@call ) {@call} #@call }");
    EXPECT_EQ(out[6].spacing(), Spacing::Joint);  // the first `:` of `::`
    EXPECT_EQ(out[7].spacing(), Spacing::Alone);

    // The same template expands again, and each placeholder may be used several times.
    const Ident x("x", 9);
    const auto twice = Template("(#a, #a)").expand({{"a", x}});
    EXPECT_EQ(to_string(twice), "( x , x )");
    EXPECT_EQ(twice[0].stream()[2].span(), 9u);
}

TEST(Template, MovedStreamIsHandedOverOnce) {
    TokenStream body = lex_source("a (b)").stream;
    const TokenStream out = Template("{ #body }").expand({{"body", std::move(body)}});
    EXPECT_EQ(to_string(out), "{ a ( b ) }");
    // Moving into a template that names the placeholder twice would lose the second use.
    EXPECT_DEATH(
        {
            TokenStream again = lex_source("a").stream;
            Template("#x #x").expand({{"x", std::move(again)}});
        },
        "");
}

TEST(Template, RepetitionHelpers) {
    const std::vector<Ident> fields{Ident("a", 2), Ident("b", 3)};
    const Punct comma{',', Spacing::Alone, call_site};
    TokenStream separated;
    append_separated(separated, fields, comma);
    EXPECT_EQ(to_string(separated), "a , b");
    TokenStream terminated;
    append_terminated(terminated, fields, comma);
    EXPECT_EQ(to_string(terminated), "a , b ,");
    TokenStream all;
    append_all(all, fields);
    EXPECT_EQ(to_string(all), "a b");
}

TEST(Template, FixedText) {
    const TokenStream separator = parse_fixed("\": \"");
    ASSERT_EQ(separator.size(), 1u);
    EXPECT_EQ(separator[0].span(), call_site);
    EXPECT_EQ(separator[0].as_literal().string_value(), ": ");
}

TEST(TemplateDeathTest, ProgrammingErrorsTerminate) {
    EXPECT_DEATH(Template("#missing").expand({}), "");
    EXPECT_DEATH(Template("(unbalanced"), "");
    EXPECT_DEATH(parse_fixed("\"unterminated"), "");
}

// ---------------------------------------------------------------------------------
// Wire format.

std::optional<TokenStream> decode_bytes(const std::string& bytes, std::uint32_t span_limit) {
    return decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), span_limit);
}

std::string u32(std::uint32_t v) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

TEST(Wire, ExactLayout) {
    TokenStream stream;
    stream.push(TokenTree(Ident("r#x", 2)));
    stream.push(TokenTree(Punct{'#', Spacing::Joint, 1}));
    Group group{Delimiter::Bracket, {}, 3};
    group.stream.push(TokenTree(Literal{"\"a\"", 0}));
    stream.push(TokenTree(group));
    const std::string expected = "I" + u32(2) + std::string(1, '\1') + u32(1) + "x" +
                                 "P" + u32(1) + "#" + std::string(1, '\1') +
                                 "O" + u32(3) + std::string(1, '\2') +
                                 "L" + u32(0) + u32(3) + "\"a\"" + "C";
    EXPECT_EQ(encode(stream), expected);
}

TEST(Wire, RoundTrip) {
    const auto lexed = lex_source(
        "/// doc\n#[derive(Display)] enum E<'a, T: X> { A(r#type, &'a T), B { x: [u8; 2] } } "
        "'c' 1.5 r#\"raw\"# ::x");
    const std::string bytes = encode(lexed.stream);
    const auto limit = static_cast<std::uint32_t>(first_input_span + lexed.map.locations.size());
    const auto decoded = decode_bytes(bytes, limit);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(to_string_with_spans(*decoded, lexed.map), to_string_with_spans(lexed.stream, lexed.map));
    EXPECT_EQ(encode(*decoded), bytes);
    EXPECT_FALSE(decode_bytes(bytes, limit - 1));  // the last span is then out of range

    TokenStream invisible;
    invisible.push(TokenTree(Group{Delimiter::None, {}, mixed_site}));
    const auto again = decode_bytes(encode(invisible), 2);
    ASSERT_TRUE(again);
    EXPECT_TRUE((*again)[0].is_group(Delimiter::None));
    EXPECT_EQ((*again)[0].span(), mixed_site);

    const auto empty = decode(nullptr, 0, 2);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(Wire, RejectsMalformedEncodings) {
    const std::string one(1, '\1');
    const std::string zero(1, '\0');
    struct Row {
        const char* fault;
        std::string bytes;
    };
    const Row rows[] = {
        {"unknown tag", "X" + u32(0)},
        {"truncated span", "P" + u32(0).substr(0, 3)},
        {"truncated punct", "P" + u32(0) + "+"},
        {"truncated ident length", "I" + u32(0) + zero + "\1\0"},
        {"ident longer than the input", "I" + u32(0) + zero + u32(5) + "abc"},
        {"huge length", "L" + u32(0) + u32(0xFFFFFFFF) + "x"},
        {"empty ident", "I" + u32(0) + zero + u32(0)},
        {"raw flag 2", "I" + u32(0) + std::string(1, '\2') + u32(1) + "x"},
        {"empty literal", "L" + u32(0) + u32(0)},
        {"spacing 2", "P" + u32(0) + "+" + std::string(1, '\2')},
        {"delimiter 4", "O" + u32(0) + std::string(1, '\4') + "C"},
        {"close without open", "P" + u32(0) + "+" + zero + "C"},
        {"open without close", "O" + u32(0) + zero + "O" + u32(0) + zero + "C"},
        {"span at the limit", "P" + u32(5) + "+" + zero},
        {"huge span", "O" + u32(0xFFFFFFFF) + zero + "C"},
        {"trailing partial record", "P" + u32(0) + "+" + zero + "I"},
    };
    for (const Row& row : rows) EXPECT_FALSE(decode_bytes(row.bytes, 5)) << row.fault;
    EXPECT_TRUE(decode_bytes("P" + u32(4) + "+" + one, 5));  // the largest span allowed
}

// ---------------------------------------------------------------------------------
// Deep nesting.

constexpr std::size_t deep = 100000;

TokenStream nested(std::size_t depth) {
    TokenStream stream;
    stream.push(TokenTree(Ident("core", call_site)));
    for (std::size_t i = 0; i < depth; ++i) {
        Group group{Delimiter::Parenthesis, std::move(stream), call_site};
        stream = TokenStream();
        stream.push(TokenTree(std::move(group)));
    }
    return stream;
}

TEST(Depth, CountsGroupNesting) {
    EXPECT_EQ(nesting_depth(lex_source("a b").stream, max_depth), 0u);
    EXPECT_EQ(nesting_depth(lex_source("()").stream, max_depth), 1u);
    EXPECT_EQ(nesting_depth(lex_source("a (b [c] {}) [[[]]] d").stream, max_depth), 3u);
    EXPECT_EQ(nesting_depth(nested(5), 2), 3u);
    EXPECT_EQ(nesting_depth(nested(5), 5), 5u);
}

// Runs `body` on a thread whose stack is far too small for 100,000 nested calls, so
// any recursion over the nesting crashes whatever the optimisation level.
template <class Body>
void run_on_small_stack(Body body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    const auto run = [](void* arg) -> void* {
        (*static_cast<Body*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(Depth, DeepStreamsNeverTouchTheCallStack) {
    run_on_small_stack([] {
        {
            TokenStream stream = nested(deep);
            EXPECT_EQ(nesting_depth(stream, max_depth), max_depth + 1);
            const TokenStream copy = stream;
            EXPECT_EQ(encode(copy), encode(stream));
            const std::string printed = to_string(copy);
            EXPECT_EQ(printed.size(), deep * 4 + 4);  // "( " and " )" per level, plus "core"
            stream = TokenStream();                    // destroyed here, the copy at scope end
        }

        std::string bytes;
        for (std::size_t i = 0; i < deep; ++i) bytes += "O" + u32(0) + std::string(1, '\0');
        bytes += std::string(deep, 'C');
        const auto decoded = decode_bytes(bytes, 2);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(nesting_depth(*decoded, deep), deep);
        EXPECT_FALSE(decode_bytes(bytes.substr(0, bytes.size() - 1), 2));  // one close missing

        const std::string source = std::string(deep, '[') + std::string(deep, ']');
        const auto lexed = lex(source);
        ASSERT_TRUE(lexed);
        EXPECT_EQ(nesting_depth(*lexed, deep), deep);
    });
}

}  // namespace
}  // namespace proselabel::tokens
