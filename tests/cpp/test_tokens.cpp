// Token toolkit: string-literal values, the flat buffer and its cursor, the lexer, the
// printer, templates and their tokenizer (checked against the lexer on every template
// the derive uses) and the wire format, plus streams nested far deeper than any call
// stack allows.
#include <pthread.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"
#include "tokens/quote.hpp"
#include "tokens/source.hpp"
#include "tokens/tokens.hpp"
#include "tokens/wire.hpp"

namespace proselabel::tokens {
namespace {

using testing::lex_source;
using testing::str;
using testing::to_str;

// Goes through the real lexer, so a row compares how the source was split into tokens and not its
// white space: `impl<'a>` comes back as `impl < 'a >`.
std::string print(std::string_view source) { return to_string(lex_source(source).stream); }

// The map made by the same lexer run turns span numbers back into line and column, so it has to
// travel with the stream it belongs to.
std::string print_spans(std::string_view source) {
    const auto lexed = lex_source(source);
    return to_string_with_spans(lexed.stream, lexed.map);
}

// Folds the success flag and the value into one optional, so a table row can state either in a
// single field. Whatever a failed call left in `value` is dropped.
std::optional<std::string> value_of(std::string_view text) {
    String value;
    if (!string_value(to_str(text), value)) return std::nullopt;
    return str(value);
}

// Takes the free-function path over the literal's text. `Literal::string_value` is a separate
// entry point and has checks of its own in ValueFollowsRustEscapeRules.
std::optional<std::string> value_of(const Literal& literal) { return value_of(str(literal.text)); }

// Starts from an empty output, so the result is just the quoted literal. Appending to existing
// text is checked where `escape_string` is called directly.
std::string escaped(std::string_view value) {
    String out;
    escape_string(to_str(value), out);
    return str(out);
}

// Beyond giving the bytes to the wire tests, this serves as a strict comparison of two streams:
// the bytes carry spans, raw flags and spacing, which `to_string` shows partly or not at all.
std::string encoded(const TokenStream& stream) {
    String out;
    encode(stream, out);
    return str(out);
}

// The indices of the top-level trees of a run, in order.
std::vector<std::uint32_t> trees(Cursor cursor) {
    std::vector<std::uint32_t> out;
    // `bump` passes a whole tree, so the index jumps over a group's contents. For `a (b c) d` the
    // entries are a=0, (=1, b=2, c=3, d=4 and the result is 0, 1, 4; a closing delimiter has no
    // entry. The cursor is a copy, so the caller's stays put.
    for (; !cursor.at_end(); cursor.bump()) out.push_back(cursor.pos());
    return out;
}

std::vector<std::uint32_t> trees(const TokenStream& stream) { return trees(stream.cursor()); }

// The contents of the group at `index`.
Cursor contents(const TokenStream& stream, std::uint32_t index) {
    // The cursor is first bounded by the end of the stream, which is enough to read the group
    // entry at `index`; `contents` then narrows it to that group's own end. `index` has to name a
    // group.
    return Cursor(stream, index, stream.size()).contents();
}

// ---------------------------------------------------------------------------------
// String literals.

TEST(StringLiteral, ValueFollowsRustEscapeRules) {
    struct Row {
        const char* text;
        std::optional<std::string> value;
    };
    using namespace std::string_literals;
    // An empty optional as the expected value means the text must be refused, as opposed to an
    // empty string, which is the valid value of `""`.
    const std::optional<std::string> invalid;
    // Expected values that contain a NUL need the `s` suffix; as plain C strings they would be cut
    // at that byte and the row would test less than it shows.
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
        {"r\"a\r\nb\r\n\"", "a\nb\n"},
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
    // Three ways of asking whether a text is a string literal have to agree for each row: decoding
    // it, `Literal::is_string` and the free `is_string_literal`. A change to one of them that
    // skips the others shows up here.
    for (const Row& row : rows) {
        EXPECT_EQ(value_of(row.text), row.value) << row.text;
        const Literal literal{to_str(row.text), call_site};
        EXPECT_EQ(literal.is_string(), row.value.has_value()) << row.text;
        EXPECT_EQ(is_string_literal(to_str(row.text)), row.value.has_value()) << row.text;
        // The value is appended: what `out` held stays in front of it.
        String through_literal(Str("kept|"));
        EXPECT_EQ(literal.string_value(through_literal), row.value.has_value()) << row.text;
        // Only a successful call has its output compared. What a refused literal leaves behind the
        // `kept|` prefix is not pinned down, so callers cannot rely on it.
        if (row.value) {
            EXPECT_EQ(str(through_literal), "kept|" + *row.value) << row.text;
        }
    }
}

TEST(StringLiteral, EscapesAndBadBytesAnywhereInALongBody) {
    // Plain text is passed over several bytes at a time; whatever sits at any offset of
    // a long body, before, across or after such a stride, is seen all the same.
    const std::string plain(24, 'a');
    // The bound is inclusive, giving 25 positions. At 0 the inserted bytes follow the opening
    // quote directly, and at 24 they stand right before the closing one, where a lone carriage
    // return or a cut-off UTF-8 sequence meets the quote.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
        SCOPED_TRACE(at);
        const std::string head = plain.substr(0, at);
        const std::string tail = plain.substr(at);
        struct Row {
            std::string inner;  // written at `at`
            std::optional<std::string> value;
        };
        // Each row covers a byte that a fast pass over plain text must stop at: an escape, a line
        // end that is folded to `\n`, a bare carriage return, and UTF-8 that is whole, cut short
        // or impossible.
        const Row rows[] = {
            {"\\\"", head + "\"" + tail},
            {"\\\\", head + "\\" + tail},
            {"\\n", head + "\n" + tail},
            {"\r\n", head + "\n" + tail},
            {"\r", std::nullopt},
            {"\xC3\xA9", head + "\xC3\xA9" + tail},
            {"\xC3", std::nullopt},
            {"\xFF", std::nullopt},
        };
        for (const Row& row : rows) {
            const std::string text = "\"" + head + row.inner + tail + "\"";
            EXPECT_EQ(value_of(text), row.value) << text;
            EXPECT_EQ(is_string_literal(to_str(text)), row.value.has_value()) << text;
        }
        // A quote that is not escaped ends the literal there, leaving a bad suffix.
        EXPECT_FALSE(is_string_literal(to_str("\"" + head + "\"" + tail + "\"")));
    }
}

TEST(StringLiteral, RawFlagAndSuffix) {
    EXPECT_TRUE(is_raw_string_literal(R"(r"x")"));
    EXPECT_TRUE(is_raw_string_literal(R"(r#"x"#s)"));
    EXPECT_FALSE(is_raw_string_literal(R"("x")"));
    EXPECT_FALSE(is_raw_string_literal(R"(br"x")"));
    // The closing hash is missing, so this is no complete literal, and the `r#"` prefix alone does
    // not count.
    EXPECT_FALSE(is_raw_string_literal(R"(r#"x")"));

    EXPECT_EQ(literal_suffix(R"("a"xyz)"), "xyz");
    EXPECT_EQ(literal_suffix(R"(r#"a"#s)"), "s");
    // The escaped quote does not end the string, so `b` belongs to the body. A search for the
    // first quote would wrongly report a suffix here.
    EXPECT_EQ(literal_suffix(R"("a\"b")"), "");
    EXPECT_EQ(literal_suffix(R"("a")"), "");
    // `u8` is a suffix in Rust's own terms, but the function looks at string literals only and
    // gives an empty result for a number.
    EXPECT_EQ(literal_suffix("1u8"), "");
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
        EXPECT_EQ(escaped(row.value), row.text);
        String appended(Str("x = "));
        escape_string(to_str(row.value), appended);
        EXPECT_EQ(str(appended), std::string("x = ") + row.text);
        // The identifier goes in first so that the literal's text starts at a nonzero offset in
        // the arena. Reading `head` back at the end of the loop body shows that appending left the
        // earlier text intact.
        TokenStream pushed;
        pushed.push_ident("head", call_site);
        pushed.push_string_literal(to_str(row.value), 7);
        ASSERT_EQ(pushed.size(), 2u);
        EXPECT_TRUE(pushed[1].is_literal());
        EXPECT_EQ(str(pushed.text(pushed[1])), row.text);
        EXPECT_EQ(pushed[1].span, 7u);
        EXPECT_EQ(str(pushed.text(pushed[0])), "head");
    }
    // Every ASCII character survives the trip through the escaped form.
    std::string all;
    // Covers 0 to 127, including NUL, the quote and the backslash. Bytes from 128 up are no
    // characters on their own in UTF-8, which is why the non-ASCII samples are added as whole
    // sequences.
    for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
    all += "é😀\u202A\u2069";
    EXPECT_EQ(value_of(escaped(all)), all);
    TokenStream pushed;
    pushed.push_string_literal(to_str(all), call_site);
    // The same round trip through a stream: the literal is rebuilt from its entry and the stream
    // that holds its text, since a token alone only records where the text lies.
    EXPECT_EQ(value_of(Literal::of(pushed, pushed[0])), all);
}

TEST(StringLiteral, MadeFromTheStreamsOwnText) {
    // The value lies in the arena that the escaped text is appended to, which moves as
    // it grows; every round doubles the text, so the arena must reallocate on the way.
    TokenStream stream;
    // The explicit raw flag is passed along with a text that is no real identifier; the quote
    // inside it gives the first round something to escape.
    stream.push_ident("a\"b", false, call_site);
    std::string expected = "a\"b";
    for (int round = 0; round < 8; ++round) {
        // The argument is a view into the very arena that grows during the call. Escaping has to
        // survive the old storage going away before the last byte is read.
        stream.push_string_literal(stream.text(stream.back()), call_site);
        // The length doubles exactly: apart from the letters `a` and `b`, every character needs a
        // backslash, and two quotes are added. It goes 3, 6, 12, 24 and reaches 768 after eight
        // rounds.
        expected = escaped(expected);
        // A fatal check, because each round escapes the result of the one before and a first
        // mismatch would make the remaining rounds meaningless.
        ASSERT_EQ(str(stream.text(stream.back())), expected) << round;
    }
    EXPECT_EQ(stream.size(), 9u);
}

TEST(Ident, RawPrefixAndEquality) {
    // The `r#` prefix is split off into the flag and `name` holds the rest; `text()` puts the two
    // together again. Code that compares `name` alone cannot tell `r#type` from `type`.
    const Ident raw("r#type", 3);
    EXPECT_TRUE(raw.raw);
    EXPECT_EQ(raw.name, "type");
    EXPECT_EQ(raw.text(), "r#type");
    EXPECT_EQ(raw.span, 3u);
    const Ident plain("type", 4);
    EXPECT_FALSE(plain.raw);
    EXPECT_NE(raw, plain);
    // Equality looks at the name and the raw flag but not at the span, here 4 against 9. Spans
    // therefore need checks of their own, as done for the streams below.
    EXPECT_EQ(plain, Ident("type", 9));
    EXPECT_EQ(Ident("_", 0).name, "_");

    EXPECT_FALSE(Ident("r#", 0).raw);  // no name after the prefix

    // Three ways into the buffer: emitting an Ident, pushing a text with its prefix, and pushing a
    // bare name with an explicit flag. The first two must give entries that differ in nothing but
    // the span.
    TokenStream stream;
    emit(stream, raw);
    stream.push_ident("r#type", 5);
    stream.push_ident("type", false, 6);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(stream[i].raw);
        // `is_ident` expects the prefix as part of the text for a raw identifier, while `text`
        // returns the name without it and `ident_text` with it. Mixing these up would make a raw
        // `r#type` pass for the keyword.
        EXPECT_TRUE(stream.is_ident(stream[i], "r#type"));
        EXPECT_FALSE(stream.is_ident(stream[i], "type"));
        // A shortened name must not match, so the comparison has to take the length into account
        // and not just a common prefix.
        EXPECT_FALSE(stream.is_ident(stream[i], "r#typ"));
        EXPECT_EQ(stream.text(stream[i]), "type");
        EXPECT_EQ(stream.ident_text(stream[i]), "r#type");
        EXPECT_EQ(Ident::of(stream, stream[i]), raw);
    }
    EXPECT_EQ(Ident::of(stream, stream[1]).span, 5u);
    EXPECT_TRUE(stream.is_ident(stream[2], "type"));
    EXPECT_FALSE(stream.is_ident(stream[2], "r#type"));
    EXPECT_EQ(Ident::of(stream, stream[2]), plain);
}

// ---------------------------------------------------------------------------------
// The flat buffer, its cursor and ranges.

TEST(Buffer, AppendCopiesTreesWithTheirText) {
    const auto from = lex_source("pre { a (b \"s\") [c] } x 'y post");
    // The six trees are `pre`, the brace group, `x`, the quote, `y` and `post`: a lifetime takes
    // up two trees, a joint quote and an identifier.
    const auto top = trees(from.stream);
    ASSERT_EQ(top.size(), 6u);
    struct Row {
        std::uint32_t first, last;  // top-level trees of `from`, inclusive
        const char* printed;
        std::size_t depth;
    };
    const Row rows[] = {
        {1, 1, "{ a ( b \"s\" ) [ c ] }", 2},
        {1, 4, "{ a ( b \"s\" ) [ c ] } x 'y", 2},
        {0, 5, "pre { a ( b \"s\" ) [ c ] } x 'y post", 2},
        {5, 5, "post", 0},
    };
    for (const Row& row : rows) {
        // Into a stream with text of its own, so every offset has to be re-based.
        TokenStream out;
        out.push_ident("head", call_site);
        // A tree ends where its next sibling starts, and the last one ends with the stream. Adding
        // 1 to the index of a group would cut off its contents.
        const std::uint32_t end = row.last + 1 < top.size() ? top[row.last + 1] : from.stream.size();
        out.append(from.stream, top[row.first], end);
        EXPECT_EQ(to_string(out), std::string("head ") + row.printed) << row.printed;
        EXPECT_EQ(to_string(Range{&out, 1, out.size()}), row.printed);
        EXPECT_EQ(nesting_depth(out, max_depth), row.depth) << row.printed;
        // Entry for entry the same, group sizes and spans included; only text moves.
        ASSERT_EQ(out.size(), 1 + end - top[row.first]);
        for (std::uint32_t i = 1; i < out.size(); ++i) {
            const Token& copy = out[i];
            // Entry `i` of the copy comes from `i - 1` places after the start of the run, again
            // because `head` occupies entry 0.
            const Token& original = from.stream[top[row.first] + i - 1];
            EXPECT_EQ(copy.kind, original.kind);
            EXPECT_EQ(copy.size, original.size);
            EXPECT_EQ(copy.span, original.span);
            // For an identifier or a literal `size` is the length of its text, but for a group it
            // is the number of entries inside. A group has no text to compare, and an append must
            // leave its `size` unadjusted.
            if (!copy.is_group()) {
                EXPECT_EQ(out.text(copy), from.stream.text(original));
            }
        }
    }
    // Contents of a group, without the group.
    TokenStream inner;
    const Cursor braces = contents(from.stream, top[1]);
    inner.append(from.stream, braces.pos(), braces.end());
    EXPECT_EQ(to_string(inner), "a ( b \"s\" ) [ c ]");
    // The parenthesis is entry 1 after `a` and holds `b` and `"s"`. Sizes are relative counts, so
    // they stay valid when a group's contents are lifted out of it.
    EXPECT_EQ(inner[1].size, 2u);
}

TEST(Buffer, AppendCopiesTheTextEachRecordNames) {
    // A record edited to name text elsewhere in the arena is copied with that text,
    // whether the run's text lies close together or far apart.
    const std::string long_text = "\"" + std::string(200, 'l') + "\"";
    struct Row {
        const char* source;
        const char* printed;
    };
    const Row rows[] = {
        {"x \"s\" y", "x y y"},
        {"x LONG y", "x y y"},
    };
    for (const Row& row : rows) {
        // The second row gets a 202-byte literal in place of LONG, which puts the texts of `x` and
        // `y` far apart in the arena; in the first row only three bytes lie between them.
        std::string source = row.source;
        const auto at = source.find("LONG");
        if (at != std::string::npos) source.replace(at, 4, long_text);
        TokenStream from = lex_source(source).stream;
        ASSERT_EQ(from.size(), 3u);
        // Turns the literal's entry into a second reference to the text of `y`. Now two entries
        // share one piece of text and the literal's own text is named by none, so copying the
        // arena by assuming entry order and adjacency would print something else.
        from[1].kind = TokenKind::Ident;
        from[1].begin = from[2].begin;
        from[1].size = from[2].size;
        TokenStream out;
        out.push_ident("head", call_site);
        out.append(from, 0, 3);
        EXPECT_EQ(to_string(out), std::string("head ") + row.printed) << source;
    }
}

TEST(Buffer, AppendOfItself) {
    // The vectors grow while the copy reads them; the copy must come out whole.
    TokenStream stream = lex_source("alpha (beta \"gamma\") [delta]").stream;
    const std::string once = to_string(stream);
    std::string expected = once;
    for (int round = 0; round < 6; ++round) {
        // Source and destination are the same object. The extent to be copied must be fixed before
        // the first entry is added, or the copy would chase its own output.
        stream.append(stream);
        // The right-hand side is built completely before it is appended, so this doubles the text
        // with one space in between. Six rounds turn one copy of the source into 64.
        expected += " " + expected;
        ASSERT_EQ(to_string(stream), expected) << round;
    }
    const auto top = trees(stream);
    // `top` was taken before this call, so its indices still describe the old part of the stream,
    // and entries 1 and 2 bound the first parenthesis group.
    stream.append(stream, top[1], top[2]);
    // The last old tree's index plus its width is the size before the append, hence where the new
    // run begins. With 6 entries per copy and 64 copies that is 384.
    EXPECT_EQ(to_string(Range{&stream, top.back() + stream[top.back()].width(), stream.size()}),
              "( beta \"gamma\" )");
    // `back` is the last entry of the flat buffer, not the last top-level tree. Here it lies
    // inside the group that was just copied.
    EXPECT_EQ(stream.text(stream.back()), "\"gamma\"");
}

TEST(Buffer, CloneIsIndependent) {
    TokenStream stream = lex_source("a (b \"c\") [d]").stream;
    const TokenStream copy = stream.clone();
    const std::string printed = to_string(stream);
    const std::string with_spans = encoded(stream);
    // Growing the original reallocates its arrays; the copy owns arrays of its own.
    for (int round = 0; round < 4; ++round) stream.append(stream);
    // The printed form does not show spans, so only the comparison of encodings below can notice
    // if the two streams shared their entries.
    stream[0].span = 99;
    EXPECT_EQ(to_string(copy), printed);
    EXPECT_EQ(encoded(copy), with_spans);
    EXPECT_EQ(encoded(TokenStream().clone()), "");
}

TEST(Buffer, GroupsOpenAndClose) {
    TokenStream stream;
    // `open_group` returns the index of the new entry and leaves its size to be filled in by
    // `close_group`. Groups are closed from the inside out, each with the index it was opened
    // under.
    const std::uint32_t outer = stream.open_group(Delimiter::Brace, 4);
    stream.push_ident("a", 5);
    const std::uint32_t inner = stream.open_group(Delimiter::Parenthesis, 6);
    stream.close_group(inner);
    stream.push_literal("1", 7);
    stream.close_group(outer);
    stream.push_punct(';', Spacing::Alone, 8);
    EXPECT_EQ(outer, 0u);
    EXPECT_EQ(inner, 2u);
    // The buffer now reads {=0, a=1, (=2, 1=3, ;=4. The brace group spans entries 1 to 3, so its
    // size is 3, and its width of 4 adds its own entry; `index + width` is the next sibling.
    EXPECT_EQ(stream[outer].size, 3u);
    EXPECT_EQ(stream[inner].size, 0u);
    EXPECT_EQ(stream[outer].width(), 4u);
    EXPECT_EQ(stream[1].width(), 1u);
    EXPECT_EQ(to_string(stream), "{ a () 1 } ;");
}

TEST(Cursor, StepsOverWholeTrees) {
    const auto lexed = lex_source("a (b [c d] e) {} #[x] f 'g \"h\"");
    Cursor c = lexed.stream.cursor();
    // peek(n) skips n whole trees at this level, however much each one holds.
    EXPECT_TRUE(c.ident("a"));
    EXPECT_TRUE(c.group(Delimiter::Parenthesis, 1));
    EXPECT_TRUE(c.group(Delimiter::Brace, 2));
    EXPECT_TRUE(c.punct('#', 3));
    EXPECT_TRUE(c.group(Delimiter::Bracket, 4));
    EXPECT_TRUE(c.ident("f", 5));
    EXPECT_TRUE(c.punct('\'', 6));
    EXPECT_TRUE(c.any_ident(7));
    EXPECT_TRUE(c.literal(8));
    EXPECT_EQ(c.peek(9), nullptr);
    EXPECT_EQ(c.peek(100), nullptr);
    // Tree 1 is the parenthesis group as a whole. Looking ahead never descends, so the `b` inside
    // it is not found at this level.
    EXPECT_FALSE(c.ident("b", 1));
    EXPECT_FALSE(c.group(Delimiter::Bracket, 1));
    EXPECT_FALSE(c.any_ident(1));
    EXPECT_FALSE(c.literal(7));

    c.bump();
    // Kept as an index so that `range_from` can later give back everything passed since this
    // point.
    const std::uint32_t start = c.pos();
    // Taking the contents yields a second cursor and leaves `c` in front of the group, so the
    // caller decides when to step over it.
    Cursor paren = c.contents();
    EXPECT_TRUE(paren.ident("b"));
    EXPECT_TRUE(paren.group(Delimiter::Bracket, 1));
    EXPECT_TRUE(paren.ident("e", 2));
    EXPECT_EQ(paren.peek(3), nullptr);  // the contents end at the group's end
    paren.bump();
    Cursor brackets = paren.contents();
    // `next` hands out the current token and moves past it in one go, which is why `d` is up right
    // afterwards.
    EXPECT_EQ(lexed.stream.text(brackets.next()), "c");
    EXPECT_TRUE(brackets.ident("d"));
    brackets.bump();
    EXPECT_TRUE(brackets.at_end());
    EXPECT_EQ(brackets.peek(), nullptr);
    paren.bump();
    EXPECT_TRUE(paren.ident("e"));

    // A copy is a trial: the original stays where it was.
    Cursor trial = c;
    trial.bump();
    trial.bump();
    EXPECT_TRUE(c.group(Delimiter::Parenthesis));
    // The range runs from the stored index to where the trial cursor now stands, two groups
    // further on. `rest` covers what lies ahead of the cursor, so the two ranges meet without a
    // gap.
    EXPECT_EQ(to_string(trial.range_from(start)), "( b [ c d ] e ) {}");
    EXPECT_EQ(to_string(trial.rest()), "# [ x ] f 'g \"h\"");

    // A cursor without a stream behaves like one at its end, so parsing code can look ahead on it
    // without a separate check.
    const Cursor none;
    EXPECT_TRUE(none.at_end());
    EXPECT_EQ(none.peek(), nullptr);
    EXPECT_EQ(none.peek(3), nullptr);
}

TEST(Range, FirstAndLastSpanOfTheTopLevel) {
    const auto lexed = lex_source("a (b c) d [e]");
    const auto top = trees(lexed.stream);
    struct Row {
        std::uint32_t first, last;  // top-level trees, inclusive
        Span first_span, last_span;
    };
    // a=2 (=3 b=4 c=5 d=6 [=7 e=8: the last span of a range is its last tree's, not
    // the last entry's.
    const Row rows[] = {{0, 0, 2, 2}, {0, 1, 2, 3}, {1, 2, 3, 6}, {0, 3, 2, 7}, {3, 3, 7, 7}};
    for (const Row& row : rows) {
        // The same end rule as for an append: the start of the next tree, or the size of the
        // stream after the last one.
        const std::uint32_t end = row.last + 1 < top.size() ? top[row.last + 1] : lexed.stream.size();
        const Range range{&lexed.stream, top[row.first], end};
        EXPECT_EQ(range.first_span(), row.first_span) << row.first << ".." << row.last;
        EXPECT_EQ(range.last_span(), row.last_span) << row.first << ".." << row.last;
    }
    EXPECT_EQ(Range{}.first_span(), call_site);
    EXPECT_EQ(Range{}.last_span(), call_site);
    // A range can be empty although its stream is not. The token at index 3 lies outside it, so
    // its span must not leak out.
    EXPECT_EQ((Range{&lexed.stream, 3, 3}.last_span()), call_site);
    EXPECT_TRUE(Range{}.cursor().at_end());
    EXPECT_EQ(to_string(Range{}), "");
    TokenStream out;
    // A default range has no stream at all, and emitting it must be a no-op so that optional parts
    // can be passed on unchecked.
    Range{}.emit_tokens(out);
    EXPECT_TRUE(out.empty());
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
    // Each outer doc comment yields two top-level trees, the `#` and its bracket group, so two
    // comments give four and the groups sit at positions 1 and 3.
    const auto top = trees(lexed.stream);
    ASSERT_EQ(top.size(), 4u);
    const char* values[] = {" one", " two "};
    for (std::size_t i = 0; i < 2; ++i) {
        // Inside the brackets stand `doc`, `=` and the literal; the text is therefore tree 2.
        // Decoding it shows that the escaped form gives the comment's text back.
        const auto inner = trees(contents(lexed.stream, top[1 + 2 * i]));
        ASSERT_EQ(inner.size(), 3u);
        EXPECT_EQ(value_of(Literal::of(lexed.stream, lexed.stream[inner[2]])), values[i]);
    }
}

TEST(Lexer, DocCommentTokensShareTheCommentSpan) {
    // An error that points at any of the generated tokens leads to the start of the comment. The
    // closing bracket is printed without a position because a group keeps only the span of its
    // opening.
    EXPECT_EQ(print_spans("x\n  /// d\ny"),
              R"(x@1:1 #@2:3 [@2:3 doc@2:3 =@2:3 " d"@2:3 ] y@3:1)");
    EXPECT_EQ(print_spans("  //! d"), R"(#@1:3!@1:3 [@1:3 doc@1:3 =@1:3 " d"@1:3 ])");
    const auto lexed = lex_source("/** d */ x");
    EXPECT_EQ(lexed.map.locations.size(), 2u);  // one span for the comment, one for x
    // The trees are `#`, the bracket group and `x`. The whole comment used up one span number, so
    // `x` gets the second one.
    EXPECT_EQ(lexed.stream[trees(lexed.stream)[2]].span, first_input_span + 1);
}

TEST(Lexer, LifetimesAndCharacters) {
    const auto lexed = lex_source("'a 'a' '\\'' '\\u{1F600}' '😀' 'static '_ b'x' b'\\n' 'r#a");
    const auto& s = lexed.stream;
    // Each of the four lifetimes takes two entries, a joint quote and an identifier, and the six
    // character and byte literals take one each: 4 * 2 + 6 = 14.
    ASSERT_EQ(s.size(), 14u);
    EXPECT_TRUE(s[0].is_punct('\''));
    EXPECT_EQ(s[0].spacing, Spacing::Joint);
    EXPECT_TRUE(s.is_ident(s[1], "a"));
    const char* chars[] = {"'a'", "'\\''", "'\\u{1F600}'", "'😀'"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(s[2 + i].is_literal());
        EXPECT_EQ(s.text(s[2 + i]), to_str(chars[i]));
    }
    EXPECT_TRUE(s[6].is_punct('\'') && s.is_ident(s[7], "static"));
    EXPECT_TRUE(s[8].is_punct('\'') && s.is_ident(s[9], "_"));
    EXPECT_EQ(s.text(s[10]), "b'x'");
    EXPECT_EQ(s.text(s[11]), "b'\\n'");
    // A raw lifetime keeps its raw flag on the identifier part, so the name compares with its `r#`
    // prefix.
    EXPECT_TRUE(s[12].is_punct('\'') && s.is_ident(s[13], "r#a"));
    EXPECT_EQ(print("impl<'a> S<'a> for &'a T {}"), "impl < 'a > S < 'a > for & 'a T {}");
}

TEST(Lexer, PunctuationIsJointBeforePunctuation) {
    // One letter per punctuation token, J for joint and A for alone. `=` before `1` and `#` before
    // `[` are alone because no punctuation follows; the later `+` and `-` are alone because white
    // space or a comment comes in between.
    const auto lexed = lex_source(":: -> a: b +=1 + // c\n- /* c */ ! #[x]");
    std::string spacing;
    for (std::uint32_t i = 0; i < lexed.stream.size(); ++i) {
        const Token& t = lexed.stream[i];
        if (t.is_punct()) spacing += t.spacing == Spacing::Joint ? 'J' : 'A';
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
    // A dot belongs to a number only if neither another dot nor an identifier follows, so `1..2`
    // and `1.foo()` keep `1` whole while `1. ;` includes the dot. After a field dot, `0.1` is read
    // as one float token, and a hex number stops at the dot.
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
    EXPECT_TRUE(lexed.stream[0].raw);
    EXPECT_EQ(lexed.stream.text(lexed.stream[0]), "type");
    EXPECT_TRUE(lexed.stream[1].is_literal());
}

TEST(Lexer, SpansInSourceOrderWithLineAndColumn) {
    // Span numbers are given out in source order from 2: a=2, (=3, b=4, [=5, cc=6, café=7 and so
    // on. A closing delimiter uses up no number, so `café` directly follows `cc`.
    const auto lexed = lex_source("a (b\n\t[cc]) café d\n\"x\ny\" e");
    const auto& s = lexed.stream;
    const auto top = trees(s);
    const auto paren = trees(contents(s, top[1]));
    EXPECT_EQ(s[top[0]].span, 2u);
    EXPECT_EQ(s[top[1]].span, 3u);    // the group, at its opening delimiter
    EXPECT_EQ(s[paren[0]].span, 4u);  // b
    EXPECT_EQ(s[paren[1]].span, 5u);  // [
    EXPECT_EQ(s[trees(contents(s, paren[1]))[0]].span, 6u);
    EXPECT_EQ(s[top[2]].span, 7u);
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
    // An unterminated literal or comment is reported where it starts. A group left open is
    // reported at the end of input, so `f(a` gives column 4, one past its last character, and the
    // message names the opening. A byte-order mark is an error anywhere but at the very start.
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
        // Fresh for each row, so that a message or position from the row before cannot satisfy a
        // check.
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
    // An empty map is enough, as the two fixed sites are printed by name and not looked up.
    EXPECT_EQ(to_string_with_spans(*stream, SourceMap{}),
              R"(a@mixed (@mixed b@mixed ) #@mixed [@mixed doc@mixed =@mixed " d"@mixed ])");
}

// ---------------------------------------------------------------------------------
// Printer.

TEST(Printer, Format) {
    EXPECT_EQ(print("::core::fmt::Display for S { }"), ":: core :: fmt :: Display for S {}");
    EXPECT_EQ(print("'a"), "'a");
    EXPECT_EQ(print("x += 1"), "x += 1");
    // Neighbouring trees are separated by one space, and an empty group has none between its
    // delimiters. The exception is joint punctuation, which is followed directly by the next
    // token.
    EXPECT_EQ(print("f(a, [b]){}()[]"), "f ( a , [ b ] ) {} () []");
    EXPECT_EQ(print(""), "");
    EXPECT_EQ(print_spans("(a)"), "(@1:1 a@1:2 )");
    EXPECT_EQ(print_spans("x ()"), "x@1:1 (@1:3)");

    TokenStream stream;
    stream.push_ident("x", call_site);
    stream.push_punct('+', Spacing::Joint, mixed_site);
    stream.push_literal("1", 42);
    // A group without delimiters has no source form, so the lexer cannot supply one and it is
    // built by hand. The printer marks it with `⟦ ⟧` to keep the nesting visible.
    const std::uint32_t invisible = stream.open_group(Delimiter::None, call_site);
    stream.push_ident("T", call_site);
    stream.close_group(invisible);
    stream.close_group(stream.open_group(Delimiter::None, call_site));
    EXPECT_EQ(to_string(stream), "x +1 ⟦ T ⟧ ⟦⟧");
    // Span 42 is neither a named site nor in the empty map and prints as `@?`. The joint `+` still
    // touches the `1` after its span is written.
    EXPECT_EQ(to_string_with_spans(stream, SourceMap{}), "x@call +@mixed1@? ⟦@call T@call ⟧ ⟦@call⟧");
}

// ---------------------------------------------------------------------------------
// Templates.

struct Named {
    // Having `emit_tokens` is what lets this type be bound to a placeholder; it needs no base
    // class and no registration.
    Ident ident;
    void emit_tokens(TokenStream& out) const { emit(out, ident); }
};

TEST(Template, InterpolatesValuesWithCallSiteTokens) {
    static const Template impl_head(
        "#[automatically_derived] impl #generics ::core::fmt::Display for #name {"
        " fn fmt(&self) { #body #body } # }");
    const auto input = lex_source("<T> Point");
    TokenStream params;
    // Takes all entries but the last, so `params` holds `< T >` while `Point` is used separately
    // as the name. The copied tokens keep their input spans.
    params.append(input.stream, 0, input.stream.size() - 1);
    const Named name{Ident::of(input.stream, input.stream.back())};
    // An empty optional emits nothing; the buffer's emit has no overload for it.
    const Option<Ident> none;
    // Produces nothing because the optional is empty. The template names `#body` twice, so this
    // also covers a placeholder that vanishes and leaves `{}` behind.
    const auto body = emitter([&](TokenStream& out) {
        if (none) emit(out, *none);
    });
    TokenStream out;
    impl_head.expand(out, {{"generics", params}, {"name", name}, {"body", body}});
    // Two origins are mixed here: what the template text supplies carries the call site, and what
    // was interpolated keeps its place in the input. Compiler messages about `T` or `Point` thus
    // still lead to the user's code.
    EXPECT_EQ(to_string_with_spans(out, input.map),
              "#@call [@call automatically_derived@call ] impl@call <@1:1 T@1:2 >@1:3 "
              ":@call:@call core@call :@call:@call fmt@call :@call:@call Display@call for@call "
              "Point@1:5 {@call fn@call fmt@call (@call &@call self@call ) {@call} #@call }");
    // The `#`, the brackets, `impl`, `<`, `T` and `>` take positions 0 to 5, so the path's two
    // colons are trees 6 and 7.
    const auto top = trees(out);
    EXPECT_EQ(out[top[6]].spacing, Spacing::Joint);  // the first `:` of `::`
    EXPECT_EQ(out[top[7]].spacing, Spacing::Alone);

    // The same template expands again, and each placeholder may be used several times.
    const Ident x("x", 9);
    const auto twice = Template("(#a, #a)").expand({{"a", x}});
    EXPECT_EQ(to_string(twice), "( x , x )");
    // Tree 2 inside the parentheses is the second `x`, after the comma. Its span of 9 shows that a
    // repeated placeholder carries the value's span each time.
    EXPECT_EQ(twice[trees(contents(twice, 0))[2]].span, 9u);
}

TEST(Template, StreamsAndRangesInterpolateWhole) {
    // A stream with groups lands inside the template's groups with every size right.
    const TokenStream body = lex_source("a (b [c])").stream;
    const TokenStream out = Template("{ #body } [#body]").expand({{"body", body}});
    EXPECT_EQ(to_string(out), "{ a ( b [ c ] ) } [ a ( b [ c ] ) ]");
    EXPECT_EQ(nesting_depth(out, max_depth), 3u);
    EXPECT_EQ(trees(out).size(), 2u);
    EXPECT_EQ(trees(contents(out, 0)).size(), 2u);
    EXPECT_EQ(to_string(body), "a ( b [ c ] )");  // the value itself is left as it was

    // A range of the output itself may be interpolated into it.
    TokenStream self = lex_source("x (y)").stream;
    // The bounds are taken before the expansion, so both placeholders copy the original two trees
    // and not what has been added since. The stream's storage may move while the range over it is
    // being read.
    const Range head{&self, 0, self.size()};
    Template("[#head] #head").expand(self, {{"head", head}});
    EXPECT_EQ(to_string(self), "x ( y ) [ x ( y ) ] x ( y )");

    // `#` before a group or at the end of a group is no placeholder, even when an
    // identifier follows the group in the buffer.
    EXPECT_EQ(to_string(Template("#[x] { # } y #(z)").expand({})), "# [ x ] { # } y # ( z )");
}

TEST(Template, RepetitionHelpers) {
    const std::vector<Ident> fields{Ident("a", 2), Ident("b", 3)};
    const Punct comma{',', Spacing::Alone, call_site};
    TokenStream separated;
    // A separator goes between two elements and `append_terminated` puts one after each, so only
    // the second form leaves a trailing comma.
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
    // The source text contains its own quotes, so the result is one string literal token whose
    // value is a colon and a space.
    const TokenStream separator = parse_fixed("\": \"");
    ASSERT_EQ(separator.size(), 1u);
    EXPECT_EQ(separator[0].span, call_site);
    EXPECT_EQ(value_of(Literal::of(separator, separator[0])), ": ");
}

// Every template text of the derive, copied from src/attr and src/expand, and the
// texts of the tests above: the template tokenizer must give exactly the tokens, spacing
// and groups the lexer gives them, all with the call-site span.
const char* const derive_templates[] = {
    // src/attr/attr.cpp
    "write ! ( #formatter , #format_string #arguments )",
    "? ; write ! ( #formatter , \": \" ) ? ;",
    // src/expand/impls.cpp
    "impl #impl_generics ::core::fmt::Display for #name #ty_generics #where_clause {"
    "    fn fmt(&self, #formatter: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {"
    "        #body"
    "    }"
    "}",
    "#[allow(unused_variables)] let #pattern = self; #display",
    "unreachable!(\"empty enums cannot be instantiated and thus cannot be printed\")",
    "Self:: #variant #bindings => { #display },",
    "#[allow(unused_variables)] match self { #arms }",
    "#[allow(non_upper_case_globals, unused_attributes, unused_qualifications)]"
    "const _: () = { #implementation };",
    // This file.
    "#[automatically_derived] impl #generics ::core::fmt::Display for #name {"
    " fn fmt(&self) { #body #body } # }",
    "(#a, #a)",
    "{ #body } [#body]",
    "[#head] #head",
    "#[x] { # } y #(z)",
    "{ #x }",
    "\": \"",
};

// Forms the derive's templates may come to use.
const char* const other_template_texts[] = {
    "",
    "  \t\n ",
    "a::b->c=>d>>e x += y <<= ..= != && || ^ % ~ @ $ ?",
    "impl<'a, T: 'a> S<'a> for &'a T where T: ?Sized + 'static {}",
    "f(a, [b]){}()[] {{[()]}}",
    "\"\" \"a b, {} #x\" ; \"'\"",
    "_ _x x_1 Self self",
    "#a#b #(c) # [d]",
    "a\n\tb\r\nc",
};

TEST(Template, TokenizerAgreesWithTheLexer) {
    // Being a lambda, a fatal check in it ends the check of that one text only, and the loops
    // below carry on with the next.
    const auto check = [](const char* text) {
        LexError error;
        const auto lexed = lex_with_span(text, call_site, &error);
        ASSERT_TRUE(lexed) << text << ": " << error.message;
        const TokenStream fixed = parse_fixed(Str::from_c(text));
        // The printed comparison comes first because its failure output can be read; the encoded
        // one after it is stricter but binary.
        EXPECT_EQ(to_string(fixed), to_string(*lexed)) << text;
        // The encoding holds every field: kind, text, raw flag, spacing, delimiter, span
        // and where each group ends.
        EXPECT_EQ(encoded(fixed), encoded(*lexed)) << text;
        for (std::uint32_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(fixed[i].span, call_site) << text;
    };
    for (const char* text : derive_templates) check(text);
    for (const char* text : other_template_texts) check(text);

    // Expanded with an identifier for each placeholder, a template reads as the lexer
    // reads its text with the identifier written in place of the placeholder.
    for (const char* text : derive_templates) {
        const std::string source = text;
        std::string substituted;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < source.size(); ++i) {
            // Only a `#` directly followed by a letter or underscore starts a placeholder, so
            // `#[allow` and `# }` stay as they are. The scan does not look at quotes: a `#name`
            // inside a string literal would be replaced too, so the derive's strings must not
            // contain one.
            const bool placeholder = source[i] == '#' && i + 1 < source.size() &&
                                     (std::isalpha(static_cast<unsigned char>(source[i + 1])) || source[i + 1] == '_');
            if (!placeholder) {
                substituted += source[i];
                continue;
            }
            std::size_t end = i + 1;
            while (end < source.size() && (std::isalnum(static_cast<unsigned char>(source[end])) || source[end] == '_')) ++end;
            names.push_back(source.substr(i + 1, end - i - 1));
            // `(#a, #a)` becomes `(a_value, a_value)` and `names` holds `a` twice. Both get the
            // same value, so it does not matter which of two equal bindings is found.
            substituted += names.back() + "_value";
            // Stops on the last character of the name, because the loop's own increment moves on
            // from there.
            i = end - 1;
        }
        // Eight bindings cover every template; names beyond them would abort the expansion.
        ASSERT_LE(names.size(), 8u) << text;
        // Fills up the fixed list of eight with a name that no template uses, so the surplus
        // bindings have no effect.
        names.resize(8, "unbound");
        std::vector<std::string> values;
        // All values are in place before the first identifier is made from them, so no string
        // moves while the texts taken from it are in use.
        for (const std::string& name : names) values.push_back(name + "_value");
        std::vector<Ident> idents;
        for (const std::string& value : values) idents.emplace_back(to_str(value), 5);
        TokenStream out;
        Template(Str::from_c(text))
            .expand(out, {{to_str(names[0]), idents[0]}, {to_str(names[1]), idents[1]},
                          {to_str(names[2]), idents[2]}, {to_str(names[3]), idents[3]},
                          {to_str(names[4]), idents[4]}, {to_str(names[5]), idents[5]},
                          {to_str(names[6]), idents[6]}, {to_str(names[7]), idents[7]}});
        const auto lexed = lex_with_span(substituted, call_site);
        ASSERT_TRUE(lexed) << substituted;
        // Only the printed forms are compared: the identifiers were given span 5 while the lexer
        // put the call site on everything, so the encodings would differ.
        EXPECT_EQ(to_string(out), to_string(*lexed)) << text;
    }
}

TEST(TemplateDeathTest, ProgrammingErrorsTerminate) {
    // EXPECT_DEATH runs the statement in a child process, so the test itself goes on. The empty
    // pattern accepts whatever is written on exit; only the termination is required.
    EXPECT_DEATH(Template("#missing").expand({}), "");
    // The placeholder sits two groups deep and a different name is bound, so the lookup has to
    // fail at any depth and not just at the top level.
    EXPECT_DEATH(Template("((#missing))").expand({{"other", Ident("x", 0)}}), "");
    // No expansion is asked for: the text is tokenized when the Template is made, and a mistake in
    // it ends the process right there.
    EXPECT_DEATH(Template("(unbalanced"), "");
    EXPECT_DEATH(parse_fixed("\"unterminated"), "");
}

// Text outside what templates use, which the tokenizer would otherwise read differently
// from the lexer, or not at all.
TEST(TemplateDeathTest, TokenizerRefusesWhatTemplatesDoNotUse) {
    const char* const refused[] = {
        "a ]", "(a]", "[a)", "{", ")", "1", "x 0u8",
        "\"a\\n\"", "\"a\"x", "\"open",
        "a // comment", "/* comment */", "a / /* c */",
        "r#type", "r\"raw\"", "r#\"raw\"#", "b\"bytes\"", "b'x'", "c\"c\"", "br\"x\"",
        "'a'", "'", "' a", "'1",
        "caf\xC3\xA9", "a \\ b", "`", "\x01",
    };
    // Both entry points are tried with each text, so that neither can accept a form the other
    // refuses.
    for (const char* text : refused) {
        EXPECT_DEATH(parse_fixed(Str::from_c(text)), "") << text;
        EXPECT_DEATH(Template{Str::from_c(text)}, "") << text;
    }
    // A NUL byte inside the text is refused too, not taken as the end.
    EXPECT_DEATH(parse_fixed(Str("a\0b", 3)), "");
}

// ---------------------------------------------------------------------------------
// Wire format.

std::optional<TokenStream> decode_bytes(const std::string& bytes, std::uint32_t span_limit) {
    TokenStream out;
    // `span_limit` is exclusive: a record whose span equals it makes the whole input fail. A
    // partly filled stream is not handed on, as failure returns nothing.
    if (!decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), span_limit, out)) {
        return std::nullopt;
    }
    return out;
}

std::string u32(std::uint32_t v) {
    std::string out;
    // Least significant byte first, so `u32(2)` is the bytes 2, 0, 0, 0. The expected bytes are
    // thereby spelled out independently of the encoder.
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

TEST(Wire, ExactLayout) {
    TokenStream stream;
    stream.push_ident("r#x", 2);
    stream.push_punct('#', Spacing::Joint, 1);
    const std::uint32_t group = stream.open_group(Delimiter::Bracket, 3);
    stream.push_literal("\"a\"", 0);
    stream.close_group(group);
    // Each record is a tag and, except for the close, a span. An identifier adds its raw flag,
    // length and name without `r#`; punctuation its character and spacing; an open its delimiter;
    // a literal its length and text with quotes. A close is a lone tag. In all that is 11 + 7 + 6
    // + 12 + 1 = 37 bytes.
    const std::string expected = "I" + u32(2) + std::string(1, '\1') + u32(1) + "x" +
                                 "P" + u32(1) + "#" + std::string(1, '\1') +
                                 "O" + u32(3) + std::string(1, '\2') +
                                 "L" + u32(0) + u32(3) + "\"a\"" + "C";
    EXPECT_EQ(encoded(stream), expected);
    // Encoding appends to what the output already holds.
    String out(Str("head"));
    encode(stream, out);
    EXPECT_EQ(str(out), "head" + expected);
}

// The encoder writes exactly the bytes it announces: every record kind, raw and plain
// identifiers, invisible groups, and groups that close together, at the end or before
// more tokens.
TEST(Wire, WritesTheSizeItAnnounces) {
    const char* const sources[] = {
        "", "x", "r#type", "+", "+=", "'a", "\"lit\"", "r#\"raw\"#", "1.5e3f64", "'c'", "()", "[{}]",
        "a(b[c{d}])e", "((()))", "{ x } y", "/// doc\n#[derive(Display)] struct S<'a, T>(&'a T);",
    };
    std::vector<TokenStream> streams;
    for (const char* source : sources) streams.push_back(lex_source(source).stream.clone());
    TokenStream invisible;
    // Nested groups without delimiters cannot come from source text. The inner one is empty and
    // both close one after the other, with no token in between.
    const std::uint32_t outer = invisible.open_group(Delimiter::None, mixed_site);
    invisible.push_ident("x", call_site);
    invisible.close_group(invisible.open_group(Delimiter::None, call_site));
    invisible.close_group(outer);
    streams.push_back(static_cast<TokenStream&&>(invisible));
    for (const TokenStream& stream : streams) {
        const std::size_t size = encoded_size(stream);
        // The extra byte is a guard. If the encoder wrote more than `encoded_size` promised, 0xA5
        // would be overwritten; if it wrote less, the returned end pointer would fall short.
        std::vector<std::uint8_t> block(size + 1, 0xA5);
        const std::uint8_t* end = encode_into(stream, block.data());
        EXPECT_EQ(static_cast<std::size_t>(end - block.data()), size) << to_string(stream);
        EXPECT_EQ(block[size], 0xA5) << to_string(stream);
        EXPECT_EQ(std::string(block.begin(), block.end() - 1), encoded(stream)) << to_string(stream);
        TokenStream back;
        // The limit is set as high as it goes, since this test is about sizes and not about which
        // spans are allowed.
        ASSERT_TRUE(decode(block.data(), size, UINT32_MAX, back)) << to_string(stream);
        EXPECT_EQ(to_string(back), to_string(stream));
    }
}

TEST(Wire, RoundTrip) {
    const auto lexed = lex_source(
        "/// doc\n#[derive(Display)] enum E<'a, T: X> { A(r#type, &'a T), B { x: [u8; 2] } } "
        "'c' 1.5 r#\"raw\"# ::x");
    const std::string bytes = encoded(lexed.stream);
    // One past the highest span in use: numbering begins at `first_input_span` and each entry of
    // the map stands for one number.
    const auto limit = static_cast<std::uint32_t>(first_input_span + lexed.map.locations.size());
    const auto decoded = decode_bytes(bytes, limit);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(to_string_with_spans(*decoded, lexed.map), to_string_with_spans(lexed.stream, lexed.map));
    EXPECT_EQ(encoded(*decoded), bytes);
    EXPECT_FALSE(decode_bytes(bytes, limit - 1));  // the last span is then out of range

    TokenStream invisible;
    invisible.close_group(invisible.open_group(Delimiter::None, mixed_site));
    // With a limit of 2 only the fixed sites are accepted, because spans from source text begin at
    // 2.
    const auto again = decode_bytes(encoded(invisible), 2);
    ASSERT_TRUE(again);
    EXPECT_TRUE((*again)[0].is_group(Delimiter::None));
    EXPECT_EQ((*again)[0].span, mixed_site);

    // Decoding replaces what `out` held.
    TokenStream out = lexed.stream.clone();
    // A null pointer with length 0 is valid input and stands for the empty stream, so the old
    // contents must be gone afterwards.
    ASSERT_TRUE(decode(nullptr, 0, 2, out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), limit, out));
    EXPECT_EQ(encoded(out), bytes);
}

TEST(Wire, RejectsMalformedEncodings) {
    const std::string one(1, '\1');
    const std::string zero(1, '\0');
    struct Row {
        const char* fault;
        std::string bytes;
    };
    // Apart from the fault it is named after, a row is kept plain, with span 0 unless the span is
    // the subject. A length of 0xFFFFFFFF has to be compared with the bytes that are left, since
    // adding it to a 32-bit position would wrap around.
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
    TokenStream out;
    // Null counts as empty input only together with length 0; a nonzero length has to be refused
    // before anything is read.
    EXPECT_FALSE(decode(nullptr, 1, 5, out));
}

TEST(Wire, EveryCutOfAGroupIsRejected) {
    // All of the input inside one group: any strict prefix is truncated or unbalanced.
    const auto lexed = lex_source("{ a ( r#b 'c' ) [\"d\" ; ::e] }");
    const std::string bytes = encoded(lexed.stream);
    const auto limit = static_cast<std::uint32_t>(first_input_span + lexed.map.locations.size());
    ASSERT_TRUE(decode_bytes(bytes, limit));
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const auto decoded = decode_bytes(bytes.substr(0, cut), limit);
        // A cut at 0 leaves no bytes at all, which is a valid empty stream and the one exception
        // in this loop.
        EXPECT_EQ(decoded.has_value(), cut == 0) << cut;
    }
    // Closes past the last group, and records after a stray close.
    EXPECT_FALSE(decode_bytes(bytes + "C", limit));
    EXPECT_FALSE(decode_bytes("C" + bytes, limit));
}

// ---------------------------------------------------------------------------------
// Deep nesting.

constexpr std::size_t deep = 100000;

TokenStream nested(std::size_t depth) {
    // Builds without recursion: `open` holds the indices of groups not yet closed, and going
    // through it from the back closes the innermost first. The result has `depth + 1` entries.
    TokenStream stream;
    std::vector<std::uint32_t> open;
    for (std::size_t i = 0; i < depth; ++i) open.push_back(stream.open_group(Delimiter::Parenthesis, call_site));
    stream.push_ident("core", call_site);
    for (; !open.empty(); open.pop_back()) stream.close_group(open.back());
    return stream;
}

TEST(Depth, CountsGroupNesting) {
    EXPECT_EQ(nesting_depth(lex_source("a b").stream, max_depth), 0u);
    EXPECT_EQ(nesting_depth(lex_source("()").stream, max_depth), 1u);
    EXPECT_EQ(nesting_depth(lex_source("a (b [c] {}) [[[]]] d").stream, max_depth), 3u);
    // The second argument is where counting stops: once the limit is exceeded the answer is the
    // limit plus one, whatever the true depth. A result above the limit therefore means too deep
    // and is no exact count.
    EXPECT_EQ(nesting_depth(nested(5), 2), 3u);
    EXPECT_EQ(nesting_depth(nested(5), 5), 5u);
    // A group's end is popped before a sibling is counted.
    struct Row {
        const char* source;
        std::size_t depth;
    };
    const Row rows[] = {
        {"() () ()", 1}, {"(()) ()", 2}, {"() (())", 2}, {"((a) b) ((c) d)", 2},
        {"[[[]]] ()", 3}, {"(a) [[b]] {(c)} d", 2}, {"{ [ ( ) ] ( ) }", 3},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(nesting_depth(lex_source(row.source).stream, max_depth), row.depth) << row.source;
    }
}

// Runs `body` on a thread whose stack is far too small for 100,000 nested calls, so
// any recursion over the nesting crashes whatever the optimisation level.
template <class Body>
void run_on_small_stack(Body body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 512 KiB shared by 100,000 calls leaves about five bytes for each, less than a single return
    // address on a 64-bit machine.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    // Without captures the lambda converts to the plain function pointer that pthread_create
    // takes; the body reaches it through the void pointer.
    const auto run = [](void* arg) -> void* {
        (*static_cast<Body*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    // The thread uses `body`, which lives in this function's frame, so the function must not
    // return before the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(Depth, DeepStreamsNeverTouchTheCallStack) {
    run_on_small_stack([] {
        {
            TokenStream stream = nested(deep);
            // The nesting goes beyond `max_depth`, so the count stops one past it. This is the
            // answer by which a caller recognises a stream as too deep.
            EXPECT_EQ(nesting_depth(stream, max_depth), max_depth + 1);
            const TokenStream copy = stream.clone();
            EXPECT_EQ(encoded(copy), encoded(stream));
            const std::string printed = to_string(copy);
            EXPECT_EQ(printed.size(), deep * 4 + 4);  // "( " and " )" per level, plus "core"
            // A copy of a deep range, appended and interpolated, keeps every level.
            TokenStream appended;
            appended.append(stream, 0, stream.size());
            // Adds a brace group around another full copy, so the deepest point is one level
            // further down than in the source, hence `deep + 1`.
            Template("{ #x }").expand(appended, {{"x", stream.range()}});
            EXPECT_EQ(nesting_depth(appended, deep + 1), deep + 1);
            EXPECT_EQ(to_string(appended), printed + " { " + printed + " }");
            stream = TokenStream();  // destroyed here, the copy at scope end
        }

        std::string bytes;
        // The bytes are written by hand, so decoding is tested at this depth without relying on
        // the encoder: one open record per level, followed by one close byte per level.
        for (std::size_t i = 0; i < deep; ++i) bytes += "O" + u32(0) + std::string(1, '\0');
        bytes += std::string(deep, 'C');
        const auto decoded = decode_bytes(bytes, 2);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(nesting_depth(*decoded, deep), deep);
        EXPECT_FALSE(decode_bytes(bytes.substr(0, bytes.size() - 1), 2));  // one close missing

        const std::string source = std::string(deep, '[') + "x" + std::string(deep, ']');
        SourceMap map;
        const auto lexed = lex(source, &map);
        ASSERT_TRUE(lexed);
        EXPECT_EQ(nesting_depth(*lexed, deep), deep);
        // Each opening bracket and the `x` take one location and the closing ones take none.
        EXPECT_EQ(map.locations.size(), deep + 1);
        const std::string printed = to_string(*lexed);
        EXPECT_EQ(printed.size(), deep * 4 + 1);
        // Two characters per opening bracket put `x` at index 200,000, which is half of 400,001
        // rounded down. Nine characters from four before it show the innermost two levels.
        EXPECT_EQ(printed.substr(printed.size() / 2 - 4, 9), "[ [ x ] ]");
        const std::string wire = encoded(*lexed);
        // Source spans start at 2 and there are `deep + 1` of them, so `deep + 3` is the first
        // number out of range.
        const auto decoded_source = decode_bytes(wire, static_cast<std::uint32_t>(deep + 3));
        ASSERT_TRUE(decoded_source);
        EXPECT_EQ(to_string_with_spans(*decoded_source, map), to_string_with_spans(*lexed, map));

        // One closing parenthesis is missing. The others pair up from the inside, so the outermost
        // opening stays open and the message has to name position 1:1.
        const std::string unclosed = std::string(deep, '(') + std::string(deep - 1, ')');
        LexError error;
        EXPECT_FALSE(lex(unclosed, nullptr, &error));
        EXPECT_EQ(error.message, "')' expected (to close '(' at 1:1)");
    });
}

}  // namespace
}  // namespace proselabel::tokens
