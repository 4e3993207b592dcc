// Inference of `Display` bounds. The impl's where clause is the type's own with
// `::core::fmt::Display` added for every type parameter that has no trait bound
// anywhere: the bound joins the first predicate written on exactly that parameter, or a
// new predicate is appended. One pass over the parameters and one over the predicates
// fill a table of distinct parameter names (declaration order, found through a small
// open-addressing hash index over their text), recording for each name whether it has
// a trait bound and which predicate first names it; a last pass over the table edits
// or appends. The cost is linear in parameters plus predicates, and the output follows
// declaration order, so equal input gives equal output.
//
// The clause edited is a clone whose predicate list is its own; a predicate that gains
// a bound first takes its own copy of its bound list, so the parsed input, which shares
// those lists, never changes.
#include "expand/expand.hpp"

#include <cstddef>  // size_t
#include <cstdint>  // uint32_t, uint64_t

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
    std::uint64_t hash = 0;
    bool bound = false;
    std::uint32_t first_predicate = none;
};

// Entries in declaration order, with an open-addressing index from identifier to entry.
class NameTable {
public:
    explicit NameTable(std::size_t capacity) {
        std::size_t slots = 8;
        while (slots < capacity * 2) slots *= 2;
        slots_.reserve(slots);
        for (std::size_t i = 0; i < slots; ++i) slots_.push_back(none);
        entries_.reserve(capacity);
    }

    Entry* find(const Ident& ident) {
        const std::uint32_t at = slots_[static_cast<std::uint32_t>(probe(ident, hash(ident)))];
        return at == none ? nullptr : &entries_[at];
    }
    // The entry named `ident`, made when there is none yet.
    Entry& find_or_add(const Ident& ident) {
        const std::uint64_t h = hash(ident);
        const std::uint32_t slot = static_cast<std::uint32_t>(probe(ident, h));
        if (slots_[slot] == none) {
            slots_[slot] = entries_.size();
            Entry entry;
            entry.ident = ident;
            entry.hash = h;
            entries_.push_back(entry);
        }
        return entries_[slots_[slot]];
    }
    const Vec<Entry>& entries() const { return entries_; }

private:
    static std::uint64_t hash(const Ident& ident) {
        std::uint64_t h = ident.raw ? 0x9e3779b97f4a7c15ull : 0xcbf29ce484222325ull;
        for (const char c : ident.name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        return h;
    }
    // The slot that holds `ident` (whose hash is `h`), or the empty slot where it would
    // go; names are compared only when their hashes match.
    std::size_t probe(const Ident& ident, std::uint64_t h) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(h ^ (h >> 29)) & mask;
        for (;;) {
            const std::uint32_t at = slots_[static_cast<std::uint32_t>(slot)];
            if (at == none) return slot;
            const Entry& entry = entries_[at];
            if (entry.hash == h && entry.ident == ident) return slot;
            slot = (slot + 1) & mask;
        }
    }
    Vec<std::uint32_t> slots_;  // entry indices; never more than half full
    Vec<Entry> entries_;
};

// The list `::core::fmt::Display`, made once per where clause and held by every
// predicate that gains no other bound: it has no spare room, so pushing to any holder
// copies it first.
syntax::Bounds display_bounds(Arena& arena) {
    syntax::TraitBound bound;
    bound.path = join_paths(arena, {"core", "fmt", "Display"}, false);
    const syntax::TypeParamBound value = syntax::TypeParamBound::of(bound);
    syntax::Bounds out;
    out.values() = Seq<syntax::TypeParamBound>::copy_of(arena, &value, 1);
    return out;
}

void add_bound(Arena& arena, PredicateType& predicate, const syntax::Bounds& display) {
    if (predicate.bounds.empty()) {
        // A colon written right before `;` or `{` arrives joint and would glue to our `::`.
        predicate.colon.spacing = Spacing::Alone;
        predicate.bounds = display;
        return;
    }
    // The list may be shared with the predicate it was copied from, which must not change.
    predicate.bounds = predicate.bounds.clone(arena);
    // A `+` the user left after the last bound already separates the new one.
    if (predicate.bounds.ends_with_value()) predicate.bounds.push_separator(arena, alone('+'));
    predicate.bounds.push_value(arena, display[0]);
}

void append_display_predicate(Arena& arena, WhereClause& where_clause, Ident ident,
                              const syntax::Bounds& display) {
    PredicateType predicate = new_empty_where_type_predicate(arena, ident);
    add_bound(arena, predicate, display);
    append_where_clause_type_predicate(arena, where_clause, predicate);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Where-clause building blocks.

WhereClause new_empty_where_clause() {
    WhereClause clause;
    clause.where_token = Ident::from_parts("where", false, tokens::call_site);
    return clause;
}

PredicateType new_empty_where_type_predicate(Arena& arena, Ident ident) {
    PredicateType predicate;
    predicate.bounded_ty = syntax::Type::from_ident(arena, ident);
    predicate.colon = alone(':');
    return predicate;
}

syntax::Path join_paths(Arena& arena, std::initializer_list<Str> name_segments, bool omit_leading_separator) {
    if (name_segments.size() == 0) abort_expansion("assertion failed: !name_segments.is_empty()");
    // The second colon of each `::` is mixed-site, as a path written inside a
    // macro_rules macro would be.
    const syntax::PathSep separator{tokens::call_site, tokens::mixed_site};
    syntax::Path path;
    if (!omit_leading_separator) path.leading = separator;
    bool first = true;
    for (const Str name : name_segments) {
        if (!first) path.segments.push_separator(arena, separator);
        first = false;
        path.segments.push_value(arena, syntax::PathSegment{Ident(name, tokens::call_site), tokens::Range{}});
    }
    return path;
}

void add_display_constraint_to_type_predicate(Arena& arena, PredicateType& predicate) {
    add_bound(arena, predicate, display_bounds(arena));
}

void append_where_clause_type_predicate(Arena& arena, WhereClause& where_clause, const PredicateType& predicate) {
    // A trailing comma the user wrote already separates the new predicate.
    if (where_clause.predicates.ends_with_value()) where_clause.predicates.push_separator(arena, alone(','));
    where_clause.predicates.push_value(arena, WherePredicate::of(predicate));
}

// ---------------------------------------------------------------------------------
// Bound inference.

void ensure_display_in_where_clause_for_type(Arena& arena, WhereClause& where_clause, Ident ident) {
    for (auto& predicate : where_clause.predicates) {
        const Ident* named = named_ident(predicate);
        if (named && *named == ident) {
            add_display_constraint_to_type_predicate(arena, *predicate.type());
            return;
        }
    }
    append_display_predicate(arena, where_clause, ident, display_bounds(arena));
}

void ensure_where_clause_has_display_for_all_unconstrained_members(
    Arena& arena, WhereClause& where_clause, const Vec<const syntax::GenericParam*>& params) {
    if (params.empty()) return;
    NameTable table(params.size());
    for (const syntax::GenericParam* param : params) {
        const syntax::TypeParam* type_param = param->type_param();
        if (!type_param) continue;
        table.find_or_add(type_param->ident).bound = has_trait_bound(type_param->bounds);
    }
    auto& predicates = where_clause.predicates;
    for (std::uint32_t i = 0; i < predicates.size(); ++i) {
        const Ident* ident = named_ident(predicates[i]);
        if (!ident) continue;
        Entry* entry = table.find(*ident);
        if (!entry) continue;
        if (entry->first_predicate == none) entry->first_predicate = i;
        entry->bound = entry->bound || has_trait_bound(predicates[i].type()->bounds);
    }
    std::uint32_t unbound = 0;
    std::uint32_t appended = 0;
    for (const Entry& entry : table.entries()) {
        unbound += !entry.bound;
        appended += !entry.bound && entry.first_predicate == none;
    }
    if (unbound == 0) return;
    // Room for every predicate and comma to come, so the lists grow at most once.
    predicates.reserve(arena, predicates.size() + appended);
    const syntax::Bounds display = display_bounds(arena);
    // Appending never names another entry's identifier, so the recorded indices hold.
    for (const Entry& entry : table.entries()) {
        if (entry.bound) continue;
        if (entry.first_predicate != none) {
            add_bound(arena, *predicates[entry.first_predicate].type(), display);
        } else {
            append_display_predicate(arena, where_clause, entry.ident, display);
        }
    }
}

WhereClause generate_where_clause(Arena& arena, const syntax::Generics& generics, const WhereClause* where_clause) {
    WhereClause clause = where_clause ? where_clause->clone(arena) : new_empty_where_clause();
    ensure_where_clause_has_display_for_all_unconstrained_members(arena, clause, generics.type_params());
    return clause;
}

}  // namespace proselabel::expand
