// The parser is checked the way the derive uses it: each definition must parse, print
// back token for token (spans included), borrow its ranges from the input, and expose
// the parts the derive reads. A compact description of those parts (field type kinds
// and defaults, parameter and bound kinds, where-clause predicates) is compared with
// the one a reader derives from the Rust.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>  // size
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support.hpp"
#include "syntax/syntax.hpp"
#include "tokens/source.hpp"  // to_string, to_string_with_spans

namespace proselabel::syntax {
namespace {

using testing::lex_source;
using testing::Lexed;
using testing::str;
using testing::to_str;
using tokens::Spacing;
using tokens::to_string;
using tokens::to_string_with_spans;

// A failed read gives a marker with the literal's source text instead of an empty string, which a
// literal `""` could also produce.
std::string value_of(const Literal& literal) {
    String value;
    return literal.string_value(value) ? str(value) : "<not a string literal: " + str(literal.text) + ">";
}

// The size check comes first because the subtraction is unsigned and would wrap for a text shorter
// than `end`.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Emits the node into a fresh stream and prints that without spans. The spacing comes from the
// printer and not from the source, so expected texts read like `Vec < u8 >`.
template <class T>
std::string print(const T& node) {
    TokenStream s;
    tokens::emit(s, node);
    return to_string(s);
}

// The contents of a range that holds exactly one group; an empty range otherwise.
Range group_contents(Range range) {
    Cursor c = range.cursor();
    // The empty range stands for three cases: no token, a first token that is no group, and
    // further tokens after the group. `after` is a copy, so `c` stays on the group for
    // `contents()`. For `(u8, T)` the result covers `u8, T`; for `(u8) x` it is empty.
    if (c.at_end() || !c.peek()->is_group()) return Range{};
    Cursor after = c;
    after.bump();
    if (!after.at_end()) return Range{};
    return c.contents().rest();
}

const char* kind_name(const Type& ty) {
    switch (ty.kind) {
        // The qualified form is asked about first: `<T>::X` is `QPath`, a plain `T` is `Id`, and
        // `Vec<T>` or `T::Assoc` is `Path`.
        case TypeKind::Path: return ty.has_qself ? "QPath" : ty.as_single_ident() ? "Id" : "Path";
        case TypeKind::Reference: return "Ref";
        case TypeKind::Ptr: return "Ptr";
        case TypeKind::Slice: return "Slice";
        case TypeKind::Array: return "Array";
        case TypeKind::Tuple: return "Tuple";
        case TypeKind::Paren: return "Paren";
        case TypeKind::BareFn: return "Fn";
        case TypeKind::TraitObject: return "Dyn";
        case TypeKind::ImplTrait: return "Impl";
        case TypeKind::Never: return "Never";
        case TypeKind::Infer: return "Infer";
        case TypeKind::Macro: return "Macro";
        case TypeKind::Group: return "Group";
    }
    // Reached only by a value outside the listed kinds. The switch has no default label, so
    // compilers can warn when an enumerator is not handled.
    return "?";
}

// T, ?T, (T), forT for trait bounds, L for lifetimes, O for the rest; `+` when trailing.
std::string describe(const Bounds& bounds) {
    std::string out;
    for (const auto& b : bounds) {
        if (b.is_lifetime()) {
            out += "L";
        } else if (const TraitBound* tb = b.trait()) {
            std::string t = "T";
            // The marks are put on from the inside out, in the order binder, question mark,
            // parentheses. A bound with all three would read `(?forT)`; changing the order of
            // these lines changes the expected texts.
            if (!tb->lifetimes.empty()) t = "for" + t;
            if (tb->maybe) t = "?" + t;
            if (tb->parenthesized) t = "(" + t + ")";
            out += t;
        } else {
            out += "O";
        }
    }
    // The separator is part of the list, so `U: 'a +` reads `L+` while `U: 'a` reads `L`.
    if (bounds.ends_with_separator()) out += "+";
    return out;
}

// Field type kinds, each followed by `=` when the field has a default value.
std::string describe(const Fields& fields) {
    // A unit variant therefore shows as its bare name. For a unit struct the caller writes `;`
    // itself, since an empty string would hide it.
    if (fields.kind == FieldsKind::Unit) return "";
    std::string out = fields.kind == FieldsKind::Named ? "{" : "(";
    for (std::size_t i = 0; i < fields.fields.size(); ++i) {
        if (i) out += " ";
        out += kind_name(fields.fields[i].ty);
        if (fields.fields[i].default_value) out += "=";
    }
    return out + (fields.kind == FieldsKind::Named ? "}" : ")");
}

// `T: ?Sized + Clone + 'a` reads `T:?TTL`, and `M = HashMap<K, V>` reads `M=`. A colon with
// nothing after it is dropped, so `T:` reads `T`. The type of a const parameter is left out here
// and checked through its printed tokens instead.
std::string describe(const GenericParam& p) {
    std::string out;
    if (const LifetimeParam* l = p.lifetime_param()) {
        out = "'" + str(l->ident.text());
        if (!l->bounds.empty()) out += ":" + describe(l->bounds);
    } else if (const TypeParam* t = p.type_param()) {
        out = str(t->ident.text());
        if (!t->bounds.empty()) out += ":" + describe(t->bounds);
    } else if (const ConstParam* c = p.const_param()) {
        out = "const " + str(c->ident.text());
    }
    if (!p.default_value.empty()) out += "=";
    return out;
}

// The parts come out in the fixed order generics, where clause, data, even for a tuple struct
// whose where clause follows its fields. `struct S<T>(T,) where T: X,;` reads `<T> where T:T ,
// (Id)`: the lone comma is the trailing one of the predicates, and the one inside the tuple is not
// shown.
std::string describe(const DeriveInput& d) {
    std::string out;
    const Generics& g = d.generics;
    // The bracket is tested and not the number of parameters, so `struct S<>;` reads `<> ;` and
    // differs from `struct S;`.
    if (g.lt_token) {
        out += "<";
        for (std::size_t i = 0; i < g.params.size(); ++i) {
            if (i) out += " ";
            out += describe(g.params[i]);
        }
        out += "> ";
    }
    if (g.where_clause) {
        out += "where";
        for (const auto& pred : g.where_clause->predicates) {
            const PredicateType* type = pred.type();
            // A predicate without a type part is a lifetime predicate such as `'a: 'static`. It
            // shows as a single quote, without its bounds.
            if (!type) {
                out += " '";
                continue;
            }
            // The bounded type is named when it is one identifier and shown as `_` otherwise, so
            // `for<'b> &'b U: Tr<'b>` reads `for _:T`.
            const Ident* id = type->bounded_ty.as_single_ident();
            out += std::string(" ") + (type->lifetimes.empty() ? "" : "for ") + (id ? str(id->text()) : "_") + ":" +
                   describe(type->bounds);
        }
        if (g.where_clause->predicates.ends_with_separator()) out += " ,";
        out += " ";
    }
    switch (d.kind) {
        case DataKind::Struct: out += d.fields.kind == FieldsKind::Unit ? ";" : describe(d.fields); break;
        case DataKind::Union: out += "union " + describe(d.fields); break;
        case DataKind::Enum:
            out += "enum";
            for (const auto& v : d.variants) {
                out += " " + str(v.ident.text()) + describe(v.fields);
                // The sign follows the fields, so `C { u: U } = 1` reads `C{Id}=`; an equals sign
                // inside the braces would mean a default field value.
                if (v.discriminant) out += "=";
            }
            break;
    }
    return out;
}

// Prints streams and nodes with the source position of each token. It refers to the `Lexed` it was
// built with, so that object must outlive it.
struct Printed {
    const Lexed& lexed;
    std::string operator()(const TokenStream& s) const { return to_string_with_spans(s, lexed.map); }
    template <class T>
    std::string node(const T& value) const {
        TokenStream s;
        tokens::emit(s, value);
        return (*this)(s);
    }
};

// The last brace group at the top level of `s`: an enum's body.
Range last_brace_contents(const TokenStream& s) {
    Range found;
    // Each brace group replaces the one found before, so the last one wins, such as the body after
    // a braced const default in the generics. The cursor steps over whole groups, so nested braces
    // are not seen. Without a brace group the result is an empty range.
    for (Cursor c = s.cursor(); !c.at_end(); c.bump())
        if (c.group(Delimiter::Brace)) found = c.contents().rest();
    return found;
}

// Every node that keeps tokens prints a piece of the input at its own place, and every
// range it keeps lies in the input's own buffer.
void expect_nodes_print_back(const DeriveInput& d, const Lexed& lexed) {
    Printed p{lexed};
    const std::string whole = p(lexed.stream);
    // The search runs over text that includes positions. A `u8` printed from one field cannot
    // match another `u8` elsewhere, so a hit shows that the tokens are the right ones in the right
    // place.
    auto expect_piece = [&](const std::string& piece, const char* what) {
        EXPECT_NE(whole.find(piece), std::string::npos) << what << ": " << piece << "\nin: " << whole;
    };
    // Parts that are absent, such as a private field's visibility, are empty ranges, and no stream
    // is demanded of them. For the others the stream pointer is compared, so an equal copy in
    // another buffer fails.
    auto expect_borrowed = [&](Range range, const char* what) {
        if (range.empty()) return;
        EXPECT_EQ(range.stream, &lexed.stream) << what;
        EXPECT_LE(range.end, lexed.stream.size()) << what;
    };
    expect_borrowed(d.tokens, "input");
    expect_borrowed(d.vis, "visibility");
    for (const auto& a : d.attrs) {
        expect_piece(p.node(a.tokens), "attribute");
        expect_borrowed(a.tokens, "attribute");
    }
    const Generics& g = d.generics;
    // The brackets and the parameter list are kept apart and are joined here to be compared as one
    // piece. `gt_token` is read on the strength of `lt_token`, so the parser has to set both
    // together.
    if (g.lt_token) {
        TokenStream s;
        tokens::emit(s, *g.lt_token);
        g.params.emit_tokens(s);
        tokens::emit(s, *g.gt_token);
        expect_piece(p(s), "generics");
    }
    for (const auto& param : g.params) {
        expect_piece(p.node(param.tokens), "param");
        expect_borrowed(param.tokens, "param");
        expect_borrowed(param.attrs, "param attributes");
        expect_borrowed(param.default_value, "param default");
        if (!param.default_value.empty()) expect_piece(p.node(param.default_value), "param default");
        if (const TypeParam* t = param.type_param()) expect_piece(p.node(t->bounds), "param bounds");
        if (const LifetimeParam* l = param.lifetime_param()) expect_piece(p.node(l->bounds), "param bounds");
        if (const ConstParam* c = param.const_param()) expect_piece(p.node(c->ty), "const type");
    }
    // A where clause without predicates prints nothing, and an empty text is found in every
    // string, so the check would prove nothing for `where {}`.
    if (g.where_clause && !g.where_clause->predicates.empty()) {
        expect_piece(p.node(*g.where_clause), "where clause");
        for (const auto& pred : g.where_clause->predicates) {
            if (const PredicateType* type = pred.type()) {
                expect_piece(p.node(type->bounded_ty.tokens), "bounded type");
                expect_borrowed(type->bounded_ty.tokens, "bounded type");
                if (type->bounded_ty.path) expect_piece(p.node(*type->bounded_ty.path), "bounded path");
            }
        }
    }
    auto check_fields = [&](const Fields& f) {
        if (f.kind == FieldsKind::Unit) return;
        Range contents = group_contents(f.tokens);
        // Inside a lambda a failed assertion returns from the lambda alone; the other variants and
        // checks still run.
        ASSERT_FALSE(f.tokens.empty());
        // The list is printed with its commas and compared with everything between the brackets,
        // so a dropped trailing comma or attribute shows up.
        EXPECT_EQ(p.node(f.fields), p.node(contents)) << "fields";
        for (const auto& field : f.fields) {
            expect_piece(p.node(field.ty.tokens), "field type");
            expect_borrowed(field.tokens, "field");
            expect_borrowed(field.ty.tokens, "field type");
            if (field.ty.path) expect_piece(p.node(*field.ty.path), "field path");
            if (field.default_value) {
                expect_piece(p.node(*field.default_value), "field default");
                expect_borrowed(field.default_value->tokens, "field default");
                // The field's own range must run to the end of its default value; a range that
                // stopped at the type would fail here.
                EXPECT_TRUE(ends_with(p.node(field.tokens), p.node(*field.default_value))) << "field default";
            }
        }
    };
    if (d.kind == DataKind::Enum) {
        // Equality with the whole enum body covers the attributes, discriminants and commas
        // between the variants too, which the per-variant checks below do not compare.
        EXPECT_EQ(p.node(d.variants), p.node(last_brace_contents(lexed.stream))) << "variants";
        for (const auto& v : d.variants) {
            expect_borrowed(v.tokens, "variant");
            check_fields(v.fields);
        }
    } else {
        check_fields(d.fields);
    }
}

struct Row {
    const char* source;
    // The text that `describe` must give for the source. `struct S<T: Into<u8>= u8, U:
    // Into<Vec<u8>>= u8>(T, U);` gives `<T:T= U:T=> (Id Id)`: each parameter has one trait bound
    // and a default, although `>=` and `>>=` stand together in the source.
    const char* facts;
};

// One row per form; the facts are what the derive reads from it.
const Row hard_definitions[] = {
    {"struct Unit;", ";"},
    {"pub struct S { pub a: u8, pub(crate) b: &'static str, }", "{Id Ref}"},
    {"pub(in crate::a) struct S(pub (u8, u8), pub(self) [u8; 4], pub(super) u8);", "(Tuple Array Id)"},
    {"pub(crate) struct S {}", "{}"},
    {"struct S<'a, 'b: 'a + 'c, T: ?Sized + Clone + 'a, U: 'a +, const N: usize = 3>(&'a T, U);",
     "<'a 'b:LL T:?TTL U:L+ const N=> (Ref Id)"},
    {"struct S<I: Iterator<Item = (K, V)>, K, V, M = HashMap<K, V>>(I, M);", "<I:T K V M=> (Id Id)"},
    {"struct S<F: Fn(A, B) -> C + Send, G: for<'a> Fn(&'a T), H: (Tr), J: Tr<N = { 3 }, 'a>>;",
     "<F:TT G:forT H:(T) J:T> ;"},
    {"struct S<T: Into<Vec<u8>>, U = Box<dyn Fn() -> u8>>(T, U);", "<T:T U=> (Id Id)"},
    {"struct S<T: ~const Drop + const Clone + async Fn() + [const] Eq + !Unpin + ?Sized>(T);",
     "<T:OOOOO?T> (Id)"},
    {"struct S<T: Into<u8>= u8, U: Into<Vec<u8>>= u8>(T, U);", "<T:T= U:T=> (Id Id)"},
    {"struct S<T:, 'a:>(T, &'a u8);", "<T 'a> (Id Ref)"},
    {"struct S<T>(T) where T: X;", "<T> where T:T (Id)"},
    {"struct S<T>(T,) where T: X,;", "<T> where T:T , (Id)"},
    {"struct S<T> where T: X { t: T }", "<T> where T:T {Id}"},
    {"struct S<T> where T: X;", "<T> where T:T ;"},
    {"struct S where {}", "where {}"},
    {"struct S<>;", "<> ;"},
    {"struct S<const N: usize = { 1 + 2 }, const M: i32 = -1, const K: bool = true, const P: usize = N>;",
     "<const N= const M= const K= const P=> ;"},
    {"#[derive(Display)] #[doc = \"x\"] #![inner] struct S<#[cfg(x)] 'a, #[may_dangle] T, #[cfg(y)] const N: u8>"
     " { #[serde(rename = \"a\")] #[doc = r\"b\"] pub a: T, }",
     "<'a T const N> {Id}"},
    {"struct S<'a, T, U> where T: Tr, for<'b> &'b U: Tr<'b>, Vec<T>: Clone, 'a: 'static, T::Assoc: Copy,"
     " <T as Tr>::A: Copy, T: ?Sized + (Clone) + for<'b> Fn(&'b T) + ~const Drop + 'a +, U:, { x: T }",
     "<'a T U> where T:T for _:T _:T ' _:T _:T T:?T(T)forTOL+ U: , {Id}"},
    {"struct S<'a, T> { a: <T as Iterator>::Item, b: <T>::X, c: *const T, d: *mut u8, e: [T], f: (),"
     " g: (T,), h: (T), i: unsafe extern \"C\" fn(u8) -> u8, j: for<'b> fn(&'b u8) -> &'b u8,"
     " k: Box<dyn for<'b> Fn(&'b T) -> T + Send + 'a>, l: &'a mut dyn Tr, m: fn() -> !, n: _,"
     " o: m!(T), p: ::std::vec::Vec<T>, q: dyn Tr + 'a, r: impl Tr + Send, s: !, t: Fn(A, B) -> C,"
     " u: &'a (dyn A + B), v: extern fn(), w: T::Assoc, x: Tr + Send, y: [u8; N * 2], z: &&T }",
     "<'a T> {QPath QPath Ptr Ptr Slice Tuple Tuple Paren Fn Fn Path Ref Fn Infer Macro Path Dyn Impl Never Path "
     "Ref Fn Path Dyn Array Ref}"},
    {"enum E<T: Copy, U> where U: Default, { A = 1, B(T) = f::<u8, u16>(), C { u: U } = 1 as u8 as isize,"
     " D = { 1 + 2 }, E = 1 << 2, F = <T as Tr<X, Y>>::C, G = 1 < 2, H = x.g::<A, B>() + 1, }",
     "<T:T U> where U:T , enum A= B(Id)= C{Id}= D= E= F= G= H="},
    {"enum E {}", "enum"},
    {"pub enum E<'a> { A, B(&'a str,), C { x: u8, y: (u8, u8) }, }", "<'a> enum A B(Ref) C{Id Tuple}"},
    {"enum E { #[doc = \"a\"] #[proselabel(\"b\")] A, #[cfg(x)] B = 2 }", "enum A B="},
    {"pub union U<T: Copy> where T: Clone { a: T, b: u32 }", "<T:T> where T:T union {Id Id}"},
    {"struct union { default: u8, auto: u8, raw: u8, safe: u8, macro_rules: u8, r#type: u8, async: u8,"
     " dyn: u8, try: u8, gen: u8, await: u8, union: union }",
     "{Id Id Id Id Id Id Id Id Id Id Id Id}"},
    {"union default { union: u8 }", "union {Id}"},
    {"enum try<async, dyn> { await(async), gen { r#struct: dyn }, r#fn }", "<async dyn> enum await(Id) gen{Id} r#fn"},
    {"struct S<T>(T) where Vec<T>: Tr, T: Tr<{ N }>, T: Tr<Item = { 1 }>;", "<T> where _:T T:T T:T (Id)"},
    {"struct S<'b>(for<'a> fn(&'a u8), for<'a> Tr<'a> + Send, dyn, &'b dyn for<'a> Tr<'a>);",
     "<'b> (Fn Dyn Id Ref)"},
    {"struct S<T: async + Send>(T);", "<T:TT> (Id)"},
    // Default field values.
    {"struct S { a: u8 = 1, pub b: Vec<u8> = Vec::<u8>::with_capacity(1 + 2), c: bool = 1 < 2,"
     " d: (u8, u8) = (1, 2), e: u8, f: X = <T as Tr<A, B>>::C, g: [u8; 2] = [0, 1], }",
     "{Id= Path= Id= Tuple= Id Id= Array=}"},
    {"struct S<T: Default> { #[doc = \"d\"] a: T = T::default(), b: Vec<T>= Vec::new(), c: &'static str = \"x\" }",
     "<T:T> {Id= Path= Ref=}"},
    {"enum E { A { x: u8 = 1, y: u8 = f::<u8, u16>(3, 4) } = 1, B { z: Option<u8> = None }, C(u8 = 2, u8) }",
     "enum A{Id= Id=}= B{Path=} C(Id= Id)"},
};

TEST(Syntax, HardDefinitionsParsePrintBackAndExposeTheirParts) {
    for (const Row& row : hard_definitions) {
        SCOPED_TRACE(row.source);
        Lexed lexed = lex_source(row.source);
        Arena arena;
        // The definition borrows its ranges from `lexed.stream` and its lists from `arena`, so
        // both have to live until the last check on it.
        auto parsed = parse_derive_input(lexed.stream, arena);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message << " at "
                                 << lexed.map.location(parsed.error().start).column;
        const DeriveInput& d = parsed.value();
        Printed p{lexed};
        // The input range covers the definition from its first attribute to its last token, so it
        // must print exactly like the stream it came from.
        EXPECT_EQ(p.node(d.tokens), p(lexed.stream));
        EXPECT_EQ(describe(d), row.facts);
        expect_nodes_print_back(d, lexed);
    }
}

TEST(Syntax, OneArenaHoldsEveryParseOfACall) {
    // Results parsed earlier stay whole while later parses, failed ones included, grow
    // the same arena.
    std::vector<Lexed> inputs;
    // The results hold pointers to the streams inside this vector. The reservation keeps
    // `push_back` from moving the elements, which would leave the earlier results pointing at
    // freed memory.
    inputs.reserve(std::size(hard_definitions));
    std::vector<Result<DeriveInput>> results;
    Arena arena;
    // This input goes wrong at the very end, at the missing comma between the last two fields. By
    // then the parser has been through the generic parameters, bounds and earlier fields.
    Lexed bad = lex_source("struct S<T: Tr<X, Y, Z>, U: A + B + C + D + E>(u8, u8, u8, u8, u8 u8);");
    for (const Row& row : hard_definitions) {
        inputs.push_back(lex_source(row.source));
        results.push_back(parse_derive_input(inputs.back().stream, arena));
        // Each good parse is followed by a failing one on the same arena, so the next good parse
        // has to work after an abandoned one.
        EXPECT_FALSE(parse_derive_input(bad.stream, arena).ok());
    }
    // The checks wait until every parse is done; run inside the first loop, they would miss damage
    // that a later parse does to an earlier result.
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(hard_definitions[i].source);
        ASSERT_TRUE(results[i].ok()) << results[i].error().message;
        EXPECT_EQ(describe(results[i].value()), hard_definitions[i].facts);
        expect_nodes_print_back(results[i].value(), inputs[i]);
    }
}

TEST(Syntax, LongListsKeepEveryItemInOrder) {
    // Thousands of items take many growths of each list and many blocks of the arena.
    const int n = 3000;
    std::string params, fields, predicates, variants;
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        params += "T" + k + ": A" + k + " + 'a, ";
        fields += "#[a" + k + "] #[doc = \"" + k + "\"] f" + k + ": T" + k + " = " + k + ", ";
        predicates += "T" + k + ": B" + k + " + C" + k + ", ";
        variants += "#[v" + k + "] V" + k + "(u8, T" + k + ") = " + k + ", ";
    }
    // The lifetime comes first in the struct and last in the enum. Type parameter `i` is therefore
    // at index `i + 1` in the struct's list and at `i` in the enum's, which the loop below relies
    // on.
    Lexed record = lex_source("struct S<'a, " + params + "> where " + predicates + " { " + fields + "}");
    Lexed choice = lex_source("enum E<" + params + "'a> { " + variants + "}");
    Arena arena;
    auto parsed_record = parse_derive_input(record.stream, arena);
    auto parsed_choice = parse_derive_input(choice.stream, arena);
    ASSERT_TRUE(parsed_record.ok()) << parsed_record.error().message;
    ASSERT_TRUE(parsed_choice.ok()) << parsed_choice.error().message;
    const DeriveInput& r = parsed_record.value();
    const DeriveInput& e = parsed_choice.value();
    // 3000 type parameters and the one lifetime make 3001. The sizes are asserted before the loop
    // indexes the lists.
    ASSERT_EQ(r.generics.params.size(), n + 1u);
    ASSERT_EQ(e.generics.params.size(), n + 1u);
    ASSERT_EQ(r.generics.where_clause->predicates.size(), std::uint32_t(n));
    ASSERT_EQ(r.fields.fields.size(), std::uint32_t(n));
    ASSERT_EQ(e.variants.size(), std::uint32_t(n));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const std::string k = std::to_string(i);
        const TypeParam* t = r.generics.params[i + 1].type_param();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(str(t->ident.text()), "T" + k);
        EXPECT_EQ(print(t->bounds), "A" + k + " + 'a");
        EXPECT_EQ(str(e.generics.params[i].type_param()->ident.text()), "T" + k);
        // A predicate taken out of its list prints without the comma behind it; that comma belongs
        // to the list.
        EXPECT_EQ(print(r.generics.where_clause->predicates[i]), "T" + k + " : B" + k + " + C" + k);
        const Field& f = r.fields.fields[i];
        ASSERT_EQ(f.attrs.size(), 2u);
        // The item's number is part of its attribute, name, type and value. An item swapped with
        // its neighbour, or one given the neighbour's attributes, would not match `k`.
        EXPECT_TRUE(f.attrs[0].path.is_ident(to_str("a" + k)));
        EXPECT_EQ(value_of(*f.attrs[1].value.as_str_lit()), k);
        EXPECT_EQ(str(f.ident->text()), "f" + k);
        EXPECT_EQ(to_string(f.default_value->tokens), k);
        const Variant& v = e.variants[i];
        EXPECT_EQ(str(v.ident.text()), "V" + k);
        ASSERT_EQ(v.attrs.size(), 1u);
        EXPECT_TRUE(v.attrs[0].path.is_ident(to_str("v" + k)));
        EXPECT_EQ(v.fields.fields.size(), 2u);
        EXPECT_EQ(to_string(v.discriminant->tokens), k);
    }
    EXPECT_TRUE(r.fields.fields.ends_with_separator());
    EXPECT_TRUE(e.variants.ends_with_separator());
    // Printing the whole list has to bring back the commas too, the trailing one included, so it
    // is compared with the lexed source of the list.
    EXPECT_EQ(print(r.generics.where_clause->predicates), to_string(lex_source(predicates).stream));
    TokenStream impl;
    r.generics.emit_impl_generics(impl);
    // None of these parameters has a default, so the generics for the impl are the source list
    // between brackets, with `'a` in front.
    EXPECT_EQ(to_string(impl), "< 'a , " + to_string(lex_source(params).stream) + " >");
    EXPECT_EQ(print(e.variants), to_string(lex_source(variants).stream));
}

TEST(Syntax, NamesVisibilityAndAttributeForms) {
    Lexed lexed = lex_source(
        "#[a] #[b::c(1, 2)] #[d = \"x\"] #![e] pub(in crate::m) struct r#Name { pub(crate) r#type: u8 }");
    Arena arena;
    auto parsed = parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const DeriveInput& d = parsed.value();
    EXPECT_EQ(str(d.ident.text()), "r#Name");
    EXPECT_EQ(to_string(d.vis), "pub ( in crate :: m )");
    ASSERT_EQ(d.attrs.size(), 4u);
    EXPECT_EQ(d.attrs[0].form, AttrForm::Path);
    EXPECT_TRUE(d.attrs[0].path.is_ident("a"));
    EXPECT_EQ(d.attrs[1].form, AttrForm::List);
    // `b::c` has two segments, so there is no single identifier to return, and the result is null
    // rather than the last segment.
    EXPECT_EQ(d.attrs[1].path.get_ident(), nullptr);
    EXPECT_EQ(to_string(d.attrs[1].args), "1 , 2");
    EXPECT_EQ(d.attrs[1].delimiter, Delimiter::Parenthesis);
    // Columns count from 1. In `#[a] #[b::c(1, 2)]` the second `#` is at 6 and the opening
    // parenthesis at 12, so the span is that of the group and not of its first argument.
    EXPECT_EQ(lexed.map.location(d.attrs[1].args_span).column, 12u);
    EXPECT_EQ(d.attrs[2].form, AttrForm::NameValue);
    ASSERT_TRUE(d.attrs[2].value.as_str_lit().has_value());
    EXPECT_EQ(value_of(*d.attrs[2].value.as_str_lit()), "x");
    EXPECT_EQ(d.attrs[3].style, AttrStyle::Inner);
    EXPECT_EQ(d.attrs[0].style, AttrStyle::Outer);
    const Field& f = d.fields.fields[0];
    EXPECT_EQ(str(f.ident->text()), "r#type");
    EXPECT_EQ(to_string(f.vis), "pub ( crate )");
    // The field's range starts at its visibility and ends with its type; the braces around it are
    // not part of it.
    EXPECT_EQ(to_string(f.tokens), "pub ( crate ) r#type : u8");
    EXPECT_FALSE(f.default_value.has_value());
    // Raw and plain identifiers differ, as the compiler sees them.
    EXPECT_FALSE(d.attrs[0].path.is_ident("r#a"));
}

TEST(Syntax, DiscriminantsAreTakenWhole) {
    // A comma ends a discriminant unless it stands between matching angle brackets. The one in
    // `f::<u8, u16>()` belongs to the expression, while the one after `a < b` ends it, so `<` must
    // be told apart as a bracket, a comparison and half of a shift.
    Lexed lexed = lex_source(
        "enum E { A = f::<u8, u16>(), B = 1 as u8, C = <T as Tr<X, Y>>::C, D = 1 << 2, E = a < b, F = 3 }");
    Arena arena;
    auto parsed = parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const char* expected[] = {"f ::< u8 , u16 > ()", "1 as u8", "< T as Tr < X , Y >>:: C",
                              "1 << 2", "a < b", "3"};
    const auto& variants = parsed.value().variants;
    // The count is asserted first: an expression cut at an inner comma would change the number of
    // variants and shift the ones after it.
    ASSERT_EQ(variants.size(), 6u);
    for (std::size_t i = 0; i < variants.size(); ++i)
        EXPECT_EQ(to_string(variants[i].discriminant->tokens), expected[i]);
}

TEST(Syntax, DefaultFieldValuesAreTakenWholeAfterTheirType) {
    struct Case {
        // `types` and `defaults` run in parallel with one entry per field, so a new row needs both
        // lists at the same length. For an enum the fields are those of its first variant.
        const char* source;
        std::vector<const char*> types;     // of every field
        std::vector<const char*> defaults;  // "" for a field without one
        const char* discriminant;           // of an enum's first variant; "" for none
    } cases[] = {
        {"struct S { a: u8 = 1, b: u8 }", {"u8", "u8"}, {"1", ""}, ""},
        {"struct S { a: Vec<u8> = Vec::<u8>::with_capacity(1 + 2), b: bool = a < b, c: u8 = 1 << 2 }",
         {"Vec < u8 >", "bool", "u8"},
         {"Vec ::< u8 >:: with_capacity ( 1 + 2 )", "a < b", "1 << 2"},
         ""},
        {"struct S { a: X = <T as Tr<A, B>>::C, b: (u8, u8) = (1, 2), c: [u8; 2] = [f(1, 2), 3] }",
         {"X", "( u8 , u8 )", "[ u8 ; 2 ]"},
         {"< T as Tr < A , B >>:: C", "( 1 , 2 )", "[ f ( 1 , 2 ) , 3 ]"},
         ""},
        // `>=` arrives as `>` joint `=`: the type ends at the `>`.
        {"struct S { a: Vec<u8>= Vec::new(), b: u8 = 1 as u8 }", {"Vec < u8 >", "u8"}, {"Vec :: new ()", "1 as u8"}, ""},
        {"struct S { a: u8 = if x < y { 1 } else { 2 }, }", {"u8"}, {"if x < y { 1 } else { 2 }"}, ""},
        {"struct S(u8 = 1, (u8, u8) = (2, 3));", {"u8", "( u8 , u8 )"}, {"1", "( 2 , 3 )"}, ""},
        {"enum E { V { a: u8 = 1, b: Option<u8> = Some(2) } = 4 }", {"u8", "Option < u8 >"}, {"1", "Some ( 2 )"}, "4"},
        {"enum E { V(u8 = 7) }", {"u8"}, {"7"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Lexed lexed = lex_source(c.source);
        Arena arena;
        auto parsed = parse_derive_input(lexed.stream, arena);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        const DeriveInput& d = parsed.value();
        const Fields& fields = d.kind == DataKind::Enum ? d.variants[0].fields : d.fields;
        // The size is asserted because the loop indexes the parsed fields by the expected count.
        ASSERT_EQ(fields.fields.size(), c.types.size());
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            const Field& f = fields.fields[i];
            EXPECT_EQ(to_string(f.ty.tokens), c.types[i]) << i;
            // An empty string in the row means that the field has no default, so presence is read
            // from its first character.
            EXPECT_EQ(f.default_value.has_value(), *c.defaults[i] != '\0') << i;
            if (f.default_value) {
                EXPECT_EQ(to_string(f.default_value->tokens), c.defaults[i]) << i;
                // The expression must close the field's range. The value's own range starts after
                // the `=`, which is why the expected text is `1` and not `= 1`.
                EXPECT_TRUE(ends_with(to_string(f.tokens), std::string(c.defaults[i]))) << i;
            }
        }
        // A field default and a discriminant both use `=`. In `V { a: u8 = 1, ... } = 4` the first
        // belongs to the field inside the braces and the second to the variant.
        if (d.kind == DataKind::Enum) {
            const auto& discriminant = d.variants[0].discriminant;
            EXPECT_EQ(discriminant.has_value(), *c.discriminant != '\0');
            if (discriminant) {
                EXPECT_EQ(to_string(discriminant->tokens), c.discriminant);
            }
        }
    }
}

// An impl needs the parameters twice. After `impl` they keep attributes, bounds and types but lose
// their defaults; after the type name only lifetimes and names remain. `T: Clone = u8` thus gives
// `T : Clone` and `T`. A trailing comma survives in both, and an empty `<>` gives no tokens at
// all.
TEST(Syntax, GenericsSplitForAnImpl) {
    struct Case {
        const char* source;
        const char* impl_generics;
        const char* ty_generics;
    } cases[] = {
        {"struct S<'a: 'b, #[cfg(x)] T: Clone = u8, const N: usize = 3,> where T: Copy {}",
         "< 'a : 'b , # [ cfg ( x ) ] T : Clone , const N : usize ,>", "< 'a , T , N ,>"},
        {"struct S<T = Vec<u8>, U: Tr<A = B> = ()>;", "< T , U : Tr < A = B > >", "< T , U >"},
        {"struct S<>;", "", ""},
        {"struct S;", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Lexed lexed = lex_source(c.source);
        Arena arena;
        auto parsed = parse_derive_input(lexed.stream, arena);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        const Generics& g = parsed.value().generics;
        TokenStream impl_generics;
        g.emit_impl_generics(impl_generics);
        TokenStream ty_generics;
        g.emit_ty_generics(ty_generics);
        EXPECT_EQ(to_string(impl_generics), c.impl_generics);
        EXPECT_EQ(to_string(ty_generics), c.ty_generics);
    }
    // The split reuses the user's own brackets and commas, spans included.
    Lexed lexed = lex_source("struct S<'a, T>(T);");
    Arena arena;
    auto parsed = parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok());
    TokenStream ty_generics;
    parsed.value().generics.emit_ty_generics(ty_generics);
    // The positions are those of the source: `<` at column 9, the lifetime's quote at 10 and its
    // name at 11, then the comma, `T` at 14 and `>` at 15. A lifetime is two tokens, so it shows
    // two positions.
    EXPECT_EQ(to_string_with_spans(ty_generics, lexed.map), "<@1:9 '@1:10a@1:11 ,@1:12 T@1:14 >@1:15");
    auto type_params = parsed.value().generics.type_params();
    // The lifetime `'a` is filtered out, which leaves one entry for two parameters.
    ASSERT_EQ(type_params.size(), 1u);
    EXPECT_EQ(str(type_params[0]->type_param()->ident.text()), "T");
}

TEST(Syntax, GenericParametersKeepTheirParts) {
    Lexed lexed = lex_source("struct S<#[a] 'a: 'b, #[b] #[c] T: Clone + 'a = u8, const N: [u8; 2] = { [1, 2] }>;");
    Arena arena;
    auto parsed = parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const auto& params = parsed.value().generics.params;
    ASSERT_EQ(params.size(), 3u);

    const LifetimeParam* a = params[0].lifetime_param();
    ASSERT_NE(a, nullptr);
    // The identifier holds the name without its quote, while the `lifetime` range covers both
    // tokens.
    EXPECT_EQ(a->ident.name, "a");
    EXPECT_EQ(to_string(a->lifetime), "'a");
    EXPECT_EQ(print(a->bounds), "'b");
    EXPECT_EQ(to_string(params[0].attrs), "# [ a ]");
    EXPECT_TRUE(params[0].default_value.empty());

    const TypeParam* t = params[1].type_param();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(str(t->ident.text()), "T");
    EXPECT_EQ(print(t->bounds), "Clone + 'a");
    EXPECT_EQ(to_string(params[1].attrs), "# [ b ] # [ c ]");
    // A parameter's default range begins at its `=`, unlike a field's default value, which starts
    // behind it. Code that drops or replaces the default has to take the sign with it.
    EXPECT_EQ(to_string(params[1].default_value), "= u8");
    // The parameter's range runs from its first attribute through its default; the comma after it
    // belongs to the list.
    EXPECT_EQ(to_string(params[1].tokens), "# [ b ] # [ c ] T : Clone + 'a = u8");

    const ConstParam* n = params[2].const_param();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(str(n->ident.text()), "N");
    EXPECT_EQ(to_string(n->ty), "[ u8 ; 2 ]");
    EXPECT_EQ(to_string(params[2].default_value), "= { [ 1 , 2 ] }");

    const char* arguments[] = {"'a", "T", "N"};
    // The impl form keeps the attributes, bounds and const type and ends before the default. The
    // argument form above is the bare name, for a const parameter too.
    const char* impl_params[] = {"# [ a ] 'a : 'b", "# [ b ] # [ c ] T : Clone + 'a", "const N : [ u8 ; 2 ]"};
    for (std::size_t i = 0; i < params.size(); ++i) {
        TokenStream argument;
        params[i].emit_argument_tokens(argument);
        EXPECT_EQ(to_string(argument), arguments[i]) << i;
        TokenStream impl_param;
        params[i].emit_impl_tokens(impl_param);
        EXPECT_EQ(to_string(impl_param), impl_params[i]) << i;
    }
}

TEST(Syntax, EditedNodesPrintFromTheirParts) {
    Lexed lexed = lex_source("struct S<T> where T: Clone, { t: T }");
    Arena arena;
    auto parsed = parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok());
    const WhereClause& original = *parsed.value().generics.where_clause;
    const std::string original_text = print(original);
    // The clone gives the predicate list its own slots, so that pushing to it leaves the parsed
    // clause alone.
    WhereClause clause = original.clone(arena);
    PredicateType& pred = *clause.predicates[0].type();
    // The bounds are a list inside a predicate and are cloned separately before they are changed.
    // The check of `original_text` below would show a bound that leaked into the parsed clause.
    pred.bounds = pred.bounds.clone(arena);
    TraitBound display;
    // Setting `leading` gives the path its first `::`, so it prints as `::core::Display` and not
    // `core::Display`.
    display.path.leading = PathSep{};
    display.path.segments.push_value(arena, PathSegment{Ident("core", tokens::call_site), Range{}});
    // A path separator has one span for each of its two colons. Different spans are given here so
    // that the printed `:@call:@mixed` proves neither is lost or copied from the other.
    display.path.segments.push_separator(arena, PathSep{tokens::call_site, tokens::mixed_site});
    display.path.segments.push_value(arena, PathSegment{Ident("Display", tokens::call_site), Range{}});
    // A list alternates between values and separators, so the `+` goes in before the new bound.
    pred.bounds.push_separator(arena, Punct{'+', Spacing::Alone, tokens::call_site});
    pred.bounds.push_value(arena, TypeParamBound::of(display));

    PredicateType added;
    added.bounded_ty = Type::from_ident(arena, Ident("U", tokens::call_site));
    added.colon = Punct{':', Spacing::Alone, tokens::call_site};
    // No separator is pushed here because the source list already ends with a comma. That comma,
    // still at column 27, now stands between the two predicates.
    clause.predicates.push_value(arena, WherePredicate::of(added));

    TokenStream out;
    clause.emit_tokens(out);
    EXPECT_EQ(to_string(out), "where T : Clone + :: core :: Display , U :");
    // Tokens from the source keep their line and column, and the made ones show `@call`. The added
    // predicate has no bounds and so ends after its colon.
    EXPECT_EQ(to_string_with_spans(out, lexed.map),
              "where@1:13 T@1:19 :@1:20 Clone@1:22 +@call :@call:@call core@call :@call:@mixed "
              "Display@call ,@1:27 U@call :@call");
    EXPECT_EQ(print(original), original_text);

    // A type made from an identifier must answer `as_single_ident` in the same way as a parsed
    // one.
    ASSERT_NE(clause.predicates[1].type()->bounded_ty.as_single_ident(), nullptr);
    EXPECT_EQ(str(clause.predicates[1].type()->bounded_ty.as_single_ident()->text()), "U");

    TraitBound maybe;
    maybe.maybe = true;
    maybe.parenthesized = true;
    maybe.path.segments.push_value(arena, PathSegment{Ident("Sized", tokens::call_site), Range{}});
    TypeParamBound bound = TypeParamBound::of(maybe);
    EXPECT_TRUE(bound.is_trait());
    // The question mark goes inside the parentheses, whichever flag was set first.
    EXPECT_EQ(print(bound), "( ? Sized )");

    // A made bound with a binder prints it before the path.
    Lexed binder = lex_source("for<'a>");
    TraitBound with_binder;
    // The binder is a borrowed range, so `binder` has to stay alive until the bound has been
    // printed.
    with_binder.lifetimes = binder.stream.range();
    with_binder.path.segments.push_value(arena, PathSegment{Ident("Fn", tokens::call_site), Range{}});
    EXPECT_EQ(print(TypeParamBound::of(with_binder)), "for < 'a > Fn");

    WhereClause empty;
    empty.where_token = Ident("where", tokens::call_site);
    TokenStream nothing;
    // The `where` token is set but there is no predicate, so nothing is written, not even the
    // keyword.
    empty.emit_tokens(nothing);
    EXPECT_TRUE(nothing.empty());
}

TEST(Syntax, ClonedListsAreEditedApartFromTheirOriginal) {
    // A list with spare room shares it with its copies; only a clone has slots of its own.
    Lexed lexed = lex_source("struct S<T> where T: Clone, { t: T }");
    Arena arena;
    auto parsed = parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok());
    WhereClause& original = *parsed.value().generics.where_clause;
    WhereClause copy = original.clone(arena);
    // Both references reach into the predicate lists, so they are used before anything is pushed
    // to those lists.
    Bounds& original_bounds = original.predicates[0].type()->bounds;
    Bounds& copy_bounds = copy.predicates[0].type()->bounds;
    // From here on the two bounds lists have separate storage. If they shared the free slot after
    // `Clone`, the second of the pushes below would overwrite the first, and both clauses would
    // print the same last bound.
    copy_bounds = copy_bounds.clone(arena);
    const Punct plus{'+', Spacing::Alone, tokens::call_site};
    original_bounds.push_separator(arena, plus);
    Lexed lifetime = lex_source("'a");
    original_bounds.push_value(arena, TypeParamBound::of(LifetimeBound{lifetime.stream.range()}));
    TraitBound copy_bound;
    copy_bound.path.segments.push_value(arena, PathSegment{Ident("Copy", tokens::call_site), Range{}});
    copy_bounds.push_separator(arena, plus);
    copy_bounds.push_value(arena, TypeParamBound::of(copy_bound));
    // The empty lifetime predicate prints nothing. That is why the expected text ends at the comma
    // while the size is 2.
    original.predicates.push_value(arena, WherePredicate::of(PredicateLifetime{}));
    PredicateType added;
    added.bounded_ty = Type::from_ident(arena, Ident("V", tokens::call_site));
    added.colon = Punct{':', Spacing::Alone, tokens::call_site};
    copy.predicates.push_value(arena, WherePredicate::of(added));

    // The original gained `'a` and the copy gained `Copy` and `V`; neither may show a part of the
    // other.
    EXPECT_EQ(print(original), "where T : Clone + 'a ,");
    EXPECT_EQ(print(copy), "where T : Clone + Copy , V :");
    EXPECT_EQ(original.predicates.size(), 2u);
    EXPECT_EQ(copy.predicates.size(), 2u);
    EXPECT_EQ(copy.predicates[1].type()->bounded_ty.as_single_ident()->name, "V");
}

// Every node is plain data, so that copies are bytes and nothing runs on destruction.
static_assert(std::is_trivially_copyable<DeriveInput>::value, "plain node");
static_assert(std::is_trivially_copyable<Attribute>::value, "plain node");
static_assert(std::is_trivially_copyable<Field>::value, "plain node");
static_assert(std::is_trivially_copyable<Variant>::value, "plain node");
static_assert(std::is_trivially_copyable<GenericParam>::value, "plain node");
static_assert(std::is_trivially_copyable<WherePredicate>::value, "plain node");
static_assert(std::is_trivially_copyable<TypeParamBound>::value, "plain node");
static_assert(std::is_trivially_copyable<Type>::value, "plain node");
static_assert(std::is_trivially_destructible<Result<DeriveInput>>::value, "plain result");

TEST(Syntax, SingleIdentifierPathsNeedNoArgumentsNoSelfAndOneSegment) {
    struct Case {
        const char* ty;
        bool single;
    } cases[] = {
        {"T", true},      {"r#T", true},       {"T<>", false},  {"T<U>", false}, {"::T", false},
        {"a::T", false},  {"<T>::A", false},   {"<T as Tr>::A", false}, {"&T", false},
        {"(T)", false},   {"T::<>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ty);
        // The type is placed as the bounded type of a predicate. Its shape is then decided by the
        // parser, and it is read back from the first entry of the clause.
        Lexed lexed = lex_source(std::string("struct S<T> where ") + c.ty + ": Tr;");
        Arena arena;
        auto parsed = parse_derive_input(lexed.stream, arena);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        const Type& ty = parsed.value().generics.where_clause->predicates[0].type()->bounded_ty;
        // Written brackets count even when empty, so `T<>` and `T::<>` are not single, nor is
        // `::T` with its leading separator. A raw `r#T` is. `(T)` is a parenthesised type and not
        // a path.
        EXPECT_EQ(ty.as_single_ident() != nullptr, c.single);
    }
}

// Copies `in` with the tokens of `with` in an invisible group where the identifier
// `name` stands.
void substitute_into(TokenStream& out, Cursor in, std::string_view name, const TokenStream& with) {
    // The cursor visits one level; groups are rebuilt by recursion with their own delimiter and
    // span, so names inside nested groups are replaced too. With `X` given as `"x"`, `#[doc = X]`
    // becomes `#[doc = ⟦"x"⟧]`.
    for (; !in.at_end(); in.bump()) {
        const Token& t = *in.peek();
        if (in.stream().is_ident(t, to_str(name))) {
            // The invisible group takes the span of the identifier it replaces. It is opened even
            // when `with` is empty, which leaves an empty group at that place.
            std::uint32_t g = out.open_group(Delimiter::None, t.span);
            out.append(with);
            out.close_group(g);
        } else if (t.is_group()) {
            std::uint32_t g = out.open_group(t.delimiter, t.span);
            substitute_into(out, in.contents(), name, with);
            out.close_group(g);
        } else {
            // Other tokens are copied with their spans, so positions in the result can still be
            // looked up in the map of the source.
            out.append(in.stream(), in.pos(), in.pos() + 1);
        }
    }
}

TokenStream substitute(const TokenStream& in, std::string_view name, const TokenStream& with) {
    TokenStream out;
    substitute_into(out, in.cursor(), name, with);
    return out;
}

TEST(Syntax, InvisibleGroupsFromMacroFragments) {
    // The single letters are placeholders to be replaced: `X` and `Y` become string literals, `Z`
    // a type, `M` the whole inside of an attribute, `V` a visibility, `W` an empty visibility, and
    // `B` and `C` bounds.
    Lexed lexed = lex_source("#[doc = X] #[proselabel(Y)] #[M] V struct S<T: B + C>(V Z, Vec<Z>, W T);");
    TokenStream input = substitute(lexed.stream, "X", lex_source("\"x\"").stream);
    // Every call builds a new stream from the last one, and the invisible groups already made are
    // walked like other groups. The definition borrows from the final `input`, which must not be
    // reassigned after parsing.
    input = substitute(input, "Y", lex_source("\"y\"").stream);
    input = substitute(input, "Z", lex_source("u8").stream);
    input = substitute(input, "M", lex_source("doc = \"m\"").stream);
    input = substitute(input, "V", lex_source("pub(crate)").stream);
    input = substitute(input, "W", TokenStream());
    input = substitute(input, "B", lex_source("Clone").stream);
    input = substitute(input, "C", lex_source("'static").stream);

    Arena arena;

    auto parsed = parse_derive_input(input, arena);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const DeriveInput& d = parsed.value();
    // A field whose whole type is a fragment keeps the group as its kind, whereas `Vec<Z>` is a
    // path with the group among its arguments.
    EXPECT_EQ(d.fields.fields[0].ty.kind, TypeKind::Group);
    EXPECT_EQ(d.fields.fields[1].ty.kind, TypeKind::Path);
    EXPECT_EQ(to_string(d.tokens), to_string(input));
    ASSERT_TRUE(d.attrs[0].value.as_str_lit().has_value());
    EXPECT_EQ(value_of(*d.attrs[0].value.as_str_lit()), "x");
    auto lit = d.attrs[1].parse_args_str_lit();
    ASSERT_TRUE(lit.ok()) << lit.error().message;
    EXPECT_EQ(value_of(lit.value()), "y");
    EXPECT_EQ(d.attrs[2].form, AttrForm::NameValue);
    EXPECT_TRUE(d.attrs[2].path.is_ident("doc"));
    ASSERT_TRUE(d.attrs[2].value.as_str_lit().has_value());
    EXPECT_EQ(value_of(*d.attrs[2].value.as_str_lit()), "m");
    // The printer shows an invisible group as a pair of white brackets. The visibility keeps the
    // group, and an empty fragment before `T` is still recorded as a visibility holding no tokens.
    EXPECT_EQ(to_string(d.vis), "\u27e6 pub ( crate ) \u27e7");
    EXPECT_EQ(to_string(d.fields.fields[2].vis), "\u27e6\u27e7");
    // `Clone` from a fragment reads as a trait bound and `'static` as a lifetime bound, though
    // each arrives inside a group.
    EXPECT_EQ(describe(d), "<T:TL> (Group Path Id)");
}

TEST(Syntax, LifetimeAndPathFragments) {
    // `L` stands for a lifetime in four places: as a parameter, in a reference field, in a
    // reference type that is bounded, and as a bounded lifetime. `P` is a trait name behind a
    // question mark that stays outside the fragment.
    Lexed lexed = lex_source("struct S<L, T: ?P>(&L u8, Box<T>) where &L u8: Copy, L: 'static;");
    TokenStream input = substitute(lexed.stream, "L", lex_source("'q").stream);
    input = substitute(input, "P", lex_source("Sized").stream);

    Arena arena;

    auto parsed = parse_derive_input(input, arena);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const DeriveInput& d = parsed.value();
    ASSERT_EQ(d.generics.params.size(), 2u);
    ASSERT_NE(d.generics.params[0].lifetime_param(), nullptr);
    EXPECT_EQ(d.generics.params[0].lifetime_param()->ident.name, "q");
    const TypeParam* t = d.generics.params[1].type_param();
    ASSERT_NE(t, nullptr);
    const TraitBound* bound = t->bounds[0].trait();
    ASSERT_NE(bound, nullptr);
    EXPECT_TRUE(bound->maybe);
    // The question mark is read from outside the group and the name from inside it, and `is_ident`
    // must see through the group.
    EXPECT_TRUE(bound->path.is_ident("Sized"));
    EXPECT_EQ(d.fields.fields[0].ty.kind, TypeKind::Reference);
    ASSERT_EQ(d.generics.where_clause->predicates.size(), 2u);
    EXPECT_EQ(d.generics.where_clause->predicates[1].type(), nullptr);  // a lifetime predicate
    EXPECT_EQ(to_string(d.tokens), to_string(input));
}

TEST(Syntax, FragmentBoundsKeepWhatTheyHold) {
    // A fragment that holds one whole bound counts as that bound; anything else is kept
    // verbatim, and the failed look inside leaves no error behind.
    struct Case {
        const char* with;
        const char* facts;
    } cases[] = {
        {"Clone", "<T:T> (Id)"},
        {"(Clone)", "<T:(T)> (Id)"},
        {"?Sized", "<T:?T> (Id)"},
        {"'static", "<T:L> (Id)"},
        {"~const Drop", "<T:O> (Id)"},
        {"(u8, u8)", "<T:O> (Id)"},
        {"Clone + Copy", "<T:O> (Id)"},
        {"", "<T:O> (Id)"},
    };
    Lexed lexed = lex_source("struct S<T: B>(T);");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.with);
        const TokenStream fragment = lex_source(c.with).stream;
        TokenStream input = substitute(lexed.stream, "B", fragment);
        Arena arena;
        auto parsed = parse_derive_input(input, arena);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(describe(parsed.value()), c.facts);
        // The printer puts spaces between the brackets and the contents, but none in an empty
        // group, so the empty fragment needs a text of its own.
        const std::string group = *c.with ? "\u27e6 " + to_string(fragment) + " \u27e7" : "\u27e6\u27e7";
        // Printing gives the group back in every case, also when the bound inside was recognised
        // and described as `T` or `L`.
        EXPECT_EQ(print(parsed.value().generics.params[0].type_param()->bounds), group);
    }
    // A later error is reported as itself, not as what the look inside the fragment met.
    Lexed bad = lex_source("struct S<T: B>(u8 u8);");
    // `(u8, u8)` starts like a parenthesised bound and fails at the comma, so an error has already
    // been met and discarded before the parser reaches the fields.
    TokenStream input = substitute(bad.stream, "B", lex_source("(u8, u8)").stream);
    Arena arena;
    auto parsed = parse_derive_input(input, arena);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(str(parsed.error().message), "expected `,` or `)`");
    // Column 19 is the second `u8` of `(u8 u8)`. The map of `bad` still fits because the
    // substitution keeps the spans of the tokens it copies.
    EXPECT_EQ(bad.map.location(parsed.error().start).column, 19u);
}

TEST(Syntax, AttributeStringArguments) {
    struct Case {
        const char* attr;
        const char* value;    // nullptr when an error is expected
        const char* message;  // for errors
        unsigned column;      // of the error start
    } cases[] = {
        {"#[p(\"a\")]", "a", "", 0},
        {"#[p(r#\"a\"b\"#)]", "a\"b", "", 0},
        {"#[p(\"a\"suffix)]", "a", "", 0},
        {"#[p{\"a\"}]", "a", "", 0},
        {"#[p[\"a\"]]", "a", "", 0},
        {"#[p]", nullptr, "expected attribute arguments in parentheses", 1},
        {"#[p = \"a\"]", nullptr, "expected attribute arguments in parentheses", 1},
        {"#[p()]", nullptr, "expected string literal", 4},
        {"#[p(1)]", nullptr, "expected string literal", 5},
        {"#[p(b\"a\")]", nullptr, "expected string literal", 5},
        {"#[p(a)]", nullptr, "expected string literal", 5},
        {"#[p(\"a\", \"b\")]", nullptr, "unexpected token", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        Lexed lexed = lex_source(c.attr);
        Arena arena;
        auto attrs = parse_attributes(lexed.stream, arena);
        ASSERT_TRUE(attrs.ok()) << attrs.error().message;
        ASSERT_EQ(attrs.value().size(), 1u);
        // Reading the argument can fail after the attribute itself has parsed: the syntax
        // `#[p(1)]` is accepted, and the missing string is reported here.
        auto lit = attrs.value()[0].parse_args_str_lit();
        if (c.value) {
            ASSERT_TRUE(lit.ok()) << lit.error().message;
            EXPECT_EQ(value_of(lit.value()), c.value);
        } else {
            ASSERT_FALSE(lit.ok());
            EXPECT_EQ(str(lit.error().message), c.message);
            // The column tells which token is blamed. Without a list it is the `#` at 1, for the
            // empty `()` the parenthesis at 4, for a wrong argument that argument at 5, and for a
            // second argument the comma at 8.
            EXPECT_EQ(lexed.map.location(lit.error().start).column, c.column);
        }
    }
    // A name-value value that is anything but one string literal is not one.
    for (const char* attr : {"#[doc = concat!(\"a\")]", "#[doc = 1]", "#[doc = b\"a\"]", "#[doc = \"a\" \"b\"]"}) {
        SCOPED_TRACE(attr);
        Lexed lexed = lex_source(attr);
        Arena arena;
        auto attrs = parse_attributes(lexed.stream, arena);
        ASSERT_TRUE(attrs.ok()) << attrs.error().message;
        EXPECT_FALSE(attrs.value()[0].value.as_str_lit().has_value());
    }
}

TEST(Syntax, ReservedWordsNameNothing) {
    // Every strict and reserved keyword is refused as a type or field name; contextual
    // keywords, raw identifiers and names that merely start like a keyword are names.
    const char* reserved[] = {
        "_",      "as",     "break",  "const",   "continue", "crate",   "else",    "enum",
        "extern", "false",  "fn",     "for",     "if",       "impl",    "in",      "let",
        "loop",   "match",  "mod",    "move",    "mut",      "pub",     "ref",     "return",
        "self",   "Self",   "static", "struct",  "super",    "trait",   "true",    "type",
        "unsafe", "use",    "where",  "while",   "abstract", "become",  "box",     "do",
        "final",  "macro",  "override", "priv",  "typeof",   "unsized", "virtual", "yield",
    };
    // Near misses stand beside the contextual words: `Self_` and `selfish` begin with a keyword,
    // `Abstract` and `MUT` differ in case, and `r#fn` is made a name by its prefix.
    const char* names[] = {"union", "async", "await", "dyn", "try", "gen", "default", "raw", "a", "S",
                           "Self_", "_x", "selfish", "as_", "fnord", "Abstract", "MUT", "r#fn", "r#yield"};
    for (const char* word : reserved) {
        SCOPED_TRACE(word);
        // Each word is tried as the name of a struct and as the name of a field, since the parser
        // reads names in both places.
        for (const std::string& source : {std::string("struct ") + word + ";",
                                          std::string("struct S { ") + word + ": u8 }"}) {
            Lexed lexed = lex_source(source);
            Arena arena;
            auto parsed = parse_derive_input(lexed.stream, arena);
            ASSERT_FALSE(parsed.ok()) << source;
            EXPECT_EQ(str(parsed.error().message), "expected identifier") << source;
        }
    }
    for (const char* name : names) {
        SCOPED_TRACE(name);
        for (const std::string& source : {std::string("struct ") + name + ";",
                                          std::string("struct S { ") + name + ": u8 }"}) {
            Lexed lexed = lex_source(source);
            Arena arena;
            auto parsed = parse_derive_input(lexed.stream, arena);
            EXPECT_TRUE(parsed.ok()) << source << ": " << (parsed.ok() ? "" : str(parsed.error().message));
        }
    }
}

TEST(Syntax, MalformedInputsGiveAnErrorAtTheOffendingToken) {
    struct Case {
        const char* source;
        const char* message;
        // Both ends count lines and columns from 1; `{0, 0}` is the answer for an empty input,
        // which has no token to point at.
        tokens::LineColumn start;
        tokens::LineColumn end;
    } cases[] = {
        {"", "expected `struct`, `enum` or `union`", {0, 0}, {0, 0}},
        {"fn f() {}", "expected `struct`, `enum` or `union`", {1, 1}, {1, 1}},
        {"#[a] pub union", "expected `struct`, `enum` or `union`", {1, 10}, {1, 10}},
        {"struct S; struct T;", "unexpected token after the definition", {1, 11}, {1, 11}},
        {"struct S {} x", "unexpected token after the definition", {1, 13}, {1, 13}},
        {"struct ;", "expected identifier", {1, 8}, {1, 8}},
        {"struct fn;", "expected identifier", {1, 8}, {1, 8}},
        {"struct", "expected identifier", {1, 1}, {1, 1}},
        {"struct S { a: u8 b: u8 }", "expected `,` or `}`", {1, 18}, {1, 18}},
        {"struct S(u8 u8);", "expected `,` or `)`", {1, 13}, {1, 13}},
        {"struct S { a u8 }", "expected `:`", {1, 14}, {1, 14}},
        {"struct S<T: Tr<X> { }", "expected `,` or `>`", {1, 19}, {1, 19}},
        {"struct S<T: Tr<X, { }", "expected `>` to close this `<`", {1, 15}, {1, 15}},
        {"enum E { A = }", "expected expression", {1, 8}, {1, 8}},
        {"struct S(u8) where T: X", "expected `;`", {1, 23}, {1, 23}},
        {"struct S<T> where T: X Y {}", "expected `{` or `;`", {1, 24}, {1, 24}},
        {"struct S { a: }", "expected type", {1, 10}, {1, 10}},
        {"struct S(*u8);", "expected `const` or `mut`", {1, 11}, {1, 11}},
        {"#[foo bar] struct S;", "expected `(`, `[`, `{`, `=` or `]` after the attribute path", {1, 7}, {1, 7}},
        {"# struct S;", "expected `[`", {1, 3}, {1, 3}},
        {"struct S(for<'a fn());", "expected `>` to close this `<`", {1, 13}, {1, 13}},
        // Default field values need an expression, and theirs balance `<` as others do.
        {"struct S { a: u8 = }", "expected expression", {1, 10}, {1, 10}},
        {"struct S { a: u8 =, b: u8 }", "expected expression", {1, 19}, {1, 19}},
        {"struct S(u8 = );", "expected expression", {1, 9}, {1, 9}},
        {"enum E { A { x: u8 = } }", "expected expression", {1, 12}, {1, 12}},
        {"struct S { a: u8 = <T as Tr, b: u8 }", "expected `>` to close this `<`", {1, 20}, {1, 20}},
        {"struct S { a: u8 = 1 as Vec<u8, b: u8 }", "expected `>` to close this `<`", {1, 28}, {1, 28}},
    };
    // When tokens run out inside a group, the error points at the group: `struct S { a: }` gives
    // column 10, the brace. At the top level it points at the last token, so `struct` gives column
    // 1. An unclosed `<` is reported at the bracket itself, but `struct S<T: Tr<X> { }` is
    // reported at the brace, where `,` or `>` had been expected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Lexed lexed = lex_source(c.source);
        Arena arena;
        auto parsed = parse_derive_input(lexed.stream, arena);
        ASSERT_FALSE(parsed.ok());
        const Error& e = parsed.error();
        EXPECT_EQ(str(e.message), c.message);
        auto start = lexed.map.location(e.start);
        auto end = lexed.map.location(e.end);
        EXPECT_EQ(start.line, c.start.line);
        EXPECT_EQ(start.column, c.start.column);
        EXPECT_EQ(end.line, c.end.line);
        EXPECT_EQ(end.column, c.end.column);
    }
    // `parse_attributes` accepts attributes and nothing else, so the token left over after a good
    // one is an error at column 6.
    Lexed lexed = lex_source("#[a] x");
    Arena arena;
    auto attrs = parse_attributes(lexed.stream, arena);
    ASSERT_FALSE(attrs.ok());
    EXPECT_EQ(str(attrs.error().message), "expected attribute");
    EXPECT_EQ(lexed.map.location(attrs.error().start).column, 6u);
}

TEST(Syntax, DeepInputIsAnErrorNotACrash) {
    // 100,000 nested groups around the tuple struct's field.
    Lexed head = lex_source("struct S");
    TokenStream input = std::move(head.stream);
    std::vector<std::uint32_t> open;
    // The loop runs 100,001 times because the outermost group is the tuple struct's own field
    // list. The returned indices are kept, as each group must be closed by its index.
    for (int i = 0; i <= 100000; ++i) open.push_back(input.open_group(Delimiter::Parenthesis, tokens::call_site));
    input.push_ident("u8", tokens::call_site);
    // The groups are closed from the innermost outwards, the reverse of the order in which they
    // were opened.
    while (!open.empty()) {
        input.close_group(open.back());
        open.pop_back();
    }
    input.push_punct(';', Spacing::Alone, tokens::call_site);
    Arena arena;
    auto parsed = parse_derive_input(input, arena);
    ASSERT_FALSE(parsed.ok());
    // The parser must stop at a limit of its own; following 100,000 levels by recursion could
    // exhaust the stack and end the process without an error to report.
    EXPECT_EQ(str(parsed.error().message), "input is nested too deeply");
    EXPECT_EQ(parse_attributes(input, arena).ok(), false);

    // Deep nesting without groups: references, function return types, generic arguments.
    std::string refs = "struct S(" + std::string(100000, '&') + "u8);";
    std::string fns = "struct S(";
    for (int i = 0; i < 100000; ++i) fns += "fn() -> ";
    fns += "u8);";
    // Neither text contains deeply nested groups, so a limit applied to groups alone would not
    // catch them; reference types and return types need to count their depth as well.
    for (const std::string& source : {refs, fns}) {
        Lexed lexed = lex_source(source);
        Arena arena;
        auto result = parse_derive_input(lexed.stream, arena);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(str(result.error().message), "input is nested too deeply");
    }
    std::string args = "struct S(";
    // The 100,000 opening brackets are matched by as many closing ones, so this input is valid and
    // must be accepted in spite of its depth.
    for (int i = 0; i < 100000; ++i) args += "V<";
    args += "u8" + std::string(100000, '>') + ");";
    Lexed lexed = lex_source(args);
    auto result = parse_derive_input(lexed.stream, arena);
    EXPECT_TRUE(result.ok()) << result.error().message;  // skipped by counting, no recursion
}

TEST(Syntax, ErrorsSpanTheirNodeAndRenderAsCompileError) {
    Lexed lexed = lex_source("enum E { A, #[x] B(u8) }");
    Arena arena;
    auto parsed = parse_derive_input(lexed.stream, arena);
    ASSERT_TRUE(parsed.ok());
    // The error covers the variant's range from the first token to the last. Its attributes are
    // part of that range, so it starts at the `#` and not at the name `B`.
    Error e = Error::spanned("missing doc comment", parsed.value().variants[1].tokens);
    EXPECT_EQ(lexed.map.location(e.start).column, 13u);  // `#`
    EXPECT_EQ(lexed.map.location(e.end).column, 19u);    // the group `(u8)`
    // An empty range has no token to take a span from, so both ends fall back to the call site.
    Error none = Error::spanned("m", Range{});
    EXPECT_EQ(none.start, tokens::call_site);
    EXPECT_EQ(none.end, tokens::call_site);

    // The start and end spans differ so that the checks below can tell which one each token
    // received. The quotes in the message test its escaping.
    Error err{"bad \"x\"", 7, 9};
    TokenStream out = err.to_compile_error();
    // The stream is flat: a group token is followed by its contents. The seven tokens of
    // `::core::compile_error!`, the brace group and the literal inside it make nine.
    ASSERT_EQ(out.size(), 9u);  // eight trees, the braces holding the literal
    // A zero marks the place of an identifier, at 2 and 5, which is checked by name after the
    // loop. The matching entries of `spacing` are unused.
    const char chars[] = {':', ':', 0, ':', ':', 0, '!'};
    // The first colon of each pair is joint with the next and the second is alone; without the
    // joint mark the two would not form one `::`.
    const Spacing spacing[] = {Spacing::Joint, Spacing::Alone, {}, Spacing::Joint, Spacing::Alone, {}, Spacing::Alone};
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(out[i].span, 7u) << i;
        if (chars[i]) {
            ASSERT_TRUE(out[i].is_punct(chars[i])) << i;
            EXPECT_EQ(out[i].spacing, spacing[i]) << i;
        }
    }
    EXPECT_TRUE(out.is_ident(out[2], "core"));
    EXPECT_TRUE(out.is_ident(out[5], "compile_error"));
    ASSERT_TRUE(out[7].is_group(Delimiter::Brace));
    // The path and the `!` carry the start span, the braces and the literal the end span. Together
    // they let the compiler underline the whole stretch from start to end.
    EXPECT_EQ(out[7].span, 9u);
    ASSERT_EQ(out[7].size, 1u);
    ASSERT_TRUE(out[8].is_literal());
    EXPECT_EQ(out[8].span, 9u);
    // Reading the value back undoes the escaping, so the quotes of the message must come through
    // unchanged.
    EXPECT_EQ(value_of(Literal::of(out, out[8])), "bad \"x\"");

    // Rendering into a stream appends after what it holds.
    TokenStream appended;
    appended.push_ident("x", tokens::call_site);
    err.to_compile_error(appended);
    // The overload with a stream argument must add the same tokens as the one that returns a
    // stream, and leave the `x` in front.
    EXPECT_EQ(to_string(appended), "x " + to_string(out));
}

}  // namespace
}  // namespace proselabel::syntax
