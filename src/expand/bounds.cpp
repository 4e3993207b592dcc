// Inference of `Display` bounds. The impl's where clause is the type's own with
// `::core::fmt::Display` added for every type parameter that has no trait bound
// anywhere: the bound joins the first predicate written on exactly that parameter, or a
// new predicate is appended. One pass over the parameters and one over the predicates
// fill a table of distinct parameter names (declaration order, found through a small
// open-addressing hash index over their text), recording for each name whether it has
// a trait bound and which predicate first names it; a last pass over the table edits
// or appends. The cost is linear in parameters plus predicates, and the output follows
// declaration order, so equal input gives equal output.
#include "expand/expand.hpp"

#include <cstddef>  // size_t
#include <cstdint>  // uint32_t, uint64_t
#include <utility>  // move

#include "abort.hpp"

namespace proselabel::expand {

using syntax::PredicateType;
using syntax::WhereClause;
using syntax::WherePredicate;
using tokens::Ident;
using tokens::Punct;
using tokens::Spacing;

namespace {

constexpr std::uint32_t none = UINT32_MAX;

Punct alone(char ch) { return Punct{ch, Spacing::Alone, tokens::call_site}; }

// The predicate's bounded type as one identifier; a qualified path never is one.
const Ident* named_ident(const WherePredicate& predicate) {
    const PredicateType* type = predicate.type();
    return type ? type->bounded_ty.as_single_ident() : nullptr;
}

bool has_trait_bound(const syntax::Bounds& bounds) {
    for (const auto& bound : bounds) {
        if (bound.is_trait()) return true;
    }
    return false;
}

// One distinct parameter name. A repeated name keeps its first identifier (and span)
// and takes the later parameter's own bounds, as the lookup by name always did.
struct Entry {
    Ident ident;
    bool bound = false;
    std::uint32_t first_predicate = none;
};

// Entries in declaration order, with an open-addressing index from identifier to entry.
class NameTable {
public:
    explicit NameTable(std::size_t capacity) {
        std::size_t slots = 8;
        while (slots < capacity * 2) slots *= 2;
        slots_.assign(slots, none);
        entries_.reserve(capacity);
    }

    Entry* find(const Ident& ident) {
        const std::uint32_t at = slots_[probe(ident)];
        return at == none ? nullptr : &entries_[at];
    }
    // The entry named `ident`, made when there is none yet.
    Entry& find_or_add(const Ident& ident) {
        const std::size_t slot = probe(ident);
        if (slots_[slot] == none) {
            slots_[slot] = static_cast<std::uint32_t>(entries_.size());
            entries_.push_back(Entry{ident});
        }
        return entries_[slots_[slot]];
    }
    std::vector<Entry>& entries() { return entries_; }

private:
    static std::uint64_t hash(const Ident& ident) {
        std::uint64_t h = ident.raw ? 0x9e3779b97f4a7c15ull : 0xcbf29ce484222325ull;
        for (const char c : ident.name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        return h;
    }
    // The slot that holds `ident`, or the empty slot where it would go.
    std::size_t probe(const Ident& ident) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(hash(ident)) & mask;
        while (slots_[slot] != none && entries_[slots_[slot]].ident != ident) slot = (slot + 1) & mask;
        return slot;
    }
    std::vector<std::uint32_t> slots_;  // entry indices; never more than half full
    std::vector<Entry> entries_;
};

void add_display_bound_or_predicate(WhereClause& where_clause, const Entry& entry) {
    if (entry.first_predicate != none) {
        add_display_constraint_to_type_predicate(*where_clause.predicates[entry.first_predicate].type());
        return;
    }
    PredicateType predicate = new_empty_where_type_predicate(entry.ident);
    add_display_constraint_to_type_predicate(predicate);
    append_where_clause_type_predicate(where_clause, std::move(predicate));
}

}  // namespace

// ---------------------------------------------------------------------------------
// Where-clause building blocks.

WhereClause new_empty_where_clause() {
    WhereClause clause;
    clause.where_token = Ident::from_parts("where", false, tokens::call_site);
    return clause;
}

PredicateType new_empty_where_type_predicate(Ident ident) {
    PredicateType predicate;
    predicate.bounded_ty = syntax::Type::from_ident(ident);
    predicate.colon = alone(':');
    return predicate;
}

syntax::Path join_paths(const std::vector<std::string_view>& name_segments, bool omit_leading_separator) {
    if (name_segments.empty()) abort_expansion("assertion failed: !name_segments.is_empty()");
    // The second colon of each `::` is mixed-site, as a path written inside a
    // macro_rules macro would be.
    const syntax::PathSep separator{tokens::call_site, tokens::mixed_site};
    syntax::Path path;
    if (!omit_leading_separator) path.leading = separator;
    bool first = true;
    for (const std::string_view name : name_segments) {
        if (!first) path.segments.push_separator(separator);
        first = false;
        path.segments.push_value(syntax::PathSegment{Ident(name, tokens::call_site), tokens::Range{}});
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
    predicate.bounds.push_value(syntax::TypeParamBound{std::move(bound)});
}

void append_where_clause_type_predicate(WhereClause& where_clause, PredicateType predicate) {
    // A trailing comma the user wrote already separates the new predicate.
    if (where_clause.predicates.ends_with_value()) where_clause.predicates.push_separator(alone(','));
    where_clause.predicates.push_value(WherePredicate{std::move(predicate)});
}

// ---------------------------------------------------------------------------------
// Bound inference.

void ensure_display_in_where_clause_for_type(WhereClause& where_clause, Ident ident) {
    for (auto& predicate : where_clause.predicates) {
        const Ident* named = named_ident(predicate);
        if (named && *named == ident) {
            add_display_constraint_to_type_predicate(*predicate.type());
            return;
        }
    }
    PredicateType predicate = new_empty_where_type_predicate(ident);
    add_display_constraint_to_type_predicate(predicate);
    append_where_clause_type_predicate(where_clause, std::move(predicate));
}

void ensure_where_clause_has_display_for_all_unconstrained_members(
    WhereClause& where_clause, const std::vector<const syntax::GenericParam*>& params) {
    if (params.empty()) return;
    NameTable table(params.size());
    for (const syntax::GenericParam* param : params) {
        const syntax::TypeParam* type_param = param->type_param();
        if (!type_param) continue;
        table.find_or_add(type_param->ident).bound = has_trait_bound(type_param->bounds);
    }
    const auto& predicates = where_clause.predicates;
    for (std::size_t i = 0; i < predicates.size(); ++i) {
        const Ident* ident = named_ident(predicates[i]);
        if (!ident) continue;
        Entry* entry = table.find(*ident);
        if (!entry) continue;
        if (entry->first_predicate == none) entry->first_predicate = static_cast<std::uint32_t>(i);
        entry->bound = entry->bound || has_trait_bound(predicates[i].type()->bounds);
    }
    // Appending never names another entry's identifier, so the recorded indices hold.
    for (const Entry& entry : table.entries()) {
        if (!entry.bound) add_display_bound_or_predicate(where_clause, entry);
    }
}

WhereClause generate_where_clause(const syntax::Generics& generics, const WhereClause* where_clause) {
    WhereClause clause = where_clause ? *where_clause : new_empty_where_clause();
    ensure_where_clause_has_display_for_all_unconstrained_members(clause, generics.type_params());
    return clause;
}

}  // namespace proselabel::expand
