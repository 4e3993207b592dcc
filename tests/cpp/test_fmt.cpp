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

// The one literal token that `source` lexes to.
tokens::Literal lex_literal(std::string_view source) {
    auto lexed = lex_source(source);
    if (lexed.stream.size() != 1 || !lexed.stream[0].is_literal()) {
        ADD_FAILURE() << "not one literal: " << source;
        return tokens::Literal::string("", tokens::call_site);
    }
    return tokens::Literal::of(lexed.stream, lexed.stream[0]);
}

// The value of a string literal, or a marker that tells it is none.
std::string value_of(const tokens::Literal& literal) {
    std::string value;
    return literal.string_value(value) ? value : "<not a string literal: " + literal.text + ">";
}

// The identifiers of `arguments`, checking that each follows its own alone comma and
// that every token carries `span`.
std::vector<std::string> argument_names(const tokens::TokenStream& arguments, tokens::Span span) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const auto& comma = arguments[i];
        EXPECT_TRUE(comma.is_punct(','));
        EXPECT_EQ(comma.spacing, tokens::Spacing::Alone);
        EXPECT_EQ(comma.span, span);
        if (i + 1 >= arguments.size()) {
            ADD_FAILURE() << "comma without identifier";
            break;
        }
        const auto& ident = arguments[i + 1];
        EXPECT_TRUE(ident.is_ident());
        EXPECT_FALSE(ident.raw);
        EXPECT_EQ(ident.span, span);
        names.push_back(arguments.ident_text(ident));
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
        std::string_view rest = row.input;
        const std::string binding = row.is_int ? take_int(rest) : take_ident(rest);
        EXPECT_EQ(binding, row.binding) << row.input;
        EXPECT_EQ(rest, row.rest) << row.input;
    }
}

TEST(Rewrite, AppendsToTheTextAndArgumentsItIsGiven) {
    std::string text = "kept ";
    tokens::TokenStream arguments;
    arguments.push_ident("first", false, 5);
    ASSERT_TRUE(fmt::rewrite("{a} {{ {0:?}", 9, text, arguments));
    EXPECT_EQ(text, "kept {} {{ {:?}");
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments.ident_text(arguments[0]), "first");
    EXPECT_EQ(arguments[0].span, 5u);
    tokens::TokenStream added;
    added.append(arguments, 1, arguments.size());
    EXPECT_EQ(argument_names(added, 9), (std::vector<std::string>{"a", "_0"}));

    for (const char* unreadable : {"{a", "{", "{}", "x {a} { b}"}) {
        std::string out;
        tokens::TokenStream args;
        EXPECT_FALSE(fmt::rewrite(unreadable, 9, out, args)) << unreadable;
    }
}

TEST(ExpandShorthand, RewritesReferencesOrKeepsTheMessageAsRead) {
    struct Row {
        const char* text;
        std::optional<const char*> format;  // nullopt: the record is kept as read
        std::vector<std::string> arguments;
    };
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
        const tokens::Literal original = lex_literal(source);
        Display display{original, {}};
        display.expand_shorthand();
        SCOPED_TRACE(row.text);
        EXPECT_EQ(display.format_string.span, original.span);
        if (!row.format) {
            EXPECT_EQ(display.format_string.text, original.text);
            EXPECT_TRUE(display.arguments.empty());
            continue;
        }
        EXPECT_FALSE(tokens::is_raw_string_literal(display.format_string.text));
        EXPECT_EQ(tokens::literal_suffix(display.format_string.text), "");
        EXPECT_EQ(value_of(display.format_string), std::string(*row.format));
        EXPECT_EQ(argument_names(display.arguments, original.span), row.arguments);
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
        const tokens::Literal original = lex_literal(row.source);
        Display display{original, {}};
        display.expand_shorthand();
        SCOPED_TRACE(row.source);
        if (!row.format) {
            EXPECT_EQ(display.format_string.text, original.text);
            EXPECT_TRUE(display.arguments.empty());
            continue;
        }
        EXPECT_EQ(tokens::literal_suffix(display.format_string.text), "");
        EXPECT_FALSE(tokens::is_raw_string_literal(display.format_string.text));
        EXPECT_EQ(value_of(display.format_string), std::string(*row.format));
        EXPECT_EQ(argument_names(display.arguments, original.span), row.arguments);
    }
}

TEST(ExpandShorthand, ReplacesPriorArgumentsOnlyOnCompletion) {
    const tokens::TokenStream prior = lex_source(", stale").stream;

    Display done{lex_literal(R"("{a}")"), prior};
    done.expand_shorthand();
    EXPECT_EQ(argument_names(done.arguments, done.format_string.span),
              std::vector<std::string>{"a"});

    const tokens::Literal kept_literal = lex_literal(R"("{ a}")");
    Display kept{kept_literal, prior};
    kept.expand_shorthand();
    EXPECT_EQ(kept.format_string.text, kept_literal.text);
    EXPECT_EQ(tokens::to_string(kept.arguments), tokens::to_string(prior));
}

}  // namespace
}  // namespace proselabel
