// Marker flags, message selection, doc-text cleaning and the rendering of messages.
// Attributes are written as Rust source, lexed and parsed; renderings are compared in
// printed form, with spans where they matter.
#include "attr/attr.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abort.hpp"
#include "support.hpp"

namespace proselabel {
namespace {

using attr::AttrsHelper;
using attr::clean_doc_text;
using attr::Display;
using testing::lex_source;
using testing::Lexed;
using testing::str;
using testing::to_str;

// Checks how attributes on a Rust item become a message and how that message prints as `write!`
// calls. A case goes from source text through parse to a Parsed, whose attributes feed an
// AttrsHelper; the helper either aborts or gives a Display made of token ranges. Those ranges
// point into token streams, so a `messages` stream and the Parsed behind it have to live as long
// as the results being read. The small readers below (literal_token, value_of, argument_names,
// render) turn ranges back into text for comparison, and abort_of turns a thrown Abort into text
// in the same way.
const std::string must_contain = "#[proselabel(\"foo\")] must contain string arguments";
const std::string multi_line =
    "Multi-line comments are disabled by default by proselabel. Please consider using block "
    "doc comments (/** */) or adding the #[ignore_extra_doc_attributes] attribute to your type "
    "next to the derive.";
const std::string doc_form = "not implemented";
const std::string missing_enum =
    "Missing doc comment on enum with #[prefix_enum_doc_attributes]. Please remove the attribute "
    "or add a doc comment to the enum itself.";

// Attributes with the tokens they borrow and the arena that holds their lists, which
// must stay where they are: no copy, no move.
struct Parsed {
    // Parses from the member `lexed`, not from a local, so the attributes borrow tokens that live
    // as long as this object. A parse failure is reported as a test failure and leaves `attrs`
    // empty.
    explicit Parsed(std::string_view source) : lexed(lex_source(source)) {
        auto parsed = syntax::parse_attributes(lexed.stream, arena);
        if (!parsed) {
            ADD_FAILURE() << "attributes do not parse: " << parsed.error().message << "\n" << source;
            return;
        }
        attrs = parsed.value();
    }
    // With copying deleted and no move declared, the object stays at one address, and `attrs`
    // keeps pointing at this object's own stream and arena.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // The list of the one attribute at `i`.
    Seq<syntax::Attribute> only(std::uint32_t i) {
        // This check does not stop the test, so callers pass an index they know to be in range.
        EXPECT_LT(i, attrs.size());
        // The one-element list is allocated in this object's arena and lives as long as it does.
        // That allocation is why tests that call this method declare their Parsed non-const.
        return Seq<syntax::Attribute>::copy_of(arena, &attrs[i], 1);
    }

    // Members are built in this order and destroyed in reverse, so `attrs` goes first, then the
    // arena, and the tokens last.
    Lexed lexed;
    Arena arena;
    Seq<syntax::Attribute> attrs;
};

// Returning a prvalue constructs the object directly in the caller, which is why this compiles
// although Parsed can be neither copied nor moved.
Parsed parse(std::string_view source) { return Parsed(source); }

// Builds the helper from an empty attribute list and sets both flags by hand, so tests of message
// selection do not depend on how markers are recognized.
// FlagsComeFromSingleIdentifierPathsOfAnyForm covers the recognition itself.
AttrsHelper flags(bool ignore_extra, bool prefix) {
    AttrsHelper helper({});
    helper.ignore_extra_doc_attributes = ignore_extra;
    helper.prefix_enum_doc_attributes = prefix;
    return helper;
}

// The abort message of `f`, or "(no abort)".
template <class F>
std::string abort_of(F f) {
    // Catches Abort alone; another exception type passes through and fails the test in GoogleTest.
    // What `f` returns is dropped, so a test that needs the result assigns it inside the lambda.
    try {
        f();
    } catch (const Abort& abort) {
        // The text is copied into a std::string here because the exception object ends with the
        // handler.
        return str(abort.message());
    }
    return "(no abort)";
}

// The one token of a format-string range.
const tokens::Token& literal_token(const tokens::Range& range) {
    // `end` is exclusive, so a range of one token has `end` equal to `begin` + 1. A format string
    // has to be one literal token.
    EXPECT_EQ(range.end - range.begin, 1u);
    return (*range.stream)[range.begin];
}
tokens::Span literal_span(const tokens::Range& range) { return literal_token(range).span; }

// The value of a string literal, or a marker that tells it is none.
std::string value_of(const tokens::Range& range) {
    // Gives the decoded value, not the source spelling: `"a"` and `r"a"` both give `a`. Tests that
    // care about the spelling read `messages.text` instead.
    const tokens::Token& token = literal_token(range);
    String value;
    // The kind is tested first, so Literal::of is reached for literals alone. A token without a
    // string value comes back as a marker holding its source text, which makes the failed
    // comparison show what was found.
    if (!token.is_literal() || !tokens::Literal::of(*range.stream, token).string_value(value)) {
        return "<not a string literal: " + str(range.stream->text(token)) + ">";
    }
    return str(value);
}

// The identifiers among the argument tokens.
std::vector<std::string> argument_names(const tokens::Range& arguments) {
    // The range also holds the commas that separate the arguments. For `, _0 , name` the result is
    // `_0` and `name`, while the range itself has four tokens.
    std::vector<std::string> names;
    for (std::uint32_t i = arguments.begin; i < arguments.end; ++i) {
        const tokens::Token& token = (*arguments.stream)[i];
        if (token.is_ident()) names.push_back(str(arguments.stream->ident_text(token)));
    }
    return names;
}

// Compares place, not content: the same stream object and the same indices. Two literals with
// equal text at different positions count as different, which is what lets a test tell sharing
// from repetition.
bool same_ranges(const tokens::Range& a, const tokens::Range& b) {
    return a.stream == b.stream && a.begin == b.begin && a.end == b.end;
}

// Emits into a fresh stream, so the result is the text of this message with nothing in front of
// it.
std::string render(const Display& display) {
    tokens::TokenStream out;
    display.emit_tokens(out);
    return tokens::to_string(out);
}

TEST(AttrsHelper, FlagsComeFromSingleIdentifierPathsOfAnyForm) {
    struct Row {
        const char* source;
        bool ignore_extra;
        bool prefix;
    };
    // What matters is that the path is one plain identifier. Arguments and values are not
    // consulted, so `= false` still turns a flag on, while a leading `::`, a second segment or the
    // same word inside a doc string does not.
    const Row rows[] = {
        {"", false, false},
        {"#[derive(Display)] /// doc", false, false},
        {"#[ignore_extra_doc_attributes]", true, false},
        {"#[prefix_enum_doc_attributes(x, y)]", false, true},
        {"#[ignore_extra_doc_attributes = false] #[prefix_enum_doc_attributes]", true, true},
        {"#![prefix_enum_doc_attributes] #[doc = \"x\"]", false, true},
        {"#[::ignore_extra_doc_attributes] #[a::prefix_enum_doc_attributes]", false, false},
        {"#[ignore_extra_doc_attributes::x] #[doc = \"prefix_enum_doc_attributes\"]", false, false},
    };
    for (const auto& row : rows) {
        // The Parsed is a temporary that ends with this statement; the lines below read just the
        // two booleans.
        const AttrsHelper helper(parse(row.source).attrs);
        EXPECT_EQ(helper.ignore_extra_doc_attributes, row.ignore_extra) << row.source;
        EXPECT_EQ(helper.prefix_enum_doc_attributes, row.prefix) << row.source;
    }
}

TEST(AttrsHelper, DisplayChoosesTheMessageOrAborts) {
    // `format` is the literal's value after rewriting, with the references taken out of the
    // braces: `{0} {x}` is expected as `{} {}` with the arguments `_0` and `x`. For rows that
    // expect an abort, `format` and `arguments` are not compared.
    struct Row {
        const char* source;
        bool ignore_extra;
        std::optional<const char*> format;  // nullopt: no message
        std::vector<std::string> arguments;
        std::string abort;                  // empty: no abort
    };
    // A proselabel attribute is considered before doc attributes, and a later malformed one is not
    // read once the first has given a literal. For docs, the count is checked before the form:
    // `/// a` with `#[doc(hidden)]` aborts as multi-line, and with extras ignored the first one is
    // used, so the reverse order aborts on its form. In the escaped row the literal decodes to
    // `{a}` plus a line break, is cleaned to `{a}` and then rewritten to `{}` with the argument
    // `a`.
    const Row rows[] = {
        {"", false, std::nullopt, {}, ""},
        {"#[derive(Debug)] #[a::doc = \"x\"] #[a::proselabel(1)]", false, std::nullopt, {}, ""},
        // The first proselabel literal wins, uncleaned, and the doc attributes are not counted.
        {"#[proselabel(\" *x {0} \")]\n/// a\n/// b", false, " *x {} ", {"_0"}, ""},
        {"/// doc\n#[proselabel[\"brackets\"]] #[proselabel]", false, "brackets", {}, ""},
        {"#[proselabel{r\"braces {a}\"}]", false, "braces {}", {"a"}, ""},
        {"#[proselabel(\"{0} {x}\")]", false, "{} {}", {"_0", "x"}, ""},
        {"#[proselabel] /// a\n/// b", false, std::nullopt, {}, must_contain},
        {"#[proselabel = \"x\"]", false, std::nullopt, {}, must_contain},
        {"#[proselabel()]", false, std::nullopt, {}, must_contain},
        {"#[proselabel(1)]", false, std::nullopt, {}, must_contain},
        {"#[proselabel(b\"x\")]", false, std::nullopt, {}, must_contain},
        {"#[proselabel(\"a\" \"b\")]", false, std::nullopt, {}, must_contain},
        {"#[proselabel(\"a\",)]", false, std::nullopt, {}, must_contain},
        // Doc attributes: every form counts, the first is used.
        {"/// one {x}", false, "one {}", {"x"}, ""},
        {"/// a\n/// b", false, std::nullopt, {}, multi_line},
        {"/// a\n/// b", true, "a", {}, ""},
        {"/// a\n#[doc(hidden)]", false, std::nullopt, {}, multi_line},
        {"/// a\n#[doc(hidden)]", true, "a", {}, ""},
        {"#[doc(hidden)] #[doc]", false, std::nullopt, {}, multi_line},
        {"#[doc(hidden)]\n/// a", true, std::nullopt, {}, doc_form},
        {"#[doc(hidden)]", false, std::nullopt, {}, doc_form},
        {"#[doc]", false, std::nullopt, {}, doc_form},
        {"#[doc = 1]", false, std::nullopt, {}, doc_form},
        {"#[doc = b\"x\"]", false, std::nullopt, {}, doc_form},
        {"#[doc = 'x']", false, std::nullopt, {}, doc_form},
        {"#[doc = include_str!(\"x\")]", false, std::nullopt, {}, doc_form},
        {"#[doc = x]", false, std::nullopt, {}, doc_form},
        {"#[doc = r\"  raw  \"]", false, "raw", {}, ""},
        {"#[doc = \"\\u{7b}a}\\r\\n\"]", false, "{}", {"a"}, ""},
        {"/**\n * one {x}\n *\n * two\n */", false, "one {}\n\ntwo", {"x"}, ""},
        // An empty cleaned text is still a message.
        {"#[doc = \"\"]", false, "", {}, ""},
        {"#[doc = \" \\n\\t \"]", false, "", {}, ""},
        {"/// *", false, "", {}, ""},
        {"#[doc = \"\\n\\n\"]", false, "", {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        const Parsed parsed = parse(row.source);
        const AttrsHelper helper = flags(row.ignore_extra, false);
        // The display holds ranges into this stream, so it is declared before the display and
        // outlives it.
        tokens::TokenStream messages;
        Option<Display> display;
        // On an abort the assignment does not happen and `display` stays empty.
        std::string aborted = abort_of([&] { display = helper.display(parsed.attrs, messages); });
        // Here the parser's description follows the fixed text, so just the prefix and the two
        // characters `: ` are compared. The next test checks the description.
        if (row.abort == must_contain) {
            EXPECT_EQ(aborted.substr(0, row.abort.size() + 2), row.abort + ": ");
            continue;
        }
        if (!row.abort.empty()) {
            EXPECT_EQ(aborted, row.abort);
            continue;
        }
        EXPECT_EQ(aborted, "(no abort)");
        // A mismatch ends the test here, so the dereferences of `display` and `row.format` below
        // are reached when both hold a value.
        ASSERT_EQ(display.has_value(), row.format.has_value());
        // Both are empty at this point: the row expects no message and there is none to inspect.
        if (!display) continue;
        EXPECT_EQ(value_of(display->format_string), std::string(*row.format));
        EXPECT_EQ(argument_names(display->arguments), row.arguments);
    }
}

TEST(AttrsHelper, MustContainAbortAppendsTheParserDescription) {
    // One source for each way the argument can go wrong: no arguments, a value instead of
    // arguments, an empty list, a literal of another kind, and a trailing comma.
    for (const char* source : {"#[proselabel]", "#[proselabel = \"x\"]", "#[proselabel()]",
                               "#[proselabel(1)]", "#[proselabel(\"a\",)]"}) {
        const Parsed parsed = parse(source);
        ASSERT_EQ(parsed.attrs.size(), 1u);
        // Asks the parser directly for its error, so the expected abort text is built from the
        // parser's own words and stays right when they change.
        const auto error = parsed.attrs[0].parse_args_str_lit();
        ASSERT_FALSE(error.ok()) << source;
        // With an empty description the comparison below would pass on a message that ends in `: `
        // and tells the user nothing.
        ASSERT_FALSE(error.error().message.empty()) << source;
        tokens::TokenStream messages;
        EXPECT_EQ(abort_of([&] { flags(false, false).display(parsed.attrs, messages); }),
                  must_contain + ": " + str(error.error().message))
            << source;
    }
}

TEST(AttrsHelper, OtherAbortMessagesAreExact) {
    const AttrsHelper none = flags(false, false);
    tokens::TokenStream messages;
    // The Parsed temporary is created inside the lambda and lives to the end of the call
    // expression, which covers the whole read of its attributes.
    EXPECT_EQ(abort_of([&] { none.display(parse("/// a\n/// b").attrs, messages); }), multi_line);
    EXPECT_EQ(abort_of([&] { none.display(parse("#[doc = 1]").attrs, messages); }), doc_form);
    const AttrsHelper prefix = flags(false, true);
    // The enum has no attributes at all, so under the prefix flag the abort comes although the
    // variant has a usable message.
    EXPECT_EQ(abort_of([&] { prefix.display_with_input({}, parse("/// v").attrs, messages); }),
              missing_enum);
}

TEST(AttrsHelper, MessagesKeepTheSpanOfTheirLiteral) {
    // The spaces and the asterisk inside the literal would be stripped from doc text. They have to
    // survive here, because an attribute message is taken as written apart from its references.
    const Parsed proselabel = parse("#[proselabel(\"  *{a} \")]");
    ASSERT_EQ(proselabel.attrs.size(), 1u);
    // The literal is the sole argument token, so the first span of the arguments is the literal's
    // span.
    const tokens::Span proselabel_span = proselabel.attrs[0].args.first_span();
    tokens::TokenStream messages;
    const auto from_attr = flags(false, false).display(proselabel.attrs, messages);
    ASSERT_TRUE(from_attr);
    EXPECT_EQ(literal_span(from_attr->format_string), proselabel_span);
    EXPECT_EQ(value_of(from_attr->format_string), std::string("  *{} "));

    // The doc attribute is second and spelled out, so its literal has a span of its own that
    // neither the first attribute nor the start of the input shares.
    const Parsed doc = parse("#[allow(x)]\n#[doc = \"x\"]");
    ASSERT_EQ(doc.attrs.size(), 2u);
    const auto doc_literal = doc.attrs[1].value.as_str_lit();
    ASSERT_TRUE(doc_literal);
    const auto from_doc = flags(false, false).display(doc.attrs, messages);
    ASSERT_TRUE(from_doc);
    EXPECT_EQ(literal_span(from_doc->format_string), doc_literal->span);
    // Guards the comparison above: if the literal had the call-site span, equality would also hold
    // for a message that had lost its position.
    EXPECT_NE(doc_literal->span, tokens::call_site);
}

TEST(CleanDocText, TrimsWhiteSpaceAndLeadingAsterisksPerLine) {
    struct Row {
        const char* text;
        const char* cleaned;
    };
    // White space is cut at both ends of a line, and one run of asterisks at its start together
    // with the space after it. So `**word** word` keeps its inner asterisks and `* * word` keeps
    // the second one. Blank lines at the ends of the text go, inner ones stay: the lines of `\n *
    // one\n *\n * two\n ` clean to empty, `one`, empty, `two`, empty, and the result is
    // `one\n\ntwo`. The last row splits its string because a hex escape would otherwise take the
    // following `a` as another digit.
    const Row rows[] = {
        {"", ""},
        {"   ", ""},
        {"*", ""},
        {"\n\n", ""},
        {"  \n\n a \n\n", "a"},
        {" text ", "text"},
        {"**word** word", "word** word"},
        {"* * word", "* word"},
        {"\t*\t**x", "**x"},
        {"line one\r\nline two\r\n", "line one\nline two"},
        {"\n * one\n *\n * two\n ", "one\n\ntwo"},
        {"a\u00a0", "a"},
        {"\u3000a\u3000", "a"},
        {"\u00a0*\u00a0x", "x"},
        {"\u2028a\u2029", "a"},
        {"\u0085a\u205f\u202f", "a"},
        {"\u1680\u2000\u200a\v\f", ""},
        {"a\u00a0b", "a\u00a0b"},
        {"\u200ba\u200b", "\u200ba\u200b"},  // ZERO WIDTH SPACE is no white space
        {"x\u00e9 \u00e9", "x\u00e9 \u00e9"},
        // Malformed UTF-8 never arrives from a literal, but must not be taken for space.
        {"a \xc2", "a \xc2"},
        {"\x80 a", "\x80 a"},
        {"\xc0\xa0" "a", "\xc0\xa0" "a"},
    };
    for (const auto& row : rows) {
        // A new string for each row, since clean_doc_text appends and would otherwise carry the
        // previous row's text along.
        String cleaned;
        clean_doc_text(Str::from_c(row.text), cleaned);
        EXPECT_EQ(str(cleaned), row.cleaned) << row.text;
    }
}

TEST(CleanDocText, AppendsAfterWhatTheOutputHolds) {
    String out("kept|");
    // The blank lines in front are dropped relative to the new text, although the output is not
    // empty. The lines clean to `a`, empty and `b`, which land directly behind `kept|`.
    clean_doc_text("\n\n * a \n\n *  b\n\n", out);
    EXPECT_EQ(str(out), "kept|a\n\nb");
    // Text that cleans to nothing adds nothing, not even a line break.
    clean_doc_text(" \n ", out);
    EXPECT_EQ(str(out), "kept|a\n\nb");
    // The first line holds just a no-break space, so it counts as blank and is dropped. No
    // separator is put between calls, hence `bx`.
    clean_doc_text("\u00a0\n* x", out);
    EXPECT_EQ(str(out), "kept|a\n\nbx");
}

TEST(Rendering, DisplayIsOneWriteCallWithFormatterAtTheMixedSite) {
    // Two attributes on separate source lines, displayed one at a time through `only`. Passed
    // together, the proselabel attribute would win and the doc text would not be seen.
    Parsed parsed("#[proselabel(\"\")]\n/// {a} and {b:?}");
    tokens::TokenStream messages;
    const Display empty = *flags(false, false).display(parsed.only(0), messages);
    const Display two = *flags(false, false).display(parsed.only(1), messages);

    // An empty message still makes a write call, and without arguments no comma follows the
    // literal.
    EXPECT_EQ(render(empty), R"(write ! ( formatter , "" ))");
    EXPECT_EQ(render(two), R"(write ! ( formatter , "{} and {:?}" , a , b ))");

    tokens::TokenStream out;
    // A token already in the stream shows that emit_tokens appends and does not replace what is
    // there.
    tokens::emit(out, tokens::Ident("x", tokens::call_site));
    two.emit_tokens(out);
    // The comma before the literal belongs to the call and has the call-site span. The commas and
    // names after it take the literal's span, so a compiler error about an argument points at the
    // doc text.
    EXPECT_EQ(tokens::to_string_with_spans(out, parsed.lexed.map),
              R"(x@call write@call !@call (@call formatter@mixed ,@call "{} and {:?}"@2:1 ,@2:1 a@2:1 ,@2:1 b@2:1 ))");
}

TEST(Rendering, VariantDisplayPrefixesTheEnumMessage) {
    Parsed parsed("/// E {0}\n#[proselabel(\"V {x}\")]");
    const AttrsHelper helper = flags(false, true);
    tokens::TokenStream messages;
    const auto with_prefix = helper.display_with_input(parsed.only(0), parsed.only(1), messages);
    ASSERT_TRUE(with_prefix);
    ASSERT_TRUE(with_prefix->enum_message);

    tokens::TokenStream out;
    with_prefix->emit_tokens(out);
    // The enum message and the `: ` separator are statements, each with `?` to pass on a write
    // error and `;` to end it. The last call has neither, so its result becomes the value of the
    // surrounding block.
    EXPECT_EQ(tokens::to_string_with_spans(out, parsed.lexed.map),
              R"(write@call !@call (@call formatter@mixed ,@call "E {}"@1:1 ,@1:1 _0@1:1 ) )"
              R"(?@call ;@call write@call !@call (@call formatter@mixed ,@call ": "@call ) ?@call ;@call )"
              R"(write@call !@call (@call formatter@mixed ,@call "V {}"@2:14 ,@2:14 x@2:14 ))");

    // The same attributes without the prefix flag: the enum text is left out and the output equals
    // the variant message rendered alone.
    const auto without = flags(false, false).display_with_input(parsed.only(0), parsed.only(1), messages);
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->enum_message);
    tokens::TokenStream variant_only;
    without->emit_tokens(variant_only);
    EXPECT_EQ(tokens::to_string(variant_only), render(without->variant_message));
    EXPECT_EQ(tokens::to_string(variant_only), R"(write ! ( formatter , "V {}" , x ))");
}

TEST(DisplayWithInput, ReadsTheEnumOnlyUnderThePrefixMarker) {
    // Reading these attributes aborts, since a bare `#[proselabel]` has no string argument. The
    // expectations below use that to tell whether the enum was read at all.
    const Parsed bad_enum = parse("#[proselabel] /// a\n/// b");
    const Parsed good_enum = parse("/// E");
    const Parsed variant = parse("/// V");
    const Parsed no_message = parse("#[allow(dead_code)]");
    const Parsed bad_variant = parse("#[proselabel(1)]");
    tokens::TokenStream messages;

    // Without the marker the enum's malformed attributes are never read.
    const auto plain = flags(false, false).display_with_input(bad_enum.attrs, variant.attrs, messages);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->enum_message);
    EXPECT_EQ(value_of(plain->variant_message.format_string), std::string("V"));
    EXPECT_FALSE(flags(false, false).display_with_input(bad_enum.attrs, no_message.attrs, messages));

    // A fresh helper per call: each first call reads the enum.
    // The enum is read first, even for a variant that has no message.
    EXPECT_EQ(abort_of([&] { flags(false, true).display_with_input(bad_enum.attrs, no_message.attrs, messages); }),
              abort_of([&] { flags(false, true).display(bad_enum.attrs, messages); }));
    // Both sides would abort, the enum for want of a message and the variant for its argument. The
    // enum's text shows which is checked first.
    EXPECT_EQ(abort_of([&] { flags(false, true).display_with_input(no_message.attrs, bad_variant.attrs, messages); }),
              missing_enum);
    // With a good enum message the variant's own error comes through.
    EXPECT_EQ(abort_of([&] { flags(false, true).display_with_input(good_enum.attrs, bad_variant.attrs, messages); })
                  .substr(0, must_contain.size()),
              must_contain);
    // A usable enum message does not stand in for a missing variant message.
    EXPECT_FALSE(flags(false, true).display_with_input(good_enum.attrs, no_message.attrs, messages));

    const AttrsHelper prefix = flags(false, true);
    const auto both = prefix.display_with_input(good_enum.attrs, variant.attrs, messages);
    ASSERT_TRUE(both && both->enum_message);
    EXPECT_EQ(value_of(both->enum_message->format_string), std::string("E"));
    EXPECT_EQ(value_of(both->variant_message.format_string), std::string("V"));
}

TEST(DisplayWithInput, TheEnumFlagsGovernEveryItem) {
    const Parsed enum_attrs =
        parse("#[ignore_extra_doc_attributes] #[prefix_enum_doc_attributes]\n/// E1\n/// E2");
    const AttrsHelper helper(enum_attrs.attrs);
    tokens::TokenStream messages;
    // The variant's Parsed ends with this statement, so the ranges read below may not lead into
    // its stream. Both items have two doc lines, which would abort without the enum's marker; the
    // first line of each is used.
    const auto message = helper.display_with_input(enum_attrs.attrs, parse("/// V1\n/// V2").attrs, messages);
    ASSERT_TRUE(message && message->enum_message);
    EXPECT_EQ(value_of(message->enum_message->format_string), std::string("E1"));
    EXPECT_EQ(value_of(message->variant_message.format_string), std::string("V1"));

    // Markers written on a variant do nothing; on a struct the prefix marker does nothing.
    const Parsed marked_variant =
        parse("#[ignore_extra_doc_attributes] #[prefix_enum_doc_attributes]\n/// a\n/// b");
    // The helper's flags are off and the variant's own marker is not consulted, so its two doc
    // lines abort.
    EXPECT_EQ(abort_of([&] { flags(false, false).display_with_input({}, marked_variant.attrs, messages); }),
              multi_line);
    const AttrsHelper struct_flags(parse("#[prefix_enum_doc_attributes]").attrs);
    // The EXPECT_FALSE runs inside the lambda, so the line checks two things: there is no message,
    // and the missing-enum abort does not come from `display`.
    EXPECT_EQ(abort_of([&] { EXPECT_FALSE(struct_flags.display({}, messages)); }), "(no abort)");
}

TEST(DisplayWithInput, TheEnumMessageIsReadOnceAndSharedByEveryVariant) {
    const Parsed enum_attrs = parse("/// E {0} {name:?}");
    const Parsed first = parse("/// one");
    const Parsed none = parse("#[allow(dead_code)]");
    const Parsed second = parse("#[proselabel(\"two {0}\")]");
    // One helper serves the three calls below. It is const, yet the enum message found in the
    // first call is reused by the later ones, so a helper belongs to one enum.
    const AttrsHelper helper = flags(false, true);
    tokens::TokenStream messages;

    const auto a = helper.display_with_input(enum_attrs.attrs, first.attrs, messages);
    // A variant without a message in between must not disturb the enum message that the next call
    // reuses.
    EXPECT_FALSE(helper.display_with_input(enum_attrs.attrs, none.attrs, messages));
    const auto b = helper.display_with_input(enum_attrs.attrs, second.attrs, messages);
    ASSERT_TRUE(a && a->enum_message && b && b->enum_message);
    EXPECT_TRUE(same_ranges(a->enum_message->format_string, b->enum_message->format_string));
    EXPECT_TRUE(same_ranges(a->enum_message->arguments, b->enum_message->arguments));
    // The enum's tokens are in `messages` once: one literal, two arguments.
    std::size_t enum_literals = 0;
    for (std::uint32_t i = 0; i < messages.size(); ++i) {
        // Compares source spelling, quotes included, so this matches the rewritten enum literal
        // and not the variants' own.
        if (messages[i].is_literal() && messages.text(messages[i]) == Str(R"("E {} {:?}")")) ++enum_literals;
    }
    EXPECT_EQ(enum_literals, 1u);
    // Two arguments with a comma in front of each: `,`, `_0`, `,`, `name`.
    EXPECT_EQ(a->enum_message->arguments.end - a->enum_message->arguments.begin, 4u);

    // Each variant repeats the same rewritten enum message in front of its own.
    const std::string prefix =
        R"(write ! ( formatter , "E {} {:?}" , _0 , name ) ? ; write ! ( formatter , ": " ) ? ; )";
    // Two separate output streams, since one range may be emitted many times: sharing the enum
    // message must not make one variant's output use it up.
    tokens::TokenStream out_a, out_b;
    a->emit_tokens(out_a);
    b->emit_tokens(out_b);
    EXPECT_EQ(tokens::to_string(out_a), prefix + R"(write ! ( formatter , "one" ))");
    EXPECT_EQ(tokens::to_string(out_b), prefix + R"(write ! ( formatter , "two {}" , _0 ))");
}

TEST(Messages, AnUnreadableReferenceKeepsTheLiteralAsItStood) {
    // The last brace is not closed, so the references cannot be read. `{0}` stays too: a literal
    // is rewritten as a whole or left as it stands.
    const Parsed attr = parse("#[proselabel(r\"a {0} {\")]");
    const Parsed doc = parse("/// x {0} { y\n#[allow(x)]");
    tokens::TokenStream messages;
    const auto from_attr = flags(false, false).display(attr.attrs, messages);
    ASSERT_TRUE(from_attr);
    // The attribute's own token, raw as written, with no arguments.
    EXPECT_EQ(str(messages.text(literal_token(from_attr->format_string))), R"(r"a {0} {")");
    // The untouched token also keeps its place in the input.
    EXPECT_EQ(literal_span(from_attr->format_string), attr.attrs[0].args.first_span());
    EXPECT_TRUE(from_attr->arguments.empty());
    const auto from_doc = flags(false, false).display(doc.attrs, messages);
    ASSERT_TRUE(from_doc);
    // The literal made from the cleaned text.
    EXPECT_EQ(str(messages.text(literal_token(from_doc->format_string))), R"("x {0} { y")");
    EXPECT_TRUE(from_doc->arguments.empty());
    // With no arguments the call holds just the literal, and the broken brace is left in the
    // printed `write!` call.
    EXPECT_EQ(render(*from_doc), R"(write ! ( formatter , "x {0} { y" ))");
}

}  // namespace
}  // namespace proselabel
