// The syntax tree of a Rust type definition, as much of it as a derive reads, and the
// parser that builds it from tokens. Nodes borrow `Range`s of the input buffer, which
// must outlive them, and print back exactly as written through `emit_tokens`; the parts
// a derive looks into (attribute paths and forms, generic parameters and their bounds,
// where-clause predicates, fields, variants) are held in structured form beside them.
//
// Nodes that a derive edits or makes (where clauses, type predicates, bound lists, the
// types and bounds made from parts) print from their structured parts instead, so an
// edit shows in their printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tokens/tokens.hpp"

namespace proselabel::syntax {

using tokens::Cursor;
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
    std::string message;
    Span start = tokens::call_site;
    Span end = tokens::call_site;

    // Spans the node's tokens: its first tree to its last; call-site spans when it has
    // none.
    static Error spanned(std::string message, Range node_tokens);
    static Error at(std::string message, Span span) { return Error{std::move(message), span, span}; }

    void to_compile_error(TokenStream& out) const;
    TokenStream to_compile_error() const;
};

// Either a value or an error.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    const Error& error() const { return *error_; }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

// ---------------------------------------------------------------------------------
// A separated list that remembers a separator after its last value.

template <class T, class P>
class Punctuated {
public:
    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }
    bool ends_with_separator() const { return !values_.empty() && puncts_.size() == values_.size(); }
    bool ends_with_value() const { return !values_.empty() && puncts_.size() < values_.size(); }

    // Appending a value needs the list empty or ending with a separator; appending a
    // separator needs it ending with a value. Callers check; a misuse is a bug.
    void push_value(T value) { values_.push_back(std::move(value)); }
    void push_separator(P punct) { puncts_.push_back(std::move(punct)); }

    const std::vector<T>& values() const { return values_; }
    std::vector<T>& values() { return values_; }
    const std::vector<P>& separators() const { return puncts_; }
    const T& operator[](std::size_t i) const { return values_[i]; }
    T& operator[](std::size_t i) { return values_[i]; }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }
    auto begin() { return values_.begin(); }
    auto end() { return values_.end(); }

    void emit_tokens(TokenStream& out) const {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            tokens::emit(out, values_[i]);
            if (i < puncts_.size()) tokens::emit(out, puncts_[i]);
        }
    }

private:
    std::vector<T> values_;
    std::vector<P> puncts_;  // puncts_[i] follows values_[i]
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
    std::optional<PathSep> leading;
    Punctuated<PathSegment, PathSep> segments;

    // The identifier when the path is exactly one identifier: no leading `::`, one
    // segment, no generic arguments.
    const Ident* get_ident() const;
    bool is_ident(std::string_view text) const;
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
    std::optional<Path> path;  // path types: the path after any qself

    // A path type from one identifier alone.
    static Type from_ident(Ident ident);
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
    std::variant<TraitBound, LifetimeBound, VerbatimBound> value;

    const TraitBound* trait() const { return std::get_if<TraitBound>(&value); }
    bool is_trait() const { return value.index() == 0; }
    bool is_lifetime() const { return value.index() == 1; }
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
    Range attrs;           // outer attributes, as written
    Range tokens;          // the whole parameter as written
    Range default_value;   // `= ...` as written, `=` included; empty when there is none
    std::variant<LifetimeParam, TypeParam, ConstParam> value;

    const TypeParam* type_param() const { return std::get_if<TypeParam>(&value); }
    const LifetimeParam* lifetime_param() const { return std::get_if<LifetimeParam>(&value); }
    const ConstParam* const_param() const { return std::get_if<ConstParam>(&value); }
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
    std::variant<PredicateType, PredicateLifetime> value;

    PredicateType* type() { return std::get_if<PredicateType>(&value); }
    const PredicateType* type() const { return std::get_if<PredicateType>(&value); }
    void emit_tokens(TokenStream& out) const;
};

struct WhereClause {
    Ident where_token;
    Punctuated<WherePredicate, Punct> predicates;  // separated by `,`
    // Nothing at all when there is no predicate.
    void emit_tokens(TokenStream& out) const;
};

struct Generics {
    std::optional<Punct> lt_token;
    Punctuated<GenericParam, Punct> params;
    std::optional<Punct> gt_token;
    std::optional<WhereClause> where_clause;

    std::vector<const GenericParam*> type_params() const;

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
    std::optional<Literal> as_str_lit() const;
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
    std::vector<Attribute> attrs;
    Range vis;
    std::optional<Ident> ident;  // named fields only
    Type ty;
    std::optional<Expr> default_value;  // after `=`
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
    std::vector<Attribute> attrs;
    Ident ident;
    Fields fields;
    std::optional<Expr> discriminant;  // after `=`
    Range tokens;  // attributes to discriminant, as written
    void emit_tokens(TokenStream& out) const { tokens.emit_tokens(out); }
};

enum class DataKind { Struct, Enum, Union };

struct DeriveInput {
    std::vector<Attribute> attrs;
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
// `input`. Fails on anything else: another item, tokens left over, an empty stream, or
// nesting deeper than `tokens::max_depth`.
Result<DeriveInput> parse_derive_input(const TokenStream& input);
// Parses the whole stream as a run of attributes (outer or inner), for callers and
// tests that need attributes alone.
Result<std::vector<Attribute>> parse_attributes(const TokenStream& input);

}  // namespace proselabel::syntax
