// Impl generation from Rust source: each case lexes a definition, runs the whole derive
// and compares the printed expansion with the expected Rust, lexed the same way so the
// comparison covers tokens, delimiters and spacing. Spans are checked by listing every
// output token whose span is not the call site.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abort.hpp"
#include "expand/expand.hpp"
#include "lib.hpp"
#include "support.hpp"
#include "syntax/syntax.hpp"
#include "tokens/source.hpp"
#include "tokens/tokens.hpp"

namespace {

using proselabel::Arena;
using proselabel::Str;
using proselabel::derive_error;
using proselabel::testing::lex_source;
using proselabel::testing::str;
using proselabel::tokens::SourceMap;
using proselabel::tokens::Span;
using proselabel::tokens::Token;
using proselabel::tokens::TokenStream;
namespace expand = proselabel::expand;
namespace syntax = proselabel::syntax;
namespace tokens = proselabel::tokens;

// Checks what the derive makes of a struct, enum or union: first the pieces that build a where
// clause, then the rule that picks the parameters to bound, then whole expansions and their
// failures. Input goes through lex_source and either derive_error or a parse followed by one
// expand function. Results come back as printed tokens, as a list of tokens off the call site, or
// as the message of an Abort. Expected text goes through the same lexer and printer in
// `normalized`, so white space in it does not matter. Parsed nodes borrow from both the lexed
// stream and the Arena, so each test keeps these two alive while it reads a node.
const std::string fn_sig =
    "fn fmt(&self, formatter: &mut ::core::fmt::Formatter) -> ::core::fmt::Result";

// Expected Rust: `FN` stands for the signature of `fmt`.
std::string normalized(std::string rust) {
    // Replaces until no `FN` is left. The loop ends because fn_sig itself has no capital `FN`;
    // text passed in may not use those letters for anything else. `Fn` in a bound is not affected.
    for (std::size_t at; (at = rust.find("FN")) != std::string::npos;) rust.replace(at, 2, fn_sig);
    return tokens::to_string(lex_source(rust).stream);
}

// An empty `impl` gives the frame with an empty block, which is the expected output for a type
// without a message.
std::string framed(const std::string& impl) {
    return normalized(
        "#[allow(non_upper_case_globals, unused_attributes, unused_qualifications)] "
        "const _: () = { " + impl + " };");
}

// Printing drops spans, so two tokens that differ just in hygiene look the same here. Tests that
// care use off_call_site.
std::string expand_source(std::string_view source) { return tokens::to_string(derive_error(lex_source(source).stream)); }

// "line:col", "call" or "mixed".
std::string where_is(const SourceMap& map, Span span) {
    // The two reserved spans are handled first, since the map's locations begin at the first input
    // span and hold no entry for them.
    if (span == tokens::call_site) return "call";
    if (span == tokens::mixed_site) return "mixed";
    const auto at = map.location(span);
    return std::to_string(at.line) + ":" + std::to_string(at.column);
}

// Groups leave the first switch by `break` and are named by their delimiter in the second; the
// other kinds return at once. A group's contents are not included, as they are tokens of their
// own.
std::string token_text(const TokenStream& stream, const Token& token) {
    switch (token.kind) {
        case tokens::TokenKind::Ident: return str(stream.ident_text(token));
        case tokens::TokenKind::Punct: return std::string(1, token.ch);
        case tokens::TokenKind::Literal: return str(stream.text(token));
        case tokens::TokenKind::Group: break;
    }
    switch (token.delimiter) {
        case tokens::Delimiter::Parenthesis: return "()";
        case tokens::Delimiter::Brace: return "{}";
        case tokens::Delimiter::Bracket: return "[]";
        case tokens::Delimiter::None: break;
    }
    return "<none>";
}

// Every token, groups included, whose span is not the call site, as "text@where", in
// the buffer's pre-order (a group before its contents).
void collect_off_call_site(const TokenStream& stream, const SourceMap& map, std::vector<std::string>& out) {
    // Walks by index, which enters groups because their contents follow them in the same buffer. A
    // Cursor, as in top_level, steps over a group as one tree.
    for (std::uint32_t i = 0; i < stream.size(); ++i) {
        const Token& token = stream[i];
        if (token.span != tokens::call_site) out.push_back(token_text(stream, token) + "@" + where_is(map, token.span));
    }
}

// The trees at the top level of `stream`.
std::vector<const Token*> top_level(const TokenStream& stream) {
    // The pointers lead into the stream's buffer, so callers keep the stream in a named variable
    // while they use them.
    std::vector<const Token*> trees;
    for (tokens::Cursor cursor = stream.cursor(); !cursor.at_end();) trees.push_back(&cursor.next());
    return trees;
}

std::vector<std::string> off_call_site(std::string_view source) {
    const auto lexed = lex_source(source);
    std::vector<std::string> out;
    // The expansion is a temporary that lasts until this call returns; what is kept are strings,
    // which do not depend on it.
    collect_off_call_site(derive_error(lexed.stream), lexed.map, out);
    return out;
}

// The reverse of the lookup in where_is: the location at index `i` belongs to span `i` +
// first_input_span. The position has to be the exact start of a token; one inside a token is not
// found.
Span span_at(const SourceMap& map, std::uint32_t line, std::uint32_t column) {
    for (std::size_t i = 0; i < map.locations.size(); ++i) {
        if (map.locations[i].line == line && map.locations[i].column == column)
            return static_cast<Span>(i + tokens::first_input_span);
    }
    // Reports the failure and still returns a span, so the caller's comparison runs on and shows
    // its own difference.
    ADD_FAILURE() << "no token at " << line << ":" << column;
    return tokens::call_site;
}

// Works for any syntax node that has emit_tokens, which is how clauses, predicates and paths are
// compared below.
template <class Node>
std::string print(const Node& node) {
    TokenStream out;
    node.emit_tokens(out);
    return tokens::to_string(out);
}

// The where clause of `struct S<generics> { }`, parsed from `lexed`, which it borrows,
// with its lists in `arena`.
syntax::WhereClause parsed_where(Arena& arena, const proselabel::testing::Lexed& lexed, std::string_view decl) {
    // The returned clause is a value, but its lists live in `arena` and its tokens in `lexed`,
    // hence both come from the caller. Each failure is reported and gives an empty clause.
    auto parsed = syntax::parse_derive_input(lexed.stream, arena);
    if (!parsed) {
        ADD_FAILURE() << parsed.error().message << " in " << decl;
        return {};
    }
    if (!parsed.value().generics.where_clause) {
        ADD_FAILURE() << "no where clause in " << decl;
        return {};
    }
    return *parsed.value().generics.where_clause;
}

// Returns text in both cases, so a missing abort shows up as a plain difference. The expansion
// itself is dropped; a compile error returned as tokens counts as no abort.
std::string abort_message(std::string_view source) {
    try {
        derive_error(lex_source(source).stream);
    } catch (const proselabel::Abort& abort) {
        return str(abort.message());
    }
    return "<no abort>";
}

const std::string multi_line_abort =
    "Multi-line comments are disabled by default by proselabel. Please consider using block doc "
    "comments (/** */) or adding the #[ignore_extra_doc_attributes] attribute to your type next to "
    "the derive.";

// ---------------------------------------------------------------------------------
// Where-clause building blocks.

TEST(WhereBlocks, EmptyClausePrintsNothingUntilAPredicateIsAppended) {
    Arena arena;
    syntax::WhereClause clause = expand::new_empty_where_clause();
    // The clause has its `where` keyword from the start, yet prints nothing while it has no
    // predicate.
    EXPECT_EQ(print(clause), "");
    EXPECT_EQ(clause.where_token.span, tokens::call_site);

    // The span is just a value to recognize: it does not come from an input, and the check below
    // shows that the name keeps it while the colon gets the call site.
    syntax::PredicateType predicate = expand::new_empty_where_type_predicate(arena, tokens::Ident("T", 7));
    EXPECT_EQ(print(predicate), normalized("T:"));
    EXPECT_EQ(predicate.colon.span, tokens::call_site);
    ASSERT_NE(predicate.bounded_ty.as_single_ident(), nullptr);
    EXPECT_EQ(predicate.bounded_ty.as_single_ident()->span, 7u);

    expand::add_display_constraint_to_type_predicate(arena, predicate);
    expand::append_where_clause_type_predicate(arena, clause, predicate);
    EXPECT_EQ(print(clause), normalized("where T: ::core::fmt::Display"));
    ASSERT_EQ(clause.predicates.size(), 1u);
    // The first predicate needs no comma in front of it, and none is left behind it.
    EXPECT_TRUE(clause.predicates.separators().empty());
}

TEST(WhereBlocks, AppendingAddsACommaOnlyAfterAValue) {
    struct Case {
        const char* decl;
        const char* expected;
        bool new_comma;  // whether the separator before U is ours
    };
    // The three states a list can be in before the append: ending in a value, ending in its comma,
    // and empty. A comma has to be made for the first alone.
    const Case cases[] = {
        {"<T> where T: Clone", "where T: Clone, U: ::core::fmt::Display", true},
        {"<T> where T: Clone,", "where T: Clone, U: ::core::fmt::Display", false},
        {"<T> where", "where U: ::core::fmt::Display", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decl);
        const auto lexed = lex_source("struct S" + std::string(c.decl) + " {}");
        Arena arena;
        // The clone gets its own lists, so appending to it does not alter the parsed clause.
        syntax::WhereClause clause = parsed_where(arena, lexed, c.decl).clone(arena);
        syntax::PredicateType predicate = expand::new_empty_where_type_predicate(arena, tokens::Ident("U", 9));
        expand::add_display_constraint_to_type_predicate(arena, predicate);
        expand::append_where_clause_type_predicate(arena, clause, predicate);
        EXPECT_EQ(print(clause), normalized(c.expected));
        EXPECT_NE(clause.where_token.span, tokens::call_site);  // the user's keyword stays
        const auto& separators = clause.predicates.separators();
        // One comma between each two predicates and none at the end: `T: Clone, U: ...` has two
        // predicates and one separator. After the append there is at least one predicate, so the
        // subtraction does not wrap.
        EXPECT_EQ(separators.size(), clause.predicates.size() - 1);
        if (!separators.empty()) {
            // The printed text is the same for the first two cases. The span tells whether the
            // comma is the user's or was made here.
            EXPECT_EQ(separators.back().span == tokens::call_site, c.new_comma);
        }
    }
}

TEST(WhereBlocks, DisplayBoundAddsAPlusOnlyAfterAValue) {
    struct Case {
        const char* decl;
        const char* expected;
        bool new_plus;
    };
    // The same three states for a bound list: a bound, a bound with a trailing `+`, and nothing
    // after the colon.
    const Case cases[] = {
        {"<'a, T> where T: 'a", "where T: 'a + ::core::fmt::Display", true},
        {"<'a, T> where T: 'a +", "where T: 'a + ::core::fmt::Display", false},
        {"<T> where T:", "where T: ::core::fmt::Display", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decl);
        const auto lexed = lex_source("struct S" + std::string(c.decl) + " {}");
        Arena arena;
        syntax::WhereClause clause = parsed_where(arena, lexed, c.decl).clone(arena);
        ASSERT_EQ(clause.predicates.size(), 1u);
        ASSERT_NE(clause.predicates[0].type(), nullptr);
        // A reference into the cloned clause, so adding the bound changes what `clause` prints
        // below.
        syntax::PredicateType& predicate = *clause.predicates[0].type();
        expand::add_display_constraint_to_type_predicate(arena, predicate);
        EXPECT_EQ(print(clause), normalized(c.expected));
        const auto& pluses = predicate.bounds.separators();
        EXPECT_EQ(pluses.size(), predicate.bounds.size() - 1);
        if (!pluses.empty()) {
            // A `+` from the source keeps its input span; a new one has the call-site span.
            EXPECT_EQ(pluses.back().span == tokens::call_site, c.new_plus);
        }
    }
}

TEST(WhereBlocks, JoinPathsSpansAndShapes) {
    Arena arena;
    TokenStream display;
    // With `false` the path starts with `::`, so a module named `core` in the user's scope is not
    // picked up.
    expand::join_paths(arena, {"core", "fmt", "Display"}, false).emit_tokens(display);
    // The nine tokens: joint then alone colon, the alone one mixed-site; idents call-site.
    ASSERT_EQ(display.size(), 9u);
    // Steps over one `::name` at a time: a joint colon, an alone colon, then the name. The two
    // colons have different spans, so the loop checks them apart.
    for (std::size_t i = 0; i < 9; i += 3) {
        EXPECT_TRUE(display[i].is_punct(':'));
        EXPECT_EQ(display[i].spacing, tokens::Spacing::Joint);
        EXPECT_EQ(display[i].span, tokens::call_site);
        EXPECT_TRUE(display[i + 1].is_punct(':'));
        EXPECT_EQ(display[i + 1].spacing, tokens::Spacing::Alone);
        EXPECT_EQ(display[i + 1].span, tokens::mixed_site);
        EXPECT_TRUE(display[i + 2].is_ident());
        EXPECT_EQ(display[i + 2].span, tokens::call_site);
    }
    // The printed form agrees with a path that came from source text, so comparisons with
    // `normalized` hold for made paths too.
    EXPECT_EQ(tokens::to_string(display), normalized("::core::fmt::Display"));

    const syntax::Path one = expand::join_paths(arena, {"Abc"}, true);
    // Without the leading `::`, a path of one name counts as a plain identifier. With it, the same
    // name prints as `::Abc`.
    ASSERT_NE(one.get_ident(), nullptr);
    EXPECT_EQ(str(one.get_ident()->text()), "Abc");
    EXPECT_EQ(print(expand::join_paths(arena, {"Abc"}, false)), normalized("::Abc"));
    const syntax::Path two = expand::join_paths(arena, {"a", "b"}, true);
    EXPECT_FALSE(two.leading.has_value());
    EXPECT_EQ(two.segments.size(), 2u);
    EXPECT_EQ(print(two), normalized("a::b"));

    // An empty list of names has no path to stand for, so the call has to abort; returning
    // normally is reported as the failure.
    try {
        expand::join_paths(arena, {}, false);
        ADD_FAILURE() << "no abort";
    } catch (const proselabel::Abort& abort) {
        EXPECT_EQ(str(abort.message()), "assertion failed: !name_segments.is_empty()");
    }
}

// ---------------------------------------------------------------------------------
// Bound inference, seen through the whole expansion of `struct S<decl> {}`.

TEST(BoundInference, WhereClauseOfTheImpl) {
    struct Case {
        const char* decl;
        const char* head;  // the impl up to its body
    };
    // A parameter gets `Display` unless a trait bound on it is found, in its declaration or in a
    // predicate on the bare name. `?Sized` counts as a trait bound and a lifetime does not, so
    // `<T: 'static>` gets one and `<T: ?Sized>` does not. If a predicate already names the
    // parameter, the bound is added to the first such predicate; otherwise a new predicate goes at
    // the end. `T` and `r#T` are different names here, so a bound on one leaves the other unbound.
    const Case cases[] = {
        {"", "impl ::core::fmt::Display for S"},
        {"<'a, const N: usize>", "impl<'a, const N: usize> ::core::fmt::Display for S<'a, N>"},
        {"<T>", "impl<T> ::core::fmt::Display for S<T> where T: ::core::fmt::Display"},
        {"<T = u8>", "impl<T> ::core::fmt::Display for S<T> where T: ::core::fmt::Display"},
        {"<T: Clone>", "impl<T: Clone> ::core::fmt::Display for S<T>"},
        {"<T: ?Sized>", "impl<T: ?Sized> ::core::fmt::Display for S<T>"},
        {"<T: (Clone)>", "impl<T: (Clone)> ::core::fmt::Display for S<T>"},
        {"<T: 'static>", "impl<T: 'static> ::core::fmt::Display for S<T> where T: ::core::fmt::Display"},
        {"<T> where T:", "impl<T> ::core::fmt::Display for S<T> where T: ::core::fmt::Display"},
        {"<'a, T> where T: 'a", "impl<'a, T> ::core::fmt::Display for S<'a, T> where T: 'a + ::core::fmt::Display"},
        {"<'a, T> where T: 'a +", "impl<'a, T> ::core::fmt::Display for S<'a, T> where T: 'a + ::core::fmt::Display"},
        {"<'a, 'b, T> where T: 'a, T: 'b",
         "impl<'a, 'b, T> ::core::fmt::Display for S<'a, 'b, T> where T: 'a + ::core::fmt::Display, T: 'b"},
        {"<'a, T> where T: 'a, T: Clone", "impl<'a, T> ::core::fmt::Display for S<'a, T> where T: 'a, T: Clone"},
        {"<T> where for<'a> T: Fn(&'a u8)", "impl<T> ::core::fmt::Display for S<T> where for<'a> T: Fn(&'a u8)"},
        {"<T> where T: Clone,", "impl<T> ::core::fmt::Display for S<T> where T: Clone,"},
        {"<T, U> where T: Clone,", "impl<T, U> ::core::fmt::Display for S<T, U> where T: Clone, U: ::core::fmt::Display"},
        {"<T, U> where T: Clone", "impl<T, U> ::core::fmt::Display for S<T, U> where T: Clone, U: ::core::fmt::Display"},
        // Predicates on other types than the bare parameter neither count nor change.
        {"<T> where Vec<T>: Clone",
         "impl<T> ::core::fmt::Display for S<T> where Vec<T>: Clone, T: ::core::fmt::Display"},
        {"<T> where T::A: Clone", "impl<T> ::core::fmt::Display for S<T> where T::A: Clone, T: ::core::fmt::Display"},
        {"<T> where <T as Tr>::A: Clone",
         "impl<T> ::core::fmt::Display for S<T> where <T as Tr>::A: Clone, T: ::core::fmt::Display"},
        {"<T> where <T>::A: Clone",
         "impl<T> ::core::fmt::Display for S<T> where <T>::A: Clone, T: ::core::fmt::Display"},
        {"<T> where ::T: Clone", "impl<T> ::core::fmt::Display for S<T> where ::T: Clone, T: ::core::fmt::Display"},
        {"<T> where T<>: Clone", "impl<T> ::core::fmt::Display for S<T> where T<>: Clone, T: ::core::fmt::Display"},
        {"<T> where &'static T: Clone",
         "impl<T> ::core::fmt::Display for S<T> where &'static T: Clone, T: ::core::fmt::Display"},
        {"<'a, T> where 'a: 'static",
         "impl<'a, T> ::core::fmt::Display for S<'a, T> where 'a: 'static, T: ::core::fmt::Display"},
        {"<T> where String: Clone, Self: Sized",
         "impl<T> ::core::fmt::Display for S<T> where String: Clone, Self: Sized, T: ::core::fmt::Display"},
        // A parameter named like the associated type of a qualified path is still unbound.
        {"<A, T: Tr> where <T as Tr>::A: Clone",
         "impl<A, T: Tr> ::core::fmt::Display for S<A, T> where <T as Tr>::A: Clone, A: ::core::fmt::Display"},
        // Several unbound parameters follow declaration order.
        {"<U, T, V: Copy>",
         "impl<U, T, V: Copy> ::core::fmt::Display for S<U, T, V> where U: ::core::fmt::Display, T: ::core::fmt::Display"},
        {"<r#T> where T: Clone",
         "impl<r#T> ::core::fmt::Display for S<r#T> where T: Clone, r#T: ::core::fmt::Display"},
        {"<T> where r#T: Clone",
         "impl<T> ::core::fmt::Display for S<T> where r#T: Clone, T: ::core::fmt::Display"},
        // A repeated name is one entry whose bounds are the later parameter's.
        {"<T: Clone, T>", "impl<T: Clone, T> ::core::fmt::Display for S<T, T> where T: ::core::fmt::Display"},
        {"<T, T: Clone>", "impl<T, T: Clone> ::core::fmt::Display for S<T, T>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decl);
        // The struct is empty and its doc is the single letter `m`, so the body is the same in
        // each case and a difference points at the impl head.
        EXPECT_EQ(expand_source("/// m\nstruct S" + std::string(c.decl) + " {}"),
                  framed(std::string(c.head) +
                         " { FN { #[allow(unused_variables)] let Self {} = self; write!(formatter, \"m\") } }"));
    }
}

// Many parameters, declared in one of four ways by index: bounded in the declaration,
// bounded by a where predicate, named by a predicate with a lifetime bound only, or
// not named at all. The expected clause is built from the rule itself.
TEST(BoundInference, ManyParametersKeepDeclarationOrder) {
    const int n = 400;
    std::string params, predicates, expected_predicates, appended;
    for (int i = 0; i < n; ++i) {
        // The raw names fall on multiples of 11, which mixes them into all four groups: `r#T0` is
        // bounded in its declaration, `r#T33` by a predicate, `r#T22` has a lifetime bound, and
        // `r#T11` is not named.
        const std::string name = (i % 11 == 0 ? "r#T" : "T") + std::to_string(i);
        params += (i ? ", " : "") + name + (i % 4 == 0 ? ": Clone" : "");
        if (i % 4 == 1) predicates += name + ": Copy, ";
        if (i % 4 == 2) predicates += name + ": 'a, ";
        // Predicates from the source stay where they were, and those with just a lifetime are
        // extended in place. Names without a predicate collect in `appended`, which goes behind
        // them. Parameters bounded in their declaration add nothing.
        if (i % 4 == 1) expected_predicates += name + ": Copy, ";
        if (i % 4 == 2) expected_predicates += name + ": 'a + ::core::fmt::Display, ";
        if (i % 4 == 3) appended += name + ": ::core::fmt::Display, ";
    }
    // The lifetime predicate closes the clause without a trailing comma, so the first appended
    // predicate has to bring its own.
    const auto lexed = lex_source("struct S<'a, " + params + "> where " + predicates + "'a: 'a {}");
    Arena arena;
    auto parsed = syntax::parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const syntax::Generics& generics = parsed.value().generics;
    // The last index, 399, has remainder 3, so `appended` is not empty and ends in a comma and a
    // space, the two characters cut here.
    appended.resize(appended.size() - 2);  // the last appended predicate has no comma
    EXPECT_EQ(print(expand::generate_where_clause(arena, generics, &*generics.where_clause)),
              normalized("where " + expected_predicates + "'a: 'a, " + appended));
}

TEST(BoundInference, TwentyThousandUnboundParametersInOrder) {
    const int n = 20000;
    std::string params, expected;
    for (int i = 0; i < n; ++i) {
        // The first name has no separator in front; the expected clause below is built in the same
        // way, so order and count can be compared as text.
        params += (i ? ", P" : "P") + std::to_string(i);
        expected += (i ? ", P" : "P") + std::to_string(i) + ": ::core::fmt::Display";
    }
    const auto lexed = lex_source("struct S<" + params + "> {}");
    Arena arena;
    auto parsed = syntax::parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // A null clause means the type has none, so the result starts from the empty one and each
    // predicate in it is new.
    const syntax::WhereClause clause = expand::generate_where_clause(arena, parsed.value().generics, nullptr);
    ASSERT_EQ(clause.predicates.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(print(clause), normalized("where " + expected));
    // Each appended predicate names its parameter with the parameter's own span.
    const auto& first = *clause.predicates[0].type()->bounded_ty.as_single_ident();
    const auto& last = *clause.predicates[n - 1].type()->bounded_ty.as_single_ident();
    // `struct S<` takes nine columns, so `P0` starts at column 10.
    EXPECT_EQ(where_is(lexed.map, first.span), "1:10");
    EXPECT_EQ(str(last.text()), "P" + std::to_string(n - 1));
    // The last name keeps an input span too, so the position is not lost behind the first entry.
    EXPECT_NE(last.span, tokens::call_site);
}

TEST(BoundInference, BulkPathAgreesWithTheSingleParameterHelper) {
    // Applying the single-parameter helper to each unbound name in declaration order is
    // the definition the bulk path must meet.
    for (const char* decl : {"<A, B, C> where B: 'static, A: Fn(),", "<X, r#X, Y> where r#X: 'static",
                             "<T, U, T> where U: Clone, T:", "<A: 'static, B: Clone, B> where C: Copy",
                             "<T: Clone, U, V> where T: 'static, U: Copy, U: 'static, V: 'static, V: 'static"}) {
        SCOPED_TRACE(decl);
        const auto lexed = lex_source("struct S" + std::string(decl) + " {}");
        Arena arena;
        auto parsed = syntax::parse_derive_input(lexed.stream, arena);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        const syntax::Generics& generics = parsed.value().generics;
        // The clone is edited step by step while the parsed clause stays as it was, because the
        // bulk call below starts from it.
        syntax::WhereClause one_by_one = generics.where_clause->clone(arena);
        std::vector<tokens::Ident> unbound;
        for (const syntax::GenericParam* param : generics.type_params()) {
            const tokens::Ident& ident = param->type_param()->ident;
            bool bound = false, seen = false;
            // Scans the whole list again for each parameter, so the last one with this name
            // decides. In `<A: 'static, B: Clone, B>` the second `B` has no bounds, and `B` ends
            // up unbound.
            for (const auto& other : generics.type_params()) {
                if (other->type_param()->ident != ident) continue;
                bound = false;  // a repeated name takes the later parameter's bounds
                for (const auto& b : other->type_param()->bounds) bound = bound || b.is_trait();
            }
            // Runs after the scan of declarations and just adds to it: a trait bound in any
            // predicate on the name is enough. `U: Copy, U: 'static` leaves `U` bound.
            for (const auto& predicate : generics.where_clause->predicates) {
                const auto* type = predicate.type();
                // Null for lifetime predicates and for types other than a bare name, such as
                // `Vec<T>`; these are skipped.
                const tokens::Ident* named = type ? type->bounded_ty.as_single_ident() : nullptr;
                if (!named || *named != ident) continue;
                for (const auto& b : type->bounds) bound = bound || b.is_trait();
            }
            // A repeated name is taken once, at its first place in the list. For `<T, U, T> where
            // U: Clone, T:` that leaves a single `T`.
            for (const auto& u : unbound) seen = seen || u == ident;
            if (!bound && !seen) unbound.push_back(ident);
        }
        for (const auto& ident : unbound) expand::ensure_display_in_where_clause_for_type(arena, one_by_one, ident);
        EXPECT_EQ(print(expand::generate_where_clause(arena, generics, &*generics.where_clause)), print(one_by_one));
        // If no name were unbound, both sides would just print the input and the comparison would
        // prove nothing.
        EXPECT_FALSE(unbound.empty());
    }
}

// The where clause generated for `source`, as its tokens off the call site.
std::vector<std::string> generated_where_spans(std::string_view source) {
    const auto lexed = lex_source(source);
    Arena arena;
    auto parsed = syntax::parse_derive_input(lexed.stream, arena);
    if (!parsed) {
        ADD_FAILURE() << parsed.error().message;
        return {};
    }
    const syntax::Generics& generics = parsed.value().generics;
    TokenStream out;
    // The optional clause is handed on as a pointer, with null when the source has none.
    expand::generate_where_clause(arena, generics, generics.where_clause ? &*generics.where_clause : nullptr)
        .emit_tokens(out);
    std::vector<std::string> spans;
    // Reads the tokens before they are printed, since their spans are lost in the text.
    collect_off_call_site(out, lexed.map, spans);
    return spans;
}

TEST(BoundInference, AppendedAndEditedTokensCarryTheirSpans) {
    // The user's `where`, `T` and colon stay; the added bound is call-site but for the
    // second colon of each `::`.
    EXPECT_EQ(generated_where_spans("struct S<T, T> where T: {}"),
              (std::vector<std::string>{"where@1:16", "T@1:22", ":@1:23", ":@mixed", ":@mixed", ":@mixed"}));
    // An appended predicate names the first declaration of a repeated parameter.
    EXPECT_EQ(generated_where_spans("struct S<T, T> {}"),
              (std::vector<std::string>{"T@1:10", ":@mixed", ":@mixed", ":@mixed"}));
    // The user's comma stays last, behind the added bound. The new `+` has the call-site span and
    // is therefore not listed.
    EXPECT_EQ(generated_where_spans("struct S<'a, T> where T: 'a, {}"),
              (std::vector<std::string>{"where@1:17", "T@1:23", ":@1:24", "'@1:26", "a@1:27", ":@mixed",
                                        ":@mixed", ":@mixed", ",@1:28"}));
}

TEST(BoundInference, GenerateWhereClauseLeavesTheInputAlone) {
    auto lexed = lex_source("struct S<T, U: Clone> where U: Copy {}");
    Arena arena;
    auto parsed = syntax::parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok());
    const syntax::Generics& generics = parsed.value().generics;
    // Text taken before the call, to be compared with the same clause afterwards; the result and
    // the input share the arena.
    const std::string before = print(*generics.where_clause);
    const syntax::WhereClause clause = expand::generate_where_clause(arena, generics, &*generics.where_clause);
    EXPECT_EQ(print(clause), normalized("where U: Copy, T: ::core::fmt::Display"));
    EXPECT_EQ(print(*generics.where_clause), before);
    // The where clause passed in decides, not the one in `generics`: with null, `U: Copy` is gone.
    // `U` still gets no `Display`, because its declaration has `Clone`.
    EXPECT_EQ(print(expand::generate_where_clause(arena, generics, nullptr)),
              normalized("where T: ::core::fmt::Display"));
}

TEST(BoundInference, EditedPredicatesLeaveTheParsedOnesAlone) {
    // The bound lists of a cloned clause are shared with the input until a bound is added.
    auto lexed = lex_source("struct S<'a, T, U> where T: 'a, U: 'a + {}");
    Arena arena;
    auto parsed = syntax::parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok());
    const syntax::Generics& generics = parsed.value().generics;
    const syntax::WhereClause& input = *generics.where_clause;
    const std::string before = print(input);
    // The length is checked besides the text, as the list object itself has to stay as it was.
    const std::uint32_t t_bounds = input.predicates[0].type()->bounds.size();
    const std::string expected = normalized("where T: 'a + ::core::fmt::Display, U: 'a + ::core::fmt::Display");
    // Two results from one input: if the first call had changed a shared list, the second would
    // start from a `T` that already has `Display`.
    const syntax::WhereClause first = expand::generate_where_clause(arena, generics, &input);
    const syntax::WhereClause second = expand::generate_where_clause(arena, generics, &input);
    EXPECT_EQ(print(first), expected);
    EXPECT_EQ(print(second), expected);
    EXPECT_EQ(print(input), before);
    EXPECT_EQ(input.predicates[0].type()->bounds.size(), t_bounds);
    // Editing one result again changes neither the other nor the input.
    syntax::WhereClause again = first.clone(arena);
    // This helper adds without looking for an existing `Display`, so the bound appears twice.
    // Deciding whether one is needed is up to the caller.
    expand::add_display_constraint_to_type_predicate(arena, *again.predicates[0].type());
    EXPECT_EQ(print(first), expected);
    EXPECT_EQ(print(second), expected);
    EXPECT_EQ(print(input), before);
    EXPECT_EQ(print(again), normalized("where T: 'a + ::core::fmt::Display + ::core::fmt::Display,"
                                       " U: 'a + ::core::fmt::Display"));
}

// ---------------------------------------------------------------------------------
// Whole expansions.

TEST(Expansion, Golden) {
    struct Case {
        const char* name;
        const char* source;
        const char* impl;  // inside the frame's braces
    };
    // The pattern binds each field in declaration order, used or not, which is why
    // `unused_variables` is allowed; the arguments follow the order in the message. For `/// T {2}
    // {0}` the pattern is `Self(_0, _1, _2)` and the arguments are `_2, _0`. A unit struct binds
    // `_`, while empty braces and parentheses keep their form. An enum without variants gets
    // `unreachable!` and no match, and there the prefix marker asks for no message. A struct
    // without a message leaves the frame empty.
    const Case cases[] = {
        {"named fields, trailing comma", "/// Hi {a} {b:?}\nstruct S { a: u8, b: u8, }",
         "impl ::core::fmt::Display for S { FN { #[allow(unused_variables)] let Self { a, b } = self;"
         " write!(formatter, \"Hi {} {:?}\", a, b) } }"},
        {"tuple", "/// T {2} {0}\nstruct S(u8, u8, pub u8);",
         "impl ::core::fmt::Display for S { FN { #[allow(unused_variables)] let Self(_0, _1, _2) = self;"
         " write!(formatter, \"T {} {}\", _2, _0) } }"},
        {"unit", "/// U\nstruct S;",
         "impl ::core::fmt::Display for S { FN { #[allow(unused_variables)] let _ = self;"
         " write!(formatter, \"U\") } }"},
        {"empty braces", "/// E\nstruct S {}",
         "impl ::core::fmt::Display for S { FN { #[allow(unused_variables)] let Self {} = self;"
         " write!(formatter, \"E\") } }"},
        {"empty parentheses", "/// P\nstruct S();",
         "impl ::core::fmt::Display for S { FN { #[allow(unused_variables)] let Self() = self;"
         " write!(formatter, \"P\") } }"},
        {"attribute message, prefix marker ignored on a struct",
         "#[prefix_enum_doc_attributes]\n#[proselabel(\"x={x}\")]\n/// doc\npub struct S<'a> { x: &'a str }",
         "impl<'a> ::core::fmt::Display for S<'a> { FN { #[allow(unused_variables)] let Self { x } = self;"
         " write!(formatter, \"x={}\", x) } }"},
        {"no message, unbound parameter", "struct S<T> { x: T }", ""},
        // The colon before `;` comes joint; the added `::` must not glue to it.
        {"where clause of a tuple struct", "/// {0}\nstruct S<T>(T) where T:;",
         "impl<T> ::core::fmt::Display for S<T> where T: ::core::fmt::Display { FN {"
         " #[allow(unused_variables)] let Self(_0) = self; write!(formatter, \"{}\", _0) } }"},
        {"enum: unit, tuple, named, discriminant, empty groups",
         "enum E<T> {\n"
         "    /// A\n    A = 1,\n"
         "    /// B {1}\n    B(T, u8),\n"
         "    /// C {y} {x:>4}\n    C { x: u8, y: T },\n"
         "    /// D\n    D {},\n"
         "    /// F\n    F(),\n"
         "}",
         "impl<T> ::core::fmt::Display for E<T> where T: ::core::fmt::Display { FN {"
         " #[allow(unused_variables)] match self {"
         " Self::A => { write!(formatter, \"A\") },"
         " Self::B(_0, _1) => { write!(formatter, \"B {}\", _1) },"
         " Self::C { x, y } => { write!(formatter, \"C {} {:>4}\", y, x) },"
         " Self::D {} => { write!(formatter, \"D\") },"
         " Self::F() => { write!(formatter, \"F\") },"
         " } } }"},
        {"eleven tuple fields", "enum E { /// {10}\n V(u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8) }",
         "impl ::core::fmt::Display for E { FN { #[allow(unused_variables)] match self {"
         " Self::V(_0, _1, _2, _3, _4, _5, _6, _7, _8, _9, _10) => { write!(formatter, \"{}\", _10) },"
         " } } }"},
        {"enum prefix, repeated in every arm",
         "/// Top {0}\n#[prefix_enum_doc_attributes]\nenum E { /// One\n A(u8), /// Two {0}\n B(u16) }",
         "impl ::core::fmt::Display for E { FN { #[allow(unused_variables)] match self {"
         " Self::A(_0) => { write!(formatter, \"Top {}\", _0) ? ; write!(formatter, \": \") ? ;"
         " write!(formatter, \"One\") },"
         " Self::B(_0) => { write!(formatter, \"Top {}\", _0) ? ; write!(formatter, \": \") ? ;"
         " write!(formatter, \"Two {}\", _0) },"
         " } } }"},
        {"empty enum", "/// doc\nenum E<T> {}",
         "impl<T> ::core::fmt::Display for E<T> where T: ::core::fmt::Display { FN {"
         " unreachable!(\"empty enums cannot be instantiated and thus cannot be printed\") } }"},
        {"empty enum, prefix marker, no message", "#[prefix_enum_doc_attributes]\nenum E {}",
         "impl ::core::fmt::Display for E { FN {"
         " unreachable!(\"empty enums cannot be instantiated and thus cannot be printed\") } }"},
        {"enum with extra docs allowed", "#[ignore_extra_doc_attributes]\nenum E { /// one\n/// two\n A }",
         "impl ::core::fmt::Display for E { FN { #[allow(unused_variables)] match self {"
         " Self::A => { write!(formatter, \"one\") }, } } }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text covers just the impl; the surrounding constant and its attribute come
        // from `framed`.
        EXPECT_EQ(expand_source(c.source), framed(c.impl));
    }
}

TEST(Expansion, FrameTokensAreExactlyAsMade) {
    // A struct without a message gives the bare frame, so each top-level token can be checked by
    // its index.
    const TokenStream stream = derive_error(lex_source("struct S;").stream);
    const std::vector<const Token*> out = top_level(stream);
    // `#`, `[...]`, const, _, :, (), =, {}, ;
    ASSERT_EQ(out.size(), 9u);
    EXPECT_TRUE(out[0]->is_punct('#'));
    // The spacing is read from the token itself, since an expectation that went through the lexer
    // shows how the lexer spaces a token, not how the derive made it.
    EXPECT_EQ(out[0]->spacing, tokens::Spacing::Alone);
    EXPECT_TRUE(stream.is_ident(*out[3], "_"));
    EXPECT_TRUE(out[4]->is_punct(':'));
    EXPECT_EQ(out[4]->spacing, tokens::Spacing::Alone);
    EXPECT_TRUE(out[5]->is_group(tokens::Delimiter::Parenthesis));
    // The size of a group tells how much it holds, so zero means an empty group.
    EXPECT_EQ(out[5]->size, 0u);
    EXPECT_TRUE(out[7]->is_group(tokens::Delimiter::Brace));
    EXPECT_EQ(out[7]->size, 0u);
    EXPECT_TRUE(out[8]->is_punct(';'));
    EXPECT_EQ(tokens::to_string(stream), framed(""));
}

TEST(Expansion, SpansOfMadeAndTakenTokens) {
    // Only the input's own tokens, the two `formatter`s and the doc literal leave the
    // call site; every token the derive makes carries it.
    EXPECT_EQ(off_call_site("/// {0} {x}\nstruct S { x: u8, y: u8 }"),
              (std::vector<std::string>{"S@2:8", "formatter@mixed", "x@2:12", "y@2:19", "formatter@mixed",
                                        "\"{} {}\"@1:1", ",@1:1", "_0@1:1", ",@1:1", "x@1:1"}));
    EXPECT_EQ(off_call_site("/// unit\nstruct S;"),
              (std::vector<std::string>{"S@2:8", "formatter@mixed", "formatter@mixed", "\"unit\"@1:1"}));
    // `fmt` has one parameter, so the first `formatter` stands before the variants. After it each
    // arm gives its variant name, its fields, the call's `formatter` and its literal. The `_0`
    // that binds the tuple field is made by the derive and does not appear.
    EXPECT_EQ(off_call_site("enum E {\n    /// a\n    A { f: u8 },\n    /// b\n    B(u8),\n}"),
              (std::vector<std::string>{"E@1:6", "formatter@mixed", "A@3:5", "f@3:9", "formatter@mixed",
                                        "\"a\"@2:5", "B@5:5", "formatter@mixed", "\"b\"@4:5"}));
    // The arm makes three calls: the enum text, the separator and the variant text. The
    // separator's literal has the call-site span, so its `formatter` stands alone in the list.
    EXPECT_EQ(off_call_site("/// t\n#[prefix_enum_doc_attributes]\nenum E { /// v\n V }"),
              (std::vector<std::string>{"E@3:6", "formatter@mixed", "V@4:2", "formatter@mixed", "\"t\"@1:1",
                                        "formatter@mixed", "formatter@mixed", "\"v\"@3:10"}));
}

TEST(Expansion, FieldNamedFormatterIsNotTheParameter) {
    // The message names the field (the user's span), the call the parameter (mixed-site).
    EXPECT_EQ(expand_source("/// f={formatter}\nstruct S { formatter: u8 }"),
              framed("impl ::core::fmt::Display for S { FN { #[allow(unused_variables)]"
                     " let Self { formatter } = self; write!(formatter, \"f={}\", formatter) } }"));
    // Two of the names carry an input span, the binding in the pattern and the argument, and two
    // are mixed-site, the parameter and its use in the call. Hygiene keeps the pairs apart: with
    // one span for all, the field's binding would hide the parameter.
    EXPECT_EQ(off_call_site("/// f={formatter}\nstruct S { formatter: u8 }"),
              (std::vector<std::string>{"S@2:8", "formatter@mixed", "formatter@2:12", "formatter@mixed",
                                        "\"f={}\"@1:1", ",@1:1", "formatter@1:1"}));
    EXPECT_EQ(expand_source("enum E { /// {formatter:?}\n V { formatter: u8 } }"),
              framed("impl ::core::fmt::Display for E { FN { #[allow(unused_variables)] match self {"
                     " Self::V { formatter } => { write!(formatter, \"{:?}\", formatter) }, } } }"));
    // The same in a match arm, where the binding comes from the variant's pattern. The format spec
    // stays in the literal and the name moves to the arguments.
    EXPECT_EQ(off_call_site("enum E { /// {formatter:?}\n V { formatter: u8 } }"),
              (std::vector<std::string>{"E@1:6", "formatter@mixed", "V@2:2", "formatter@2:6", "formatter@mixed",
                                        "\"{:?}\"@1:10", ",@1:10", "formatter@1:10"}));
}

TEST(Expansion, PrefixedEnumRepeatsOneMessageInEveryArm) {
    const int n = 60;
    // The second doc line is dropped because of the marker that allows extras; without it the enum
    // would abort before an arm is made.
    std::string source = "/// Top {0} {name:?}\n/// more\n#[ignore_extra_doc_attributes]\n#[prefix_enum_doc_attributes]\nenum E {\n";
    std::string arms;
    for (int i = 0; i < n; ++i) {
        const std::string v = "V" + std::to_string(i);
        source += "/// " + v + " {0}\n" + v + "(u8),\n";
        // `name` is passed on although no variant has such a field: the expansion is printed and
        // not compiled, and the derive puts names from the message into the arguments without
        // looking them up.
        arms += "Self::" + v + "(_0) => { write!(formatter, \"Top {} {:?}\", _0, name) ? ;"
                " write!(formatter, \": \") ? ; write!(formatter, \"" + v + " {}\", _0) },";
    }
    source += "}";
    EXPECT_EQ(expand_source(source),
              framed("impl ::core::fmt::Display for E { FN { #[allow(unused_variables)] match self { " + arms +
                     " } } }"));
    // Every arm's enum message carries the span of the enum's doc literal.
    std::size_t top_literals = 0;
    for (const std::string& token : off_call_site(source)) {
        // A match at position 0 means the token starts with this text. The position after `@` is
        // left out of the filter, so a copy with a wrong span is found and fails the check below.
        if (token.rfind("\"Top {} {:?}\"@", 0) == 0) {
            EXPECT_EQ(token, "\"Top {} {:?}\"@1:1");
            ++top_literals;
        }
    }
    // One copy per arm: the message is read once but written out 60 times. Without the count, a
    // filter that matches nothing would pass.
    EXPECT_EQ(top_literals, static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------------
// Errors and aborts.

TEST(Errors, CompileErrorsAloneWithTheirSpans) {
    // The positions name the first and the last token the error covers, both by where the token
    // starts.
    struct Case {
        const char* source;
        const char* message;
        std::uint32_t start_line, start_column, end_line, end_column;
    };
    // An item error runs from its first attribute to its body, so `union U<T> { a: T }` ends at
    // the brace in column 12. If no variant has a message, the enum is reported as a whole; if
    // some have, the first one without is reported, and a later one such as `C` is not. A variant
    // error runs to the variant's last token: `A = 1 + 2` ends at the `2` in column 25 and `B(u8)`
    // at its parenthesis.
    const Case cases[] = {
        {"/// doc\nunion U { a: u8 }", "Unions are not supported", 1, 1, 2, 9},
        {"pub union U { a: u8 }", "Unions are not supported", 1, 1, 1, 13},
        {"union U<T> { a: T }", "Unions are not supported", 1, 1, 1, 12},
        {"/// doc\nenum E {\n    A,\n    B,\n}", "Missing doc comments", 1, 1, 2, 8},
        {"#[prefix_enum_doc_attributes]\n/// top\nenum E { A }", "Missing doc comments", 1, 1, 3, 8},
        {"enum E {\n    #[allow(x)] A = 1 + 2,\n    /// b\n    B,\n}", "missing doc comment", 2, 5, 2, 25},
        {"enum E {\n    /// a\n    A,\n    B(u8),\n    C { x: u8 },\n}", "missing doc comment", 4, 5, 4, 6},
        {"enum E {\n    /// a\n    A,\n    B,\n}", "missing doc comment", 4, 5, 4, 5},
        {"#[prefix_enum_doc_attributes]\n/// top\nenum E { /// a\n A, /// b\n B, C }", "missing doc comment", 5,
         5, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const auto lexed = lex_source(c.source);
        // Builds the error by hand with the two spans and lets the same conversion turn it into
        // tokens, so the test fixes message and place, not the wording of the macro call.
        const syntax::Error expected{Str::from_c(c.message), span_at(lexed.map, c.start_line, c.start_column),
                                     span_at(lexed.map, c.end_line, c.end_column)};
        // Compares the whole output, so an impl emitted next to the error would fail. The text
        // holds the spans as well.
        EXPECT_EQ(tokens::to_string_with_spans(derive_error(lexed.stream), lexed.map),
                  tokens::to_string_with_spans(expected.to_compile_error(), lexed.map));
    }
}

TEST(Errors, ParseFailuresAreTheParsersErrorOnly) {
    // Another kind of item, two items, no input at all, and a generics list that is not closed.
    for (const char* source : {"fn f() {}", "struct S; struct T;", "", "struct S<T {}"}) {
        SCOPED_TRACE(source);
        const auto lexed = lex_source(source);
        Arena arena;
        // Parsing the same stream separately gives the expected error; the derive has to pass it
        // on with message and spans unchanged.
        const auto parsed = syntax::parse_derive_input(lexed.stream, arena);
        ASSERT_FALSE(parsed.ok());
        const TokenStream out = derive_error(lexed.stream);
        EXPECT_EQ(tokens::to_string_with_spans(out, lexed.map),
                  tokens::to_string_with_spans(parsed.error().to_compile_error(), lexed.map));
        // The same shape as a derive error: `:: core :: compile_error ! { "..." }`.
        const std::vector<const Token*> trees = top_level(out);
        // Two colons, `core`, two colons, `compile_error`, `!` and the braces make eight trees,
        // which puts the macro's name at index 5.
        ASSERT_EQ(trees.size(), 8u);
        EXPECT_TRUE(out.is_ident(*trees[5], "compile_error"));
    }
}

TEST(Errors, AbortsComeFirstAndTheFirstVariantWins) {
    struct Case {
        const char* source;
        std::string message;
        bool exact;  // else a prefix: the parser's description follows
    };
    const std::string must_contain = "#[proselabel(\"foo\")] must contain string arguments: ";
    const std::string no_enum_message =
        "Missing doc comment on enum with #[prefix_enum_doc_attributes]. Please remove the attribute or "
        "add a doc comment to the enum itself.";
    // Messages are read for the whole enum before missing ones are reported, so an abort on a late
    // variant comes before the error for an earlier one without docs. Among several aborts the
    // first in source order wins. Under the prefix marker the enum's message is read ahead of the
    // variants'. The two rows without an abort show attributes that are not read: a union is
    // turned down first, and an enum without the marker has its own docs left alone.
    const Case cases[] = {
        {"/// one\n/// two\nstruct S;", multi_line_abort, true},
        {"/// one\n/// two\nunion U { a: u8 }", "<no abort>", true},
        // Before "missing doc comment" on A, and before "Missing doc comments".
        {"enum E { A, /// one\n /// two\n B }", multi_line_abort, true},
        {"enum E { A, B, #[doc(hidden)] C }", "not implemented", true},
        {"enum E { A, #[proselabel(1)] B, /// one\n /// two\n C }", must_contain, false},
        {"enum E { /// one\n /// two\n A, #[proselabel(1)] B }", multi_line_abort, true},
        {"#[prefix_enum_doc_attributes]\nenum E { /// a\n A }", no_enum_message, true},
        // The enum's message is read before the first variant's, and only once.
        {"#[prefix_enum_doc_attributes]\nenum E { A, /// a\n /// b\n B }", no_enum_message, true},
        {"#[prefix_enum_doc_attributes]\n#[proselabel(1)]\nenum E { /// a\n /// b\n A }", must_contain, false},
        {"#[prefix_enum_doc_attributes]\n/// t\nenum E { /// a\n A, /// b\n /// c\n B }", multi_line_abort, true},
        // Without the marker the enum's own attributes are never read.
        {"/// one\n/// two\n#[proselabel]\nenum E { /// a\n A }", "<no abort>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string message = abort_message(c.source);
        if (c.exact) {
            EXPECT_EQ(message, c.message);
        } else {
            // Compares as many characters as the fixed part has. The length check after it makes
            // sure that a description follows.
            EXPECT_EQ(message.substr(0, c.message.size()), c.message);
            EXPECT_GT(message.size(), c.message.size());
        }
    }
}

}  // namespace
