// The parser is checked the way the derive uses it: each definition must parse, print
// back token for token (spans included), and expose the parts the derive reads. A
// compact description of those parts (field type kinds, parameter and bound kinds,
// where-clause predicates) is compared with the one a reader derives from the Rust.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "syntax/syntax.hpp"

namespace proselabel::syntax {
namespace {

using testing::lex_source;
using testing::Lexed;
using tokens::to_string;
using tokens::to_string_with_spans;

const char* kind_name(const Type& ty) {
    switch (ty.kind) {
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
    return "?";
}

// T, ?T, (T), forT for trait bounds, L for lifetimes, O for the rest; `+` when trailing.
std::string describe(const Bounds& bounds) {
    std::string out;
    for (const auto& b : bounds) {
        if (b.kind == BoundKind::Lifetime) {
            out += "L";
        } else if (b.kind == BoundKind::Other) {
            out += "O";
        } else {
            std::string t = "T";
            if (b.trait->lifetimes) t = "for" + t;
            if (b.trait->maybe) t = "?" + t;
            if (b.trait->parenthesized) t = "(" + t + ")";
            out += t;
        }
    }
    if (bounds.ends_with_separator()) out += "+";
    return out;
}

std::string describe(const Fields& fields) {
    if (fields.kind == FieldsKind::Unit) return "";
    std::string out = fields.kind == FieldsKind::Named ? "{" : "(";
    for (std::size_t i = 0; i < fields.fields.size(); ++i) {
        if (i) out += " ";
        out += kind_name(fields.fields[i].ty);
    }
    return out + (fields.kind == FieldsKind::Named ? "}" : ")");
}

std::string describe(const DeriveInput& d) {
    std::string out;
    const Generics& g = d.generics;
    if (g.lt_token) {
        out += "<";
        for (std::size_t i = 0; i < g.params.size(); ++i) {
            const GenericParam& p = g.params[i];
            if (i) out += " ";
            if (p.kind == GenericParamKind::Lifetime) out += "'";
            if (p.kind == GenericParamKind::Const) out += "const ";
            out += p.ident.text();
            if (p.colon && p.kind != GenericParamKind::Const) out += ":" + describe(p.bounds);
            if (p.default_value) out += "=";
        }
        out += "> ";
    }
    if (g.where_clause) {
        out += "where";
        for (const auto& pred : g.where_clause->predicates) {
            if (pred.kind == WherePredicate::Kind::Lifetime) {
                out += " '";
                continue;
            }
            const Ident* id = pred.type.bounded_ty.as_single_ident();
            out += std::string(" ") + (pred.type.lifetimes ? "for " : "") + (id ? id->text() : "_") + ":" +
                   describe(pred.type.bounds);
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
                out += " " + v.ident.text() + describe(v.fields);
                if (v.discriminant) out += "=";
            }
            break;
    }
    return out;
}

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

const TokenTree* find_group(const TokenStream& s, Delimiter d) {
    const TokenTree* found = nullptr;
    for (const auto& t : s)
        if (t.is_group(d)) found = &t;
    return found;
}

// Every node that keeps tokens prints a piece of the input at its own place.
void expect_nodes_print_back(const DeriveInput& d, const Lexed& lexed) {
    Printed p{lexed};
    const std::string whole = p(lexed.stream);
    auto expect_piece = [&](const std::string& piece, const char* what) {
        EXPECT_NE(whole.find(piece), std::string::npos) << what << ": " << piece << "\nin: " << whole;
    };
    for (const auto& a : d.attrs) expect_piece(p(a.tokens), "attribute");
    const Generics& g = d.generics;
    if (g.lt_token) {
        TokenStream s;
        tokens::emit(s, g.lt_token);
        g.params.emit_tokens(s);
        tokens::emit(s, g.gt_token);
        expect_piece(p(s), "generics");
    }
    for (const auto& param : g.params) {
        expect_piece(p(param.tokens), "param");
        expect_piece(p.node(param.bounds), "param bounds");
    }
    if (g.where_clause && !g.where_clause->predicates.empty()) {
        expect_piece(p.node(*g.where_clause), "where clause");
        for (const auto& pred : g.where_clause->predicates) {
            if (pred.kind == WherePredicate::Kind::Type) {
                expect_piece(p(pred.type.bounded_ty.tokens), "bounded type");
                if (pred.type.bounded_ty.path) expect_piece(p.node(*pred.type.bounded_ty.path), "bounded path");
            }
        }
    }
    auto check_fields = [&](const Fields& f) {
        if (f.kind == FieldsKind::Unit) return;
        ASSERT_EQ(f.tokens.size(), 1u);
        EXPECT_EQ(p.node(f.fields), p(f.tokens[0].stream())) << "fields";
        for (const auto& field : f.fields) {
            expect_piece(p(field.ty.tokens), "field type");
            if (field.ty.path) expect_piece(p.node(*field.ty.path), "field path");
        }
    };
    if (d.kind == DataKind::Enum) {
        const TokenTree* body = find_group(lexed.stream, Delimiter::Brace);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(p.node(d.variants), p(body->stream())) << "variants";
        for (const auto& v : d.variants) check_fields(v.fields);
    } else {
        check_fields(d.fields);
    }
}

struct Row {
    const char* source;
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
};

TEST(Syntax, HardDefinitionsParsePrintBackAndExposeTheirParts) {
    for (const Row& row : hard_definitions) {
        SCOPED_TRACE(row.source);
        Lexed lexed = lex_source(row.source);
        auto parsed = parse_derive_input(lexed.stream);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message << " at "
                                 << lexed.map.location(parsed.error().start).column;
        const DeriveInput& d = parsed.value();
        EXPECT_EQ(to_string_with_spans(d.tokens, lexed.map), to_string_with_spans(lexed.stream, lexed.map));
        EXPECT_EQ(describe(d), row.facts);
        expect_nodes_print_back(d, lexed);
    }
}

TEST(Syntax, NamesVisibilityAndAttributeForms) {
    Lexed lexed = lex_source(
        "#[a] #[b::c(1, 2)] #[d = \"x\"] #![e] pub(in crate::m) struct r#Name { pub(crate) r#type: u8 }");
    auto parsed = parse_derive_input(lexed.stream);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const DeriveInput& d = parsed.value();
    EXPECT_EQ(d.ident.text(), "r#Name");
    EXPECT_EQ(to_string(d.vis), "pub ( in crate :: m )");
    ASSERT_EQ(d.attrs.size(), 4u);
    EXPECT_EQ(d.attrs[0].form, AttrForm::Path);
    EXPECT_TRUE(d.attrs[0].path.is_ident("a"));
    EXPECT_EQ(d.attrs[1].form, AttrForm::List);
    EXPECT_EQ(d.attrs[1].path.get_ident(), nullptr);
    EXPECT_EQ(to_string(d.attrs[1].args), "1 , 2");
    EXPECT_EQ(d.attrs[2].form, AttrForm::NameValue);
    EXPECT_EQ(d.attrs[2].value.as_str_lit()->string_value(), "x");
    EXPECT_EQ(d.attrs[3].style, AttrStyle::Inner);
    EXPECT_EQ(d.attrs[0].style, AttrStyle::Outer);
    const Field& f = d.fields.fields[0];
    EXPECT_EQ(f.ident->text(), "r#type");
    EXPECT_EQ(to_string(f.vis), "pub ( crate )");
    EXPECT_EQ(to_string(f.tokens), "pub ( crate ) r#type : u8");
}

TEST(Syntax, DiscriminantsAreTakenWhole) {
    Lexed lexed = lex_source(
        "enum E { A = f::<u8, u16>(), B = 1 as u8, C = <T as Tr<X, Y>>::C, D = 1 << 2, E = a < b, F = 3 }");
    auto parsed = parse_derive_input(lexed.stream);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const char* expected[] = {"f ::< u8 , u16 > ()", "1 as u8", "< T as Tr < X , Y >>:: C",
                              "1 << 2", "a < b", "3"};
    const auto& variants = parsed.value().variants;
    ASSERT_EQ(variants.size(), 6u);
    for (std::size_t i = 0; i < variants.size(); ++i)
        EXPECT_EQ(to_string(variants[i].discriminant->tokens), expected[i]);
}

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
        auto parsed = parse_derive_input(lexed.stream);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        const Generics& g = parsed.value().generics;
        EXPECT_EQ(to_string(g.impl_generics()), c.impl_generics);
        EXPECT_EQ(to_string(g.ty_generics()), c.ty_generics);
    }
    // The split reuses the user's own brackets and commas, spans included.
    Lexed lexed = lex_source("struct S<'a, T>(T);");
    auto parsed = parse_derive_input(lexed.stream);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(to_string_with_spans(parsed.value().generics.ty_generics(), lexed.map),
              "<@1:9 '@1:10a@1:11 ,@1:12 T@1:14 >@1:15");
    auto type_params = parsed.value().generics.type_params();
    ASSERT_EQ(type_params.size(), 1u);
    EXPECT_EQ(type_params[0]->ident.text(), "T");
}

TEST(Syntax, EditedNodesPrintFromTheirParts) {
    Lexed lexed = lex_source("struct S<T> where T: Clone, { t: T }");
    auto parsed = parse_derive_input(lexed.stream);
    ASSERT_TRUE(parsed.ok());
    WhereClause clause = *parsed.value().generics.where_clause;
    PredicateType& pred = clause.predicates[0].type;
    TraitBound display;
    display.path.leading = PathSep{};
    display.path.segments.push_value(PathSegment{Ident("core", tokens::call_site), std::nullopt});
    display.path.segments.push_separator(PathSep{tokens::call_site, tokens::mixed_site});
    display.path.segments.push_value(PathSegment{Ident("Display", tokens::call_site), std::nullopt});
    pred.bounds.push_separator(Punct{'+', tokens::Spacing::Alone, tokens::call_site});
    pred.bounds.push_value(TypeParamBound::from_trait(display));

    WherePredicate added;
    added.type.bounded_ty = Type::from_ident(Ident("U", tokens::call_site));
    added.type.colon = Punct{':', tokens::Spacing::Alone, tokens::call_site};
    clause.predicates.push_value(std::move(added));

    TokenStream out;
    clause.emit_tokens(out);
    EXPECT_EQ(to_string(out), "where T : Clone + :: core :: Display , U :");
    EXPECT_EQ(to_string_with_spans(out, lexed.map),
              "where@1:13 T@1:19 :@1:20 Clone@1:22 +@call :@call:@call core@call :@call:@mixed "
              "Display@call ,@1:27 U@call :@call");

    ASSERT_NE(clause.predicates[1].type.bounded_ty.as_single_ident(), nullptr);
    EXPECT_EQ(clause.predicates[1].type.bounded_ty.as_single_ident()->text(), "U");

    TraitBound maybe;
    maybe.maybe = true;
    maybe.parenthesized = true;
    maybe.path.segments.push_value(PathSegment{Ident("Sized", tokens::call_site), std::nullopt});
    TypeParamBound bound = TypeParamBound::from_trait(maybe);
    EXPECT_EQ(bound.kind, BoundKind::Trait);
    EXPECT_EQ(to_string(bound.tokens), "( ? Sized )");

    WhereClause empty;
    empty.where_token = Ident("where", tokens::call_site);
    TokenStream nothing;
    empty.emit_tokens(nothing);
    EXPECT_TRUE(nothing.empty());
}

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
        Lexed lexed = lex_source(std::string("struct S<T> where ") + c.ty + ": Tr;");
        auto parsed = parse_derive_input(lexed.stream);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        const Type& ty = parsed.value().generics.where_clause->predicates[0].type.bounded_ty;
        EXPECT_EQ(ty.as_single_ident() != nullptr, c.single);
    }
}

// Puts the tokens of `with` in an invisible group where the identifier `name` stands.
TokenStream substitute(const TokenStream& in, std::string_view name, const TokenStream& with) {
    TokenStream out;
    for (const auto& t : in) {
        if (t.is_ident(name)) {
            out.push(TokenTree(Group{Delimiter::None, with, t.span()}));
        } else if (t.is_group()) {
            out.push(TokenTree(Group{t.delimiter(), substitute(t.stream(), name, with), t.span()}));
        } else {
            out.push(t);
        }
    }
    return out;
}

TEST(Syntax, InvisibleGroupsFromMacroFragments) {
    Lexed lexed = lex_source("#[doc = X] #[proselabel(Y)] #[M] V struct S<T: B + C>(V Z, Vec<Z>, W T);");
    TokenStream input = substitute(lexed.stream, "X", lex_source("\"x\"").stream);
    input = substitute(input, "Y", lex_source("\"y\"").stream);
    input = substitute(input, "Z", lex_source("u8").stream);
    input = substitute(input, "M", lex_source("doc = \"m\"").stream);
    input = substitute(input, "V", lex_source("pub(crate)").stream);
    input = substitute(input, "W", TokenStream());
    input = substitute(input, "B", lex_source("Clone").stream);
    input = substitute(input, "C", lex_source("'static").stream);

    auto parsed = parse_derive_input(input);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const DeriveInput& d = parsed.value();
    EXPECT_EQ(d.fields.fields[0].ty.kind, TypeKind::Group);
    EXPECT_EQ(d.fields.fields[1].ty.kind, TypeKind::Path);
    EXPECT_EQ(to_string(d.tokens), to_string(input));
    ASSERT_TRUE(d.attrs[0].value.as_str_lit().has_value());
    EXPECT_EQ(d.attrs[0].value.as_str_lit()->string_value(), "x");
    auto lit = d.attrs[1].parse_args_str_lit();
    ASSERT_TRUE(lit.ok()) << lit.error().message;
    EXPECT_EQ(lit.value().string_value(), "y");
    EXPECT_EQ(d.attrs[2].form, AttrForm::NameValue);
    EXPECT_TRUE(d.attrs[2].path.is_ident("doc"));
    EXPECT_EQ(d.attrs[2].value.as_str_lit()->string_value(), "m");
    EXPECT_EQ(to_string(d.vis), "\u27e6 pub ( crate ) \u27e7");
    EXPECT_EQ(to_string(d.fields.fields[2].vis), "\u27e6\u27e7");
    EXPECT_EQ(describe(d), "<T:TL> (Group Path Id)");
}

TEST(Syntax, LifetimeAndPathFragments) {
    Lexed lexed = lex_source("struct S<L, T: ?P>(&L u8, Box<T>) where &L u8: Copy, L: 'static;");
    TokenStream input = substitute(lexed.stream, "L", lex_source("'q").stream);
    input = substitute(input, "P", lex_source("Sized").stream);

    auto parsed = parse_derive_input(input);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const DeriveInput& d = parsed.value();
    ASSERT_EQ(d.generics.params.size(), 2u);
    EXPECT_EQ(d.generics.params[0].kind, GenericParamKind::Lifetime);
    EXPECT_EQ(d.generics.params[0].ident.name, "q");
    const auto& bound = d.generics.params[1].bounds[0];
    EXPECT_EQ(bound.kind, BoundKind::Trait);
    ASSERT_TRUE(bound.trait.has_value());
    EXPECT_TRUE(bound.trait->maybe);
    EXPECT_TRUE(bound.trait->path.is_ident("Sized"));
    EXPECT_EQ(d.fields.fields[0].ty.kind, TypeKind::Reference);
    ASSERT_EQ(d.generics.where_clause->predicates.size(), 2u);
    EXPECT_EQ(d.generics.where_clause->predicates[1].kind, WherePredicate::Kind::Lifetime);
    EXPECT_EQ(to_string(d.tokens), to_string(input));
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
        auto attrs = parse_attributes(lexed.stream);
        ASSERT_TRUE(attrs.ok()) << attrs.error().message;
        ASSERT_EQ(attrs.value().size(), 1u);
        auto lit = attrs.value()[0].parse_args_str_lit();
        if (c.value) {
            ASSERT_TRUE(lit.ok()) << lit.error().message;
            EXPECT_EQ(lit.value().string_value(), c.value);
        } else {
            ASSERT_FALSE(lit.ok());
            EXPECT_EQ(lit.error().message, c.message);
            EXPECT_EQ(lexed.map.location(lit.error().start).column, c.column);
        }
    }
    // A name-value value that is anything but one string literal is not one.
    for (const char* attr : {"#[doc = concat!(\"a\")]", "#[doc = 1]", "#[doc = b\"a\"]", "#[doc = \"a\" \"b\"]"}) {
        SCOPED_TRACE(attr);
        Lexed lexed = lex_source(attr);
        auto attrs = parse_attributes(lexed.stream);
        ASSERT_TRUE(attrs.ok()) << attrs.error().message;
        EXPECT_FALSE(attrs.value()[0].value.as_str_lit().has_value());
    }
}

TEST(Syntax, MalformedInputsGiveAnErrorAtTheOffendingToken) {
    struct Case {
        const char* source;
        const char* message;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Lexed lexed = lex_source(c.source);
        auto parsed = parse_derive_input(lexed.stream);
        ASSERT_FALSE(parsed.ok());
        const Error& e = parsed.error();
        EXPECT_EQ(e.message, c.message);
        auto start = lexed.map.location(e.start);
        auto end = lexed.map.location(e.end);
        EXPECT_EQ(start.line, c.start.line);
        EXPECT_EQ(start.column, c.start.column);
        EXPECT_EQ(end.line, c.end.line);
        EXPECT_EQ(end.column, c.end.column);
    }
    Lexed lexed = lex_source("#[a] x");
    auto attrs = parse_attributes(lexed.stream);
    ASSERT_FALSE(attrs.ok());
    EXPECT_EQ(attrs.error().message, "expected attribute");
    EXPECT_EQ(lexed.map.location(attrs.error().start).column, 6u);
}

TEST(Syntax, DeepInputIsAnErrorNotACrash) {
    // 100,000 nested groups.
    TokenStream inner;
    inner.push(TokenTree(Ident("u8", tokens::call_site)));
    for (int i = 0; i < 100000; ++i) {
        Group g{Delimiter::Parenthesis, std::move(inner), tokens::call_site};
        inner = TokenStream();
        inner.push(TokenTree(std::move(g)));
    }
    Lexed head = lex_source("struct S");
    TokenStream input = head.stream;
    input.push(TokenTree(Group{Delimiter::Parenthesis, std::move(inner), tokens::call_site}));
    input.push(TokenTree(Punct{';', tokens::Spacing::Alone, tokens::call_site}));
    auto parsed = parse_derive_input(input);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, "input is nested too deeply");
    EXPECT_EQ(parse_attributes(input).ok(), false);

    // Deep nesting without groups: references, function return types, generic arguments.
    std::string refs = "struct S(" + std::string(100000, '&') + "u8);";
    std::string fns = "struct S(";
    for (int i = 0; i < 100000; ++i) fns += "fn() -> ";
    fns += "u8);";
    for (const std::string& source : {refs, fns}) {
        Lexed lexed = lex_source(source);
        auto result = parse_derive_input(lexed.stream);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "input is nested too deeply");
    }
    std::string args = "struct S(";
    for (int i = 0; i < 100000; ++i) args += "V<";
    args += "u8" + std::string(100000, '>') + ");";
    Lexed lexed = lex_source(args);
    auto result = parse_derive_input(lexed.stream);
    EXPECT_TRUE(result.ok()) << result.error().message;  // skipped by counting, no recursion
}

TEST(Syntax, ErrorsSpanTheirNodeAndRenderAsCompileError) {
    Lexed lexed = lex_source("enum E { A, #[x] B(u8) }");
    auto parsed = parse_derive_input(lexed.stream);
    ASSERT_TRUE(parsed.ok());
    Error e = Error::spanned("missing doc comment", parsed.value().variants[1].tokens);
    EXPECT_EQ(lexed.map.location(e.start).column, 13u);  // `#`
    EXPECT_EQ(lexed.map.location(e.end).column, 19u);    // the group `(u8)`
    Error none = Error::spanned("m", TokenStream());
    EXPECT_EQ(none.start, tokens::call_site);
    EXPECT_EQ(none.end, tokens::call_site);

    Error err{"bad \"x\"", 7, 9};
    TokenStream out = err.to_compile_error();
    ASSERT_EQ(out.size(), 8u);
    const char chars[] = {':', ':', 0, ':', ':', 0, '!'};
    const tokens::Spacing spacing[] = {tokens::Spacing::Joint, tokens::Spacing::Alone, {},
                                       tokens::Spacing::Joint, tokens::Spacing::Alone, {},
                                       tokens::Spacing::Alone};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(out[i].span(), 7u) << i;
        if (chars[i]) {
            ASSERT_TRUE(out[i].is_punct(chars[i])) << i;
            EXPECT_EQ(out[i].spacing(), spacing[i]) << i;
        }
    }
    EXPECT_TRUE(out[2].is_ident("core"));
    EXPECT_TRUE(out[5].is_ident("compile_error"));
    ASSERT_TRUE(out[7].is_group(Delimiter::Brace));
    EXPECT_EQ(out[7].span(), 9u);
    ASSERT_EQ(out[7].stream().size(), 1u);
    EXPECT_EQ(out[7].stream()[0].span(), 9u);
    EXPECT_EQ(out[7].stream()[0].as_literal().string_value(), "bad \"x\"");
}

}  // namespace
}  // namespace proselabel::syntax
