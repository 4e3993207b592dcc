// Generation of the `Display` impl: dispatch on the data kind, the anonymous const
// frame, struct and enum impls, and the inference of `Display` bounds. The where-clause
// functions keep what they make in `arena`.
#pragma once

#include <initializer_list>

#include "base.hpp"
#include "syntax/syntax.hpp"
#include "tokens/tokens.hpp"

namespace proselabel::expand {

// Where-clause building blocks.
syntax::WhereClause new_empty_where_clause();
syntax::PredicateType new_empty_where_type_predicate(Arena& arena, tokens::Ident ident);
syntax::Path join_paths(Arena& arena, std::initializer_list<Str> name_segments, bool omit_leading_separator);
void add_display_constraint_to_type_predicate(Arena& arena, syntax::PredicateType& predicate);
void append_where_clause_type_predicate(Arena& arena, syntax::WhereClause& where_clause,
                                        const syntax::PredicateType& predicate);

// Bound inference: every type parameter without a trait bound gets
// `::core::fmt::Display`, in declaration order; linear in the number of parameters and
// predicates. Works on a clone of `where_clause`, which stays as it is.
syntax::WhereClause generate_where_clause(Arena& arena, const syntax::Generics& generics,
                                          const syntax::WhereClause* where_clause);
void ensure_where_clause_has_display_for_all_unconstrained_members(
    Arena& arena, syntax::WhereClause& where_clause, const Vec<const syntax::GenericParam*>& params);
void ensure_display_in_where_clause_for_type(Arena& arena, syntax::WhereClause& where_clause,
                                             tokens::Ident ident);

// The impls; an empty stream for a struct without a message.
syntax::Result<tokens::TokenStream> impl_struct(const syntax::DeriveInput& input,
                                               const syntax::Fields& data);
syntax::Result<tokens::TokenStream> impl_enum(
    const syntax::DeriveInput& input, const syntax::Punctuated<syntax::Variant, tokens::Punct>& data);

// The impl wrapped in `#[allow(...)] const _: () = { ... };`, or the error.
syntax::Result<tokens::TokenStream> derive(const syntax::DeriveInput& input);

}  // namespace proselabel::expand
