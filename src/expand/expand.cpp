// The `Display` impl of a struct or an enum, wrapped in `const _: () = { ... };`.
//
// Both impls share one head: the split generics, `::core::fmt::Display`, the type, the
// generated where clause and the signature of `fmt`; they differ in the body, a `let`
// that destructures `self` before the struct's `write!`, or a `match self` with one arm
// per variant. The where clause is the type's own with `::core::fmt::Display` added for
// every type parameter that has no trait bound anywhere: the bound joins the first
// predicate written on exactly that parameter, or a new predicate is appended. The
// parameters are visited in declaration order so equal input gives equal output.
#include "expand/expand.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abort.hpp"
#include "attr/attr.hpp"

namespace proselabel {

using syntax::DeriveInput;
using syntax::Fields;
using syntax::FieldsKind;
using syntax::PredicateType;
using syntax::Result;
using syntax::WhereClause;
using syntax::WherePredicate;
using tokens::Delimiter;
using tokens::Group;
using tokens::Ident;
using tokens::Punct;
using tokens::Spacing;
using tokens::TokenStream;

namespace detail {

// The trait bounds found for one type-parameter name, the parameter's own first.
struct ConstraintEntry {
    Ident ident;
    std::vector<syntax::TypeParamBound> bounds;
};
// Kept in declaration order (and searched linearly) so the appended predicates follow
// the parameters' order.
using ConstraintMap = std::vector<ConstraintEntry>;

ConstraintMap extract_trait_constraints_from_source(
    const WhereClause& where_clause, const std::vector<const syntax::GenericParam*>& params);

}  // namespace detail

namespace {

Punct alone(char ch) { return Punct{ch, Spacing::Alone, tokens::call_site}; }

// The predicate's bounded type as one identifier; a qualified path never is one.
const Ident* named_ident(const WherePredicate& predicate) {
    if (predicate.kind != WherePredicate::Kind::Type) return nullptr;
    return predicate.type.bounded_ty.as_single_ident();
}

void append_trait_bounds(std::vector<syntax::TypeParamBound>& out, const syntax::Bounds& bounds) {
    for (const auto& bound : bounds) {
        if (bound.kind == syntax::BoundKind::Trait) out.push_back(bound);
    }
}

detail::ConstraintEntry* find_entry(detail::ConstraintMap& map, const Ident& ident) {
    for (auto& entry : map) {
        if (entry.ident == ident) return &entry;
    }
    return nullptr;
}

// What binds the fields: `{ a, b }` for named fields, `(_0, _1)` for unnamed ones,
// nothing for a unit struct or variant.
std::optional<Group> bindings(const Fields& fields) {
    TokenStream inner;
    switch (fields.kind) {
        case FieldsKind::Named: {
            std::vector<Ident> names;
            for (const auto& field : fields.fields) {
                if (field.ident) names.push_back(*field.ident);
            }
            tokens::append_separated(inner, names, alone(','));
            return Group{Delimiter::Brace, std::move(inner), tokens::call_site};
        }
        case FieldsKind::Unnamed: {
            std::vector<Ident> names;
            for (std::size_t i = 0; i < fields.fields.size(); ++i) {
                names.emplace_back("_" + std::to_string(i), tokens::call_site);
            }
            tokens::append_separated(inner, names, alone(','));
            return Group{Delimiter::Parenthesis, std::move(inner), tokens::call_site};
        }
        case FieldsKind::Unit:
            break;
    }
    return std::nullopt;
}

// The head both impls share; `formatter` is mixed-site so that a field of that name,
// bound in the body with the user's span, does not shadow the parameter.
TokenStream impl_display(const DeriveInput& input, const TokenStream& impl_generics,
                         const TokenStream& ty_generics, const WhereClause& where_clause,
                         TokenStream body) {
    static const tokens::Template head(
        "impl #impl_generics ::core::fmt::Display for #name #ty_generics #where_clause {"
        "    fn fmt(&self, #formatter: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {"
        "        #body"
        "    }"
        "}");
    const Ident formatter("formatter", tokens::mixed_site);
    return head.expand({{"impl_generics", impl_generics},
                        {"name", input.ident},
                        {"ty_generics", ty_generics},
                        {"where_clause", where_clause},
                        {"formatter", formatter},
                        {"body", std::move(body)}});
}

const WhereClause* own_where_clause(const syntax::Generics& generics) {
    return generics.where_clause ? &*generics.where_clause : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Where-clause building blocks.

WhereClause new_empty_where_clause() {
    WhereClause clause;
    clause.where_token = Ident("where", tokens::call_site);
    return clause;
}

PredicateType new_empty_where_type_predicate(Ident ident) {
    PredicateType predicate;
    predicate.bounded_ty = syntax::Type::from_ident(std::move(ident));
    predicate.colon = alone(':');
    return predicate;
}

syntax::Path join_paths(const std::vector<std::string>& name_segments, bool omit_leading_separator) {
    if (name_segments.empty()) abort_expansion("assertion failed: !name_segments.is_empty()");
    // The second colon of each `::` is mixed-site, as a path written inside a
    // macro_rules macro would be.
    const syntax::PathSep separator{tokens::call_site, tokens::mixed_site};
    syntax::Path path;
    if (!omit_leading_separator) path.leading = separator;
    bool first = true;
    for (const auto& name : name_segments) {
        if (!first) path.segments.push_separator(separator);
        first = false;
        path.segments.push_value(syntax::PathSegment{Ident(name, tokens::call_site), std::nullopt});
    }
    return path;
}

void add_display_constraint_to_type_predicate(PredicateType& predicate) {
    syntax::TraitBound bound;
    bound.path = join_paths({"core", "fmt", "Display"}, false);
    // A `+` the user left after the last bound already separates the new one.
    if (predicate.bounds.ends_with_value()) predicate.bounds.push_separator(alone('+'));
    // A colon written right before `;` or `{` arrives joint and would glue to our `::`.
    if (predicate.bounds.empty()) predicate.colon.spacing = Spacing::Alone;
    predicate.bounds.push_value(syntax::TypeParamBound::from_trait(std::move(bound)));
}

void append_where_clause_type_predicate(WhereClause& where_clause, PredicateType predicate) {
    // A trailing comma the user wrote already separates the new predicate.
    if (where_clause.predicates.ends_with_value()) where_clause.predicates.push_separator(alone(','));
    WherePredicate wrapped;
    wrapped.kind = WherePredicate::Kind::Type;
    wrapped.type = std::move(predicate);
    where_clause.predicates.push_value(std::move(wrapped));
}

// ---------------------------------------------------------------------------------
// Bound inference.

detail::ConstraintMap detail::extract_trait_constraints_from_source(
    const WhereClause& where_clause, const std::vector<const syntax::GenericParam*>& params) {
    ConstraintMap map;
    for (const auto* param : params) {
        std::vector<syntax::TypeParamBound> bounds;
        append_trait_bounds(bounds, param->bounds);
        // A repeated name keeps the first key (and its span) with the later bounds.
        if (auto* entry = find_entry(map, param->ident)) {
            entry->bounds = std::move(bounds);
        } else {
            map.push_back(ConstraintEntry{param->ident, std::move(bounds)});
        }
    }
    for (const auto& predicate : where_clause.predicates) {
        const Ident* ident = named_ident(predicate);
        if (!ident) continue;
        if (auto* entry = find_entry(map, *ident)) append_trait_bounds(entry->bounds, predicate.type.bounds);
    }
    return map;
}

void ensure_display_in_where_clause_for_type(WhereClause& where_clause, Ident ident) {
    for (auto& predicate : where_clause.predicates) {
        const Ident* named = named_ident(predicate);
        if (named && *named == ident) {
            add_display_constraint_to_type_predicate(predicate.type);
            return;
        }
    }
    PredicateType predicate = new_empty_where_type_predicate(std::move(ident));
    add_display_constraint_to_type_predicate(predicate);
    append_where_clause_type_predicate(where_clause, std::move(predicate));
}

void ensure_where_clause_has_display_for_all_unconstrained_members(
    WhereClause& where_clause, const std::vector<const syntax::GenericParam*>& params) {
    detail::ConstraintMap map = detail::extract_trait_constraints_from_source(where_clause, params);
    for (auto& entry : map) {
        if (entry.bounds.empty()) ensure_display_in_where_clause_for_type(where_clause, std::move(entry.ident));
    }
}

WhereClause generate_where_clause(const syntax::Generics& generics, const WhereClause* where_clause) {
    WhereClause clause = where_clause ? *where_clause : new_empty_where_clause();
    ensure_where_clause_has_display_for_all_unconstrained_members(clause, generics.type_params());
    return clause;
}

// ---------------------------------------------------------------------------------
// The impls.

Result<TokenStream> impl_struct(const DeriveInput& input, const Fields& data) {
    const TokenStream impl_generics = input.generics.impl_generics();
    const TokenStream ty_generics = input.generics.ty_generics();
    // Built before any attribute is read, so it happens even when reading aborts.
    const WhereClause where_clause = generate_where_clause(input.generics, own_where_clause(input.generics));

    const AttrsHelper helper(input.attrs);
    std::optional<Display> display = helper.display(input.attrs);
    if (!display) return TokenStream();

    TokenStream pattern;
    if (data.kind == FieldsKind::Unit) {
        tokens::emit(pattern, Ident("_", tokens::call_site));
    } else {
        tokens::emit(pattern, Ident("Self", tokens::call_site));
        tokens::emit(pattern, bindings(data));
    }
    static const tokens::Template body_template(
        "#[allow(unused_variables)] let #pattern = self; #display");
    TokenStream body = body_template.expand({{"pattern", std::move(pattern)}, {"display", *display}});
    return impl_display(input, impl_generics, ty_generics, where_clause, std::move(body));
}

Result<TokenStream> impl_enum(const DeriveInput& input,
                              const syntax::Punctuated<syntax::Variant, Punct>& data) {
    const TokenStream impl_generics = input.generics.impl_generics();
    const TokenStream ty_generics = input.generics.ty_generics();
    const WhereClause where_clause = generate_where_clause(input.generics, own_where_clause(input.generics));

    const AttrsHelper helper(input.attrs);
    // Every variant is read before anything is decided, so an abort from any variant
    // comes before the errors below.
    std::vector<std::optional<VariantDisplay>> messages;
    messages.reserve(data.size());
    bool any_message = false;
    for (const auto& variant : data) {
        messages.push_back(helper.display_with_input(input.attrs, variant.attrs));
        any_message = any_message || messages.back().has_value();
    }

    if (data.empty()) {
        static const tokens::Template empty_body(
            "unreachable!(\"empty enums cannot be instantiated and thus cannot be printed\")");
        return impl_display(input, impl_generics, ty_generics, where_clause, empty_body.expand({}));
    }
    if (!any_message) return syntax::Error::spanned("Missing doc comments", input.tokens);

    // Every arm ends in a comma, the last one included.
    static const tokens::Template arm_template("Self:: #variant #bindings => { #display },");
    TokenStream arms;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const syntax::Variant& variant = data[i];
        if (!messages[i]) return syntax::Error::spanned("missing doc comment", variant.tokens);
        const std::optional<Group> pattern = bindings(variant.fields);
        arm_template.expand(arms, {{"variant", variant.ident}, {"bindings", pattern}, {"display", *messages[i]}});
    }
    static const tokens::Template body_template("#[allow(unused_variables)] match self { #arms }");
    TokenStream body = body_template.expand({{"arms", std::move(arms)}});
    return impl_display(input, impl_generics, ty_generics, where_clause, std::move(body));
}

Result<TokenStream> derive(const DeriveInput& input) {
    Result<TokenStream> implementation = [&]() -> Result<TokenStream> {
        switch (input.kind) {
            case syntax::DataKind::Struct:
                return impl_struct(input, input.fields);
            case syntax::DataKind::Enum:
                return impl_enum(input, input.variants);
            case syntax::DataKind::Union:
                break;
        }
        return syntax::Error::spanned("Unions are not supported", input.tokens);
    }();
    if (!implementation) return implementation;
    static const tokens::Template frame(
        "#[allow(non_upper_case_globals, unused_attributes, unused_qualifications)]"
        "const _: () = { #implementation };");
    return frame.expand({{"implementation", std::move(implementation.value())}});
}

}  // namespace proselabel
