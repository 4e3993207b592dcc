// The field-reference rewrite: messages are lexed from Rust source, rewritten, and
// checked for their format text, their arguments and the spans of both.
#include "fmt/fmt.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attr/attr.hpp"
#include "support.hpp"

namespace proselabel {
namespace {

using attr::Display;
using fmt::take_ident;
using fmt::take_int;
using testing::lex_source;
using testing::str;
using testing::to_str;

// A message whose format string is the one literal that `source` lexes to, pushed to
// `messages` with its span.
Display lexed_display(tokens::TokenStream& messages, std::string_view source) {
    auto lexed = lex_source(source);
    // The failure is recorded without leaving the function, so an empty literal is pushed in place
    // of the bad input. Without it, `messages.size() - 1` below would wrap around for an empty
    // stream.
    if (lexed.stream.size() != 1 || !lexed.stream[0].is_literal()) {
        ADD_FAILURE() << "not one literal: " << source;
        messages.push_string_literal("", tokens::call_site);
    } else {
        messages.append(lexed.stream);
    }
    // The range is taken from the end of `messages`, so it names the new literal even when earlier
    // records already fill the stream. The second, empty range stands for the arguments, which a
    // caller may set later.
    return Display{tokens::Range{&messages, messages.size() - 1, messages.size()}, tokens::Range{}};
}

// The one token of a format-string range.
const tokens::Token& literal_token(const tokens::Range& range) {
    // A wrong count is recorded and execution goes on, so the token at `begin` is read even then.
    // Callers must pass a range with at least one token.
    EXPECT_EQ(range.end - range.begin, 1u);
    return (*range.stream)[range.begin];
}
std::string literal_text(const tokens::Range& range) { return str(range.stream->text(literal_token(range))); }
tokens::Span literal_span(const tokens::Range& range) { return literal_token(range).span; }

// The value of a string literal, or a marker that tells it is none.
std::string value_of(const tokens::Range& range) {
    const tokens::Token& token = literal_token(range);
    String value;
    // `Literal::of` is reached only for a literal token. The marker carries the token's text, so a
    // failed comparison shows what stood there.
    if (!token.is_literal() || !tokens::Literal::of(*range.stream, token).string_value(value)) {
        return "<not a string literal: " + literal_text(range) + ">";
    }
    return str(value);
}

// The identifiers of `arguments`, checking that each follows its own alone comma and
// that every token carries `span`.
std::vector<std::string> argument_names(const tokens::Range& arguments, tokens::Span span) {
    std::vector<std::string> names;
    // Commas stand at `i` and identifiers at `i + 1`. For the range from 1 up to 5 holding `, a ,
    // _0` the loop visits 1 and 3 and returns `a` and `_0`; an empty range returns no names.
    for (std::uint32_t i = arguments.begin; i < arguments.end; i += 2) {
        const auto& comma = (*arguments.stream)[i];
        EXPECT_TRUE(comma.is_punct(','));
        EXPECT_EQ(comma.spacing, tokens::Spacing::Alone);
        EXPECT_EQ(comma.span, span);
        // An odd number of tokens ends on a comma, and reading `i + 1` would then leave the range.
        if (i + 1 >= arguments.end) {
            ADD_FAILURE() << "comma without identifier";
            break;
        }
        const auto& ident = (*arguments.stream)[i + 1];
        EXPECT_TRUE(ident.is_ident());
        EXPECT_FALSE(ident.raw);
        EXPECT_EQ(ident.span, span);
        names.push_back(str(arguments.stream->ident_text(ident)));
    }
    return names;
}

TEST(Scanners, StopAtTheFirstCharacterOutsideTheirClass) {
    struct Row {
        bool is_int;
        const char* input;
        const char* binding;
        const char* rest;
    };
    // Digits are kept as written, so `007` binds `_007`, and `0x` stops after the zero. Both
    // scanners take ASCII characters: a digit of another script stays in the rest, and `café` is
    // cut before the two-byte letter. Reaching the end of the input is no error and leaves an
    // empty rest.
    const Row rows[] = {
        {true, "0:?}", "_0", ":?}"},
        {true, "007}", "_007", "}"},
        {true, "12", "_12", ""},
        {true, "0x}", "_0", "x}"},
        {true, "1\u0663}", "_1", "\u0663}"},  // ARABIC-INDIC DIGIT THREE
        {false, "name:>8}", "name", ":>8}"},
        {false, "a_1B}", "a_1B", "}"},
        {false, "caf\u00e9}", "caf", "\u00e9}"},
        {false, "_", "_", ""},
        {false, "r#x", "r", "#x"},
    };
    for (const auto& row : rows) {
        // Both scanners advance `rest` past what they read, so afterwards it must hold exactly the
        // unread remainder.
        Str rest = Str::from_c(row.input);
        std::string binding;
        if (row.is_int) {
            String out;
            take_int(rest, out);
            binding = str(out);
        } else {
            binding = str(take_ident(rest));
        }
        EXPECT_EQ(binding, row.binding) << row.input;
        EXPECT_EQ(str(rest), row.rest) << row.input;
    }
}

// The underscore and the digits go after whatever the buffer already holds, so `x` becomes `x_42`.
// A caller that reuses one buffer for several bindings has to empty it in between.
TEST(Scanners, TakeIntAppendsToTheBindingItIsGiven) {
    String binding("x");
    Str rest = "42}";
    take_int(rest, binding);
    EXPECT_EQ(str(binding), "x_42");
    EXPECT_EQ(str(rest), "}");
    // A name is a view of the text it was read from, not a copy.
    const char* text = "abc:x";
    Str name_rest = Str::from_c(text);
    const Str name = take_ident(name_rest);
    // Equal pointers show that the name lies in the source text; that text must therefore outlive
    // the name.
    EXPECT_EQ(name.data(), text);
    EXPECT_EQ(name.size(), 3u);
}

// `{a}` becomes `{}` and `{0:?}` becomes `{:?}`, while the escaped `{{` passes through unchanged.
// The earlier contents of both outputs stay in front.
TEST(Rewrite, AppendsToTheTextAndArgumentsItIsGiven) {
    String text("kept ");
    tokens::TokenStream arguments;
    arguments.push_ident("first", false, 5);
    ASSERT_TRUE(fmt::rewrite("{a} {{ {0:?}", 9, text, arguments));
    EXPECT_EQ(str(text), "kept {} {{ {:?}");
    // One identifier was there before, and two references add a comma and a name each: 1 + 2 * 2 =
    // 5.
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(str(arguments.ident_text(arguments[0])), "first");
    EXPECT_EQ(arguments[0].span, 5u);
    // The range starts at 1 to skip `first`, whose span 5 would fail the check for span 9.
    EXPECT_EQ(argument_names(tokens::Range{&arguments, 1, arguments.size()}, 9),
              (std::vector<std::string>{"a", "_0"}));

    // These are a name cut off by the end, a lone brace, an empty reference, and a space after the
    // brace behind a reference that was fine. One bad reference fails the whole text; what the
    // outputs hold after a failure is not checked.
    for (const char* unreadable : {"{a", "{", "{}", "x {a} { b}"}) {
        String out;
        tokens::TokenStream args;
        EXPECT_FALSE(fmt::rewrite(Str::from_c(unreadable), 9, out, args)) << unreadable;
    }
}

TEST(Rewrite, ManyIndexReferencesEachGetTheirOwnBinding) {
    // One buffer is reused for every index binding; each pushed identifier must keep its digits.
    std::string value, expected_text;
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        // The indices run from 0 to 1393, so the names grow from one digit to four and digits left
        // over from another binding would show.
        value += "{" + std::to_string(i * 7) + ":x} ";
        expected_text += "{:x} ";
        expected.push_back("_" + std::to_string(i * 7));
    }
    String text;
    tokens::TokenStream arguments;
    ASSERT_TRUE(fmt::rewrite(to_str(value), 3, text, arguments));
    EXPECT_EQ(str(text), expected_text);
    EXPECT_EQ(argument_names(arguments.range(), 3), expected);
}

TEST(ExpandShorthand, RewritesReferencesOrKeepsTheMessageAsRead) {
    struct Row {
        const char* text;
        std::optional<const char*> format;  // nullopt: the record is kept as read
        std::vector<std::string> arguments;
    };
    // A doubled brace is consumed first, so `{{{a}` is an escape followed by a reference and gives
    // `{{{}`, whereas `{{a}` holds no reference at all. In `{0x}` just the digit is lifted out and
    // `x` stays behind. `{a}{` is kept whole although its first reference could be rewritten.
    const Row rows[] = {
        {"{a}{b}", "{}{}", {"a", "b"}},
        {"{0:?}", "{:?}", {"_0"}},
        {"{name:>8}", "{:>8}", {"name"}},
        {"{007}", "{}", {"_007"}},
        {"{0x}", "{x}", {"_0"}},
        {"{caf\u00e9}", "{\u00e9}", {"caf"}},
        {"{_}", "{}", {"_"}},
        {"{_0}", "{}", {"_0"}},
        {"{self}", "{}", {"self"}},
        {"{{a}", "{{a}", {}},
        {"{{{a}", "{{{}", {"a"}},
        {"x{{", "x{{", {}},
        {"a}}b}", "a}}b}", {}},
        {"text without a brace", "text without a brace", {}},
        {"", "", {}},
        {"\u00e9 {a} \u00fc {b:?} \u2713", "\u00e9 {} \u00fc {:?} \u2713", {"a", "b"}},
        {"x {} {a}", std::nullopt, {}},
        {"{a} {:?}", std::nullopt, {}},
        {"{a}{", std::nullopt, {}},
        {"x{", std::nullopt, {}},
        {"{ a}", std::nullopt, {}},
        {"{\u00e9}", std::nullopt, {}},
        {"{\u0663}", std::nullopt, {}},
        {"value {x", std::nullopt, {}},
        {"{12", std::nullopt, {}},
    };
    for (const auto& row : rows) {
        // Raw literals tell a kept token from one made anew, which is never raw.
        const std::string source = std::string("r#\"") + row.text + "\"#";
        tokens::TokenStream messages;
        Display display = lexed_display(messages, source);
        // The range, text and span are copied first because `expand_shorthand` may point the
        // record at a new literal.
        const tokens::Range original = display.format_string;
        const std::string original_text = literal_text(original);
        const tokens::Span original_span = literal_span(original);
        display.expand_shorthand(messages);
        SCOPED_TRACE(row.text);
        EXPECT_EQ(display.format_string.stream, &messages);
        EXPECT_EQ(literal_span(display.format_string), original_span);
        // An unchanged `begin` shows that the record still names the old token and not an equal
        // copy of it.
        if (!row.format) {
            EXPECT_EQ(display.format_string.begin, original.begin);
            EXPECT_EQ(literal_text(display.format_string), original_text);
            EXPECT_TRUE(display.arguments.empty());
            continue;
        }
        EXPECT_FALSE(tokens::is_raw_string_literal(to_str(literal_text(display.format_string))));
        EXPECT_EQ(str(tokens::literal_suffix(to_str(literal_text(display.format_string)))), "");
        // Values are compared rather than source text, because the made literal is spelled without
        // the raw quotes of the input.
        EXPECT_EQ(value_of(display.format_string), std::string(*row.format));
        // The names have no position of their own in the source, so each comma and identifier must
        // carry the span of the whole literal.
        EXPECT_EQ(argument_names(display.arguments, original_span), row.arguments);
    }
}

TEST(ExpandShorthand, ReadsTheUnescapedValueAndDropsASuffixOnlyOnCompletion) {
    struct Row {
        const char* source;
        std::optional<const char*> format;
        std::vector<std::string> arguments;
    };
    const Row rows[] = {
        {R"("\u{7b}a}")", "{}", {"a"}},
        {R"("\x7b\x7b{b}\n")", "{{{}\n", {"b"}},
        {R"("{a}"sfx)", "{}", {"a"}},
        {R"("x{"sfx)", std::nullopt, {}},
        {R"(r"{0}"sfx)", "{}", {"_0"}},
    };
    for (const auto& row : rows) {
        tokens::TokenStream messages;
        Display display = lexed_display(messages, row.source);
        const std::string original_text = literal_text(display.format_string);
        const tokens::Span original_span = literal_span(display.format_string);
        display.expand_shorthand(messages);
        SCOPED_TRACE(row.source);
        if (!row.format) {
            EXPECT_EQ(literal_text(display.format_string), original_text);
            EXPECT_TRUE(display.arguments.empty());
            continue;
        }
        const std::string made = literal_text(display.format_string);
        EXPECT_EQ(str(tokens::literal_suffix(to_str(made))), "");
        EXPECT_FALSE(tokens::is_raw_string_literal(to_str(made)));
        EXPECT_EQ(value_of(display.format_string), std::string(*row.format));
        EXPECT_EQ(argument_names(display.arguments, original_span), row.arguments);
    }
}

TEST(ExpandShorthand, ReplacesPriorArgumentsOnlyOnCompletion) {
    const tokens::TokenStream prior = lex_source(", stale").stream;

    tokens::TokenStream messages;
    Display done = lexed_display(messages, R"("{a}")");
    // The size before the append is the index of the first prior token, the comma of `, stale`.
    const std::uint32_t done_prior = messages.size();
    messages.append(prior);
    done.arguments = tokens::Range{&messages, done_prior, messages.size()};
    done.expand_shorthand(messages);
    // The result is `a` alone: the argument range is replaced, not extended.
    EXPECT_EQ(argument_names(done.arguments, literal_span(done.format_string)),
              std::vector<std::string>{"a"});

    // The second record shares the stream with the first one and its leftovers, so its ranges
    // start well past index 0.
    Display kept = lexed_display(messages, R"("{ a}")");
    const std::string kept_text = literal_text(kept.format_string);
    const std::uint32_t kept_prior = messages.size();
    messages.append(prior);
    kept.arguments = tokens::Range{&messages, kept_prior, messages.size()};
    kept.expand_shorthand(messages);
    EXPECT_EQ(literal_text(kept.format_string), kept_text);
    EXPECT_EQ(tokens::to_string(kept.arguments), tokens::to_string(prior));
}

TEST(ExpandShorthand, ReadsALiteralOfAnotherStreamAndLeavesAnythingElse) {
    // The literal may live in the input; only the made tokens go to `messages`.
    const auto lexed = lex_source(R"("x {0}")");
    tokens::TokenStream messages;
    Display display{lexed.stream.range(), tokens::Range{}};
    display.expand_shorthand(messages);
    // A literal that is rewritten moves the record from the input stream to `messages`; the input
    // itself must read as before.
    EXPECT_EQ(display.format_string.stream, &messages);
    EXPECT_EQ(value_of(display.format_string), "x {}");
    EXPECT_EQ(argument_names(display.arguments, lexed.stream[0].span), std::vector<std::string>{"_0"});
    EXPECT_EQ(str(lexed.stream.text(lexed.stream[0])), R"("x {0}")");

    // Neither an empty record nor a token that is no string literal is touched.
    Display empty;
    empty.expand_shorthand(messages);
    EXPECT_TRUE(empty.format_string.empty());
    const auto number = lex_source("12");
    Display not_string{number.stream.range(), tokens::Range{}};
    // `messages` already holds the tokens made above, so the check is for no growth rather than
    // for an empty stream.
    const std::uint32_t before = messages.size();
    not_string.expand_shorthand(messages);
    EXPECT_EQ(not_string.format_string.stream, &number.stream);
    EXPECT_EQ(messages.size(), before);
}

}  // namespace
}  // namespace proselabel
