// The syntax tree of a Rust type definition, as much of it as a derive reads, and the
// parser that builds it from tokens. Nodes borrow `Range`s of the input buffer, which
// must outlive them, and print back exactly as written through `emit_tokens`; the parts
// a derive looks into (attribute paths and forms, generic parameters and their bounds,
// where-clause predicates, fields, variants) are held in structured form beside them.
//
// Nodes that a derive edits or makes (where clauses, type predicates, bound lists, the
// types and bounds made from parts) print from their structured parts instead, so an
// edit shows in their printing.
//
// Every node is plain data: lists live in an `Arena` that the caller of the parser
// owns (`Seq`, `Punctuated`), alternatives are tagged unions, and nothing owns
// anything, so nodes copy as bytes and nothing runs when they go away. A copy of a node
// shares its lists; a derive that edits a parsed list edits a `clone` of it.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint8_t, uint32_t

#include "base.hpp"
#include "tokens/tokens.hpp"

namespace proselabel::syntax {

using tokens::Cursor;
using proselabel::Arena;
using proselabel::Option;
using proselabel::Seq;
using proselabel::Str;
using proselabel::Vec;
using tokens::Delimiter;
using tokens::Ident;
using tokens::Literal;
using tokens::Punct;
using tokens::Range;
using tokens::Span;
using tokens::Token;
using tokens::TokenStream;

// ---------------------------------------------------------------------------------
// Errors: a message over a range of spans, rendered as
// `::core::compile_error! { "message" }` (path and `!` with the start span, braces and
// literal with the end span).

struct Error {
    Str message;  // a string constant
    Span start = tokens::call_site;
    Span end = tokens::call_site;

    // Spans the node's tokens: its first tree to its last; call-site spans when it has
    // none.
    static Error spanned(Str message, Range node_tokens);
    static Error at(Str message, Span span) { return Error{message, span, span}; }

    void to_compile_error(TokenStream& out) const;
    TokenStream to_compile_error() const;
};

// Either a value or an error.
template <class T>
class Result {
public:
    Result(T value) : value_(static_cast<T&&>(value)), ok_(true) {}
    Result(Error error) : error_(error) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    T& value() { return value_; }
    const T& value() const { return value_; }
    const Error& error() const { return error_; }

private:
    T value_{};
    Error error_;
    bool ok_ = false;
};

// ---------------------------------------------------------------------------------
// A separated list that remembers a separator after its last value.

template <class T, class P>
class Punctuated {
public:
    bool empty() const { return values_.empty(); }
    std::uint32_t size() const { return values_.size(); }
    bool ends_with_separator() const { return !values_.empty() && puncts_.size() == values_.size(); }
    bool ends_with_value() const { return !values_.empty() && puncts_.size() < values_.size(); }

    // Appending a value needs the list empty or ending with a separator; appending a
    // separator needs it ending with a value. Callers check; a misuse is a bug.
    void push_value(Arena& arena, const T& value) { values_.push_back(arena, value); }
    void push_separator(Arena& arena, const P& punct) { puncts_.push_back(arena, punct); }
    // Room for `n` values and as many separators.
    void reserve(Arena& arena, std::uint32_t n) {
        values_.reserve(arena, n);
        puncts_.reserve(arena, n);
    }
    // A copy whose lists are its own, so that pushing to it leaves this one unchanged.
    Punctuated clone(Arena& arena) const {
        Punctuated out;
        out.values_ = Seq<T>::copy_of(arena, values_.begin(), values_.size());
        out.puncts_ = Seq<P>::copy_of(arena, puncts_.begin(), puncts_.size());
        return out;
    }

    const Seq<T>& values() const { return values_; }
    Seq<T>& values() { return values_; }
    const Seq<P>& separators() const { return puncts_; }
    const T& operator[](std::uint32_t i) const { return values_[i]; }
    T& operator[](std::uint32_t i) { return values_[i]; }
    const T* begin() const { return values_.begin(); }
    const T* end() const { return values_.end(); }
    T* begin() { return values_.begin(); }
    T* end() { return values_.end(); }

    void emit_tokens(TokenStream& out) const {
        for (std::uint32_t i = 0; i < values_.size(); ++i) {
            tokens::emit(out, values_[i]);
            if (i < puncts_.size()) tokens::emit(out, puncts_[i]);
        }
    }

private:
    Seq<T> values_;
    Seq<P> puncts_;  // puncts_[i] follows values_[i]
};

// ---------------------------------------------------------------------------------
// Paths and types.

// `::`: a joint colon followed by an alone colon, each with its own span.
struct PathSep {
    Span first = tokens::call_site;
    Span second = tokens::call_site;
    void emit_tokens(TokenStream& out) const;
};

struct PathSegment {
    Ident ident;
    // The generic arguments as written, from `<` to `>` (a turbofish `::` included) or
    // `(...) -> R` of the function sugar; empty when the segment has none (an empty `<>`
    // counts as arguments).
    Range arguments;
    void emit_tokens(TokenStream& out) const;
};

struct Path {
    Option<PathSep> leading;
    Punctuated<PathSegment, PathSep> segments;

    // The identifier when the path is exactly one identifier: no leading `::`, one
    // segment, no generic arguments.
    const Ident* get_ident() const;
    bool is_ident(Str text) const;
    void emit_tokens(TokenStream& out) const;
};

enum class TypeKind {
    Path,         // `a::B<C>`, `<T as Tr>::A` (with qself)
    Reference,    // `&'a mut T`
    Ptr,          // `*const T`
    Slice,        // `[T]`
    Array,        // `[T; N]`
    Tuple,        // `(A, B)`, `()`
    Paren,        // `(T)`
    BareFn,       // `unsafe extern "C" fn(A) -> B`, with `for<'a>`
    TraitObject,  // `dyn A + 'a`, also the old bare form `A + B`
    ImplTrait,    // `impl A + B`
    Never,        // `!`
    Infer,        // `_`
    Macro,        // `m!(...)`
    Group,        // an invisible group from a macro_rules fragment
};

struct Type {
    TypeKind kind = TypeKind::Path;
    Range tokens;             // as written; empty for a type made from parts
    bool has_qself = false;   // a path type written `<T as Tr>::A` or `<T>::A`
    Option<Path> path;  // path types: the path after any qself

    // A path type from one identifier alone.
    static Type from_ident(Arena& arena, Ident ident);
    // The identifier when this is a path type without qself whose path is one
    // identifier.
    const Ident* as_single_ident() const;
    void emit_tokens(TokenStream& out) const;
};

// ---------------------------------------------------------------------------------
// Bounds, generics and where clauses.

struct TraitBound {
    Range tokens;               // as written, parentheses included; empty when made
    bool parenthesized = false;  // `(Tr)`
    bool maybe = false;          // `?Tr`
    Range lifetimes;             // `for<'a>` as written; empty when there is none
    Path path;
    void emit_tokens(TokenStream& out) const;  // from its parts when made
};

struct LifetimeBound {
    Range tokens;  // `'a`, or a lifetime fragment
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

// Any other bound (`~const Tr`, `use<..>`, a fragment that holds no trait bound),
// kept as written.
struct VerbatimBound {
    Range tokens;
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

struct TypeParamBound {
    enum class Kind : std::uint8_t { Trait, Lifetime, Verbatim };
    Kind kind = Kind::Verbatim;
    union {
        TraitBound trait_;
        LifetimeBound lifetime_;
        VerbatimBound verbatim_{};
    };

    TypeParamBound() {}
    static TypeParamBound of(const TraitBound& b) { TypeParamBound out; out.kind = Kind::Trait; out.trait_ = b; return out; }
    static TypeParamBound of(const LifetimeBound& b) { TypeParamBound out; out.kind = Kind::Lifetime; out.lifetime_ = b; return out; }
    static TypeParamBound of(const VerbatimBound& b) { TypeParamBound out; out.kind = Kind::Verbatim; out.verbatim_ = b; return out; }

    const TraitBound* trait() const { return kind == Kind::Trait ? &trait_ : nullptr; }
    bool is_trait() const { return kind == Kind::Trait; }
    bool is_lifetime() const { return kind == Kind::Lifetime; }
    void emit_tokens(TokenStream& out) const;
};

using Bounds = Punctuated<TypeParamBound, Punct>;  // separated by `+`

struct LifetimeParam {
    Ident ident;       // the name after `'`
    Range lifetime;    // `'a` as written
    Bounds bounds;     // `'b + 'c`
};

struct TypeParam {
    Ident ident;
    Bounds bounds;
};

struct ConstParam {
    Ident ident;
    Range ty;  // the type after `:`
};

struct GenericParam {
    enum class Kind : std::uint8_t { Lifetime, Type, Const };
    Range attrs;           // outer attributes, as written
    Range tokens;          // the whole parameter as written
    Range default_value;   // `= ...` as written, `=` included; empty when there is none
    Kind kind = Kind::Type;
    union {
        LifetimeParam lifetime_;
        TypeParam type_{};
        ConstParam const_;
    };

    GenericParam() {}
    const TypeParam* type_param() const { return kind == Kind::Type ? &type_ : nullptr; }
    const LifetimeParam* lifetime_param() const { return kind == Kind::Lifetime ? &lifetime_ : nullptr; }
    const ConstParam* const_param() const { return kind == Kind::Const ? &const_ : nullptr; }
    // The parameter as an impl declares it: no default.
    void emit_impl_tokens(TokenStream& out) const;
    // The parameter as a type argument: `'a`, `T`, `N`.
    void emit_argument_tokens(TokenStream& out) const;
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

struct PredicateType {
    Range lifetimes;  // `for<'a>` as written; empty when there is none
    Type bounded_ty;
    Punct colon;
    Bounds bounds;
    void emit_tokens(TokenStream& out) const;
};

struct PredicateLifetime {
    Range tokens;  // `'a: 'b + 'c` as written
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

struct WherePredicate {
    enum class Kind : std::uint8_t { Type, Lifetime };
    Kind kind = Kind::Type;
    union {
        PredicateType type_{};
        PredicateLifetime lifetime_;
    };

    WherePredicate() {}
    static WherePredicate of(const PredicateType& p) { WherePredicate out; out.kind = Kind::Type; out.type_ = p; return out; }
    static WherePredicate of(const PredicateLifetime& p) { WherePredicate out; out.kind = Kind::Lifetime; out.lifetime_ = p; return out; }

    PredicateType* type() { return kind == Kind::Type ? &type_ : nullptr; }
    const PredicateType* type() const { return kind == Kind::Type ? &type_ : nullptr; }
    void emit_tokens(TokenStream& out) const;
};

struct WhereClause {
    Ident where_token;
    Punctuated<WherePredicate, Punct> predicates;  // separated by `,`
    WhereClause clone(Arena& arena) const { return WhereClause{where_token, predicates.clone(arena)}; }
    // Nothing at all when there is no predicate.
    void emit_tokens(TokenStream& out) const;
};

struct Generics {
    Option<Punct> lt_token;
    Punctuated<GenericParam, Punct> params;
    Option<Punct> gt_token;
    Option<WhereClause> where_clause;

    Vec<const GenericParam*> type_params() const;

    // The split for an impl: `<'a, T: Bound, const N: usize>` without defaults, and
    // `<'a, T, N>`; both print nothing when there is no parameter.
    void emit_impl_generics(TokenStream& out) const;
    void emit_ty_generics(TokenStream& out) const;
};

// ---------------------------------------------------------------------------------
// Attributes and expressions.

enum class AttrStyle { Outer, Inner };
enum class AttrForm { Path, List, NameValue };

// An expression kept as its tokens (discriminants, defaults, attribute values).
struct Expr {
    Range tokens;
    // The string literal when the expression is one literal that is a normal or raw
    // string (seen through invisible groups, which macro_rules fragments leave).
    Option<Literal> as_str_lit() const;
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

struct Attribute {
    AttrStyle style = AttrStyle::Outer;
    Path path;
    AttrForm form = AttrForm::Path;
    // List form: the contents of the group after the path, and the group's span.
    Delimiter delimiter = Delimiter::Parenthesis;
    Range args;
    Span args_span = tokens::call_site;
    // Name-value form: the value after `=`.
    Expr value;
    Range tokens;  // `#[...]` as written

    // The arguments of a list attribute as exactly one string literal; otherwise an
    // error whose message describes what is wrong ("expected attribute arguments in
    // parentheses", "expected string literal", "unexpected token").
    Result<Literal> parse_args_str_lit() const;
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

// ---------------------------------------------------------------------------------
// Fields, variants and the derive input.

enum class FieldsKind { Named, Unnamed, Unit };

struct Field {
    Seq<Attribute> attrs;
    Range vis;
    Option<Ident> ident;  // named fields only
    Type ty;
    Option<Expr> default_value;  // after `=`
    Range tokens;
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

struct Fields {
    FieldsKind kind = FieldsKind::Unit;
    Punctuated<Field, Punct> fields;
    Range tokens;  // the group as written; empty for unit
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

struct Variant {
    Seq<Attribute> attrs;
    Ident ident;
    Fields fields;
    Option<Expr> discriminant;  // after `=`
    Range tokens;  // attributes to discriminant, as written
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

enum class DataKind { Struct, Enum, Union };

struct DeriveInput {
    Seq<Attribute> attrs;
    Range vis;
    Ident ident;
    Generics generics;
    DataKind kind = DataKind::Struct;
    Fields fields;                        // struct and union data
    Punctuated<Variant, Punct> variants;  // enum data
    Range tokens;  // the whole input as written
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

// Parses the whole stream as one struct, enum or union definition; the result borrows
// `input` and keeps its lists in `arena`. Fails on anything else: another item, tokens
// left over, an empty stream, or nesting deeper than `tokens::max_depth`.
Result<DeriveInput> parse_derive_input(const TokenStream& input, Arena& arena);
// Parses the whole stream as a run of attributes (outer or inner), for callers and
// tests that need attributes alone.
Result<Seq<Attribute>> parse_attributes(const TokenStream& input, Arena& arena);

}  // namespace proselabel::syntax
