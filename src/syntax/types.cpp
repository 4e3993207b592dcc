// Paths, types and bounds. Generic argument lists, `for<...>` binders and qualified
// selves are not parsed into parts: nothing downstream reads inside them, so the parser
// skips them by balancing angle brackets (a `->` never closes one), which accepts every
// form the language has. A group is one step of the cursor, so a skip never looks
// inside one. Types nested in other types are checked and skipped, never built.
#include "syntax/parser.hpp"

#include <cstddef>  // size_t
#include <cstdint>  // uint32_t

namespace proselabel::syntax::detail {

namespace {

// Keywords that can never name a type, field, variant or parameter; the contextual and
// edition-dependent ones (`union`, `async`, `dyn`, `try`, `gen`, ...) are not here.
// Grouped by first byte, so that a name is compared with the few words of its group.
constexpr Str reserved_words[] = {
    "_",     "abstract", "as",     "become", "box",     "break",  "const",   "continue",
    "crate", "do",       "else",   "enum",   "extern",  "false",  "final",   "fn",
    "for",   "if",       "impl",   "in",     "let",     "loop",   "macro",   "match",
    "mod",   "move",     "mut",    "override", "priv",  "pub",    "ref",     "return",
    "Self",  "self",     "static", "struct", "super",   "trait",  "true",    "type",
    "typeof", "unsafe",  "unsized", "use",   "virtual", "where",  "while",   "yield",
};

// The group of a first byte: every word starts with a lowercase letter, `_` or `S`.
constexpr int group_of(char c) { return c >= 'a' && c <= 'z' ? c - 'a' : c == '_' ? 26 : c == 'S' ? 27 : -1; }

struct Groups {
    std::uint8_t begin[28] = {};
    std::uint8_t end[28] = {};
};
constexpr Groups reserved_groups() {
    Groups out;
    for (std::uint8_t i = 0; i < sizeof reserved_words / sizeof reserved_words[0]; ++i) {
        const int g = group_of(reserved_words[i][0]);
        if (out.end[g] == 0) out.begin[g] = i;
        out.end[g] = static_cast<std::uint8_t>(i + 1);
    }
    return out;
}
constexpr Groups reserved_by_first_byte = reserved_groups();
constexpr bool groups_hold_their_words() {
    for (int g = 0; g < 28; ++g) {
        for (int i = reserved_by_first_byte.begin[g]; i < reserved_by_first_byte.end[g]; ++i) {
            if (group_of(reserved_words[i][0]) != g) return false;
        }
    }
    return true;
}
static_assert(groups_hold_their_words(), "the words of a first byte must stand together");

bool is_reserved(const Parser& p, const Token& t) {
    if (t.raw) return false;
    const Str name = p.text(t);
    const int g = group_of(name[0]);
    if (g < 0) return false;
    for (int i = reserved_by_first_byte.begin[g]; i < reserved_by_first_byte.end[g]; ++i) {
        if (name == reserved_words[i]) return true;
    }
    return false;
}

PathSep take_path_sep(Parser& p) {
    PathSep sep;
    sep.first = p.next().span;
    sep.second = p.next().span;
    return sep;
}

bool parse_bound_into(Parser& p, TypeParamBound* out);

// return -> (`->` type)?, after the arguments of a fn pointer or of `Fn(...)` sugar.
bool consume_return_type(Parser& p) {
    if (!p.arrow()) return true;
    p.bump();
    p.bump();
    return skip_type(p, false);
}

// arguments -> `::`? `<` ... `>` | `(` ... `)` (`->` type)?; consumes nothing when absent.
bool consume_path_arguments(Parser& p) {
    if (p.path_sep() && p.punct('<', 2)) {
        p.bump();
        p.bump();
        return skip_angle(p);
    }
    if (p.punct('<')) return skip_angle(p);
    if (p.group(Delimiter::Parenthesis)) {
        p.bump();
        return consume_return_type(p);
    }
    return true;
}

bool starts_bound(const Parser& p) {
    return p.lifetime() || p.punct('?') || p.punct('~') || p.punct('!') || p.path_sep() ||
           p.group(Delimiter::Parenthesis) || p.group(Delimiter::Bracket) || p.group(Delimiter::None) ||
           p.any_ident();
}

// trait-bound -> (`?` | binder | modifier)* path; a modifier other than `?` makes the
// bound verbatim.
bool parse_trait_bound(Parser& p, TraitBound* out, bool& verbatim) {
    verbatim = false;
    for (;;) {
        if (p.punct('?')) {
            p.bump();
            if (out) out->maybe = true;
        } else if (p.ident("for") && p.punct('<', 1)) {
            Range binder;
            if (!consume_binder(p, binder)) return false;
            if (out) out->lifetimes = binder;
        } else if (p.punct('~') || p.punct('!') || p.group(Delimiter::Bracket) ||
                   ((p.ident("const") || p.ident("async")) && p.any_ident(1))) {
            p.bump();
            verbatim = true;
        } else if (p.ident("use") && p.punct('<', 1)) {
            p.bump();
            verbatim = true;
            return skip_angle(p);
        } else {
            break;
        }
    }
    Path* path = out && !verbatim ? &out->path : nullptr;
    if (p.group(Delimiter::None)) {
        // A `$b:path` fragment after `?` or `for<...>`.
        Parser inner = p.inside();
        p.bump();
        if (!parse_path(inner, true, path)) return false;
        return inner.at_end() || inner.fail("expected bound");
    }
    if (!p.path_sep() && !p.any_ident()) return p.fail("expected bound");
    return parse_path(p, true, path);
}

// A bound in an invisible group (a `path` or `ty` fragment): what it holds when that is
// one whole bound, else the group kept verbatim.
void classify_fragment_bound(Parser& p, Range group, TypeParamBound& out) {
    Parser inner = p.inside();
    Context& ctx = p.context();
    bool had_failure = ctx.failed();
    TypeParamBound held;
    bool whole = parse_bound_into(inner, &held) && inner.at_end();
    if (!had_failure) ctx.forget_failure();  // a trial reports nothing
    if (!whole) {
        out = TypeParamBound::of(VerbatimBound{group});
    } else if (const TraitBound* held_trait = held.trait()) {
        TraitBound tb = *held_trait;
        tb.tokens = group;
        out = TypeParamBound::of(tb);
    } else if (held.is_lifetime()) {
        out = TypeParamBound::of(LifetimeBound{group});
    } else {
        out = TypeParamBound::of(VerbatimBound{group});
    }
}

// bound -> lifetime | `(` trait-bound `)` | trait-bound | an invisible group holding one
bool parse_bound_into(Parser& p, TypeParamBound* out) {
    DepthGuard guard(p);
    if (!guard) return false;
    std::uint32_t start = p.pos();
    if (p.lifetime()) {
        p.skip_lifetime();
        if (out) *out = TypeParamBound::of(LifetimeBound{p.since(start)});
        return true;
    }
    if (p.group(Delimiter::None)) {
        Parser at_group = p;
        p.bump();
        if (out) classify_fragment_bound(at_group, p.since(start), *out);
        return true;
    }
    TraitBound tb;
    bool verbatim = false;
    bool parenthesized = p.group(Delimiter::Parenthesis);
    if (parenthesized) {
        Parser inner = p.inside();
        p.bump();
        if (!parse_trait_bound(inner, out ? &tb : nullptr, verbatim)) return false;
        if (!inner.at_end()) return inner.fail("expected `)`");
    } else if (!parse_trait_bound(p, out ? &tb : nullptr, verbatim)) {
        return false;
    }
    if (!out) return true;
    if (verbatim) {
        *out = TypeParamBound::of(VerbatimBound{p.since(start)});
    } else {
        tb.tokens = p.since(start);
        tb.parenthesized = parenthesized;
        *out = TypeParamBound::of(tb);
    }
    return true;
}

}  // namespace

bool parse_name(Parser& p, Ident& out) {
    const Token* t = p.peek();
    if (!t || !t->is_ident() || is_reserved(p, *t)) return p.fail("expected identifier");
    out = p.next_ident();
    return true;
}

// Every group is one step here, so nothing nested in one is counted.
bool skip_angle(Parser& p) {
    Span open_span = p.here();
    std::size_t depth = 0;
    while (!p.at_end()) {
        if (p.arrow()) {
            p.bump();
            p.bump();
            continue;
        }
        const Token& t = p.next();
        if (t.is_punct('<')) {
            ++depth;
        } else if (t.is_punct('>')) {
            if (--depth == 0) return true;
        }
    }
    return p.fail_at("expected `>` to close this `<`", open_span);
}

// path -> `::`? segment (`::` segment)*, segment -> ident arguments?
bool parse_path(Parser& p, bool with_arguments, Path* out) {
    if (p.path_sep()) {
        PathSep sep = take_path_sep(p);
        if (out) out->leading = sep;
    }
    for (;;) {
        if (!p.any_ident()) return p.fail("expected identifier");
        Ident ident = p.next_ident();
        std::uint32_t arguments = p.pos();
        if (with_arguments && !consume_path_arguments(p)) return false;
        if (out) out->segments.push_value(p.arena(), PathSegment{ident, p.since(arguments)});
        if (!(p.path_sep() && p.any_ident(2))) return true;
        PathSep sep = take_path_sep(p);
        if (out) out->segments.push_separator(p.arena(), sep);
    }
}

// binder -> `for` `<` ... `>`
bool consume_binder(Parser& p, Range& out) {
    if (!(p.ident("for") && p.punct('<', 1))) return true;
    std::uint32_t start = p.pos();
    p.bump();
    if (!skip_angle(p)) return false;
    out = p.since(start);
    return true;
}

// bounds -> bound (`+` bound)* `+`?
bool consume_bounds(Parser& p, bool allow_plus, Bounds* out) {
    while (starts_bound(p)) {
        if (out) {
            TypeParamBound bound;
            if (!parse_bound_into(p, &bound)) return false;
            out->push_value(p.arena(), bound);
        } else if (!parse_bound_into(p, nullptr)) {
            return false;
        }
        if (!allow_plus || !p.punct('+')) break;
        Punct plus = p.next_punct();
        if (out) out->push_separator(p.arena(), plus);
    }
    return true;
}

bool parse_bounds(Parser& p, bool allow_plus, Bounds* out) {
    if (!starts_bound(p)) return p.fail("expected bound");
    return consume_bounds(p, allow_plus, out);
}

namespace {

// tuple -> (type (`,` type)* `,`?)?, inside `( )`; one type without a comma is a
// parenthesized type.
bool parse_tuple(Parser& p, TypeKind& kind) {
    std::size_t count = 0;
    bool trailing = false;
    while (!p.at_end()) {
        if (!skip_type(p, true)) return false;
        ++count;
        trailing = false;
        if (p.at_end()) break;
        if (!p.punct(',')) return p.fail("expected `,` or `)`");
        p.bump();
        trailing = true;
    }
    kind = (count == 1 && !trailing) ? TypeKind::Paren : TypeKind::Tuple;
    return true;
}

// bare-fn -> binder? `unsafe`? (`extern` abi?)? `fn` `(...)` (`->` type)?
bool parse_bare_fn(Parser& p) {
    if (p.ident("for")) {
        p.bump();
        if (!skip_angle(p)) return false;
    }
    if (p.ident("unsafe")) p.bump();
    if (p.ident("extern")) {
        p.bump();
        if (p.literal()) p.bump();
    }
    if (!p.ident("fn")) return p.fail("expected `fn`");
    p.bump();
    if (!p.group(Delimiter::Parenthesis)) return p.fail("expected `(`");
    p.bump();
    return consume_return_type(p);
}

bool starts_bare_fn(const Parser& p) { return p.ident("fn") || p.ident("unsafe") || p.ident("extern"); }

// Whether the `for<...>` here belongs to a fn pointer rather than to a trait bound.
bool binder_before_fn(const Parser& p) {
    Parser probe = p;
    probe.bump();
    Context& ctx = p.context();
    bool had_failure = ctx.failed();
    bool found = skip_angle(probe) && starts_bare_fn(probe);
    if (!had_failure) ctx.forget_failure();  // a probe reports nothing; the real parse will
    return found;
}

// `+` bounds after the first bound of an old-style bare trait object.
bool consume_more_bounds(Parser& p, bool allow_plus, TypeKind& kind) {
    if (!allow_plus || !p.punct('+')) return true;
    p.bump();
    kind = TypeKind::TraitObject;
    return consume_bounds(p, true, nullptr);
}

// `dyn` was an ordinary name before it became a keyword; it starts a trait object only
// when a bound follows.
bool starts_dyn_bounds(const Parser& p) {
    Parser probe = p;
    probe.bump();
    return !probe.path_sep() && starts_bound(probe);
}

// `out`, when given, receives the path of a path type.
bool parse_type_kind(Parser& p, bool allow_plus, TypeKind& kind, Type* out) {
    const Token* t = p.peek();
    if (!t) return p.fail("expected type");
    // The keywords below, read once: `is(w)` is `p.ident(w)` for the token here.
    const Str word = t->is_ident() && !t->raw ? p.text(*t) : Str();
    const auto is = [word](Str w) { return word == w; };
    if (t->is_group(Delimiter::None)) {
        p.bump();
        kind = TypeKind::Group;
    } else if (t->is_group(Delimiter::Parenthesis)) {
        Parser inner = p.inside();
        p.bump();
        if (!parse_tuple(inner, kind)) return false;
        if (kind == TypeKind::Paren) return consume_more_bounds(p, allow_plus, kind);
    } else if (t->is_group(Delimiter::Bracket)) {
        Parser inner = p.inside();
        p.bump();
        if (!skip_type(inner, true)) return false;
        kind = TypeKind::Slice;
        if (!inner.at_end()) {
            if (!inner.punct(';')) return inner.fail("expected `;` or `]`");
            inner.bump();
            if (inner.at_end()) return inner.fail("expected expression");
            kind = TypeKind::Array;
        }
    } else if (t->is_punct('&')) {
        p.bump();
        if (p.lifetime()) p.skip_lifetime();
        if (p.ident("mut")) p.bump();
        if (!skip_type(p, false)) return false;
        kind = TypeKind::Reference;
    } else if (t->is_punct('*')) {
        p.bump();
        if (!p.ident("const") && !p.ident("mut")) return p.fail("expected `const` or `mut`");
        p.bump();
        if (!skip_type(p, false)) return false;
        kind = TypeKind::Ptr;
    } else if (t->is_punct('!')) {
        p.bump();
        kind = TypeKind::Never;
    } else if (t->is_punct('<')) {
        if (!skip_angle(p)) return false;
        if (!p.path_sep()) return p.fail("expected `::`");
        PathSep leading = take_path_sep(p);
        Path* path = nullptr;
        if (out) {
            out->has_qself = true;
            out->path = Path{};
            path = &*out->path;
            path->leading = leading;
        }
        if (!parse_path(p, true, path)) return false;
        kind = TypeKind::Path;
    } else if (is("_")) {
        p.bump();
        kind = TypeKind::Infer;
    } else if (is("fn") || is("unsafe") || is("extern") || (is("for") && binder_before_fn(p))) {
        if (!parse_bare_fn(p)) return false;
        kind = TypeKind::BareFn;
    } else if (is("impl") || (is("dyn") && starts_dyn_bounds(p))) {
        kind = is("impl") ? TypeKind::ImplTrait : TypeKind::TraitObject;
        p.bump();
        if (!parse_bounds(p, allow_plus, nullptr)) return false;
    } else if (is("for") || t->is_punct('?')) {
        if (!parse_bounds(p, allow_plus, nullptr)) return false;
        kind = TypeKind::TraitObject;
    } else if (t->is_ident() || p.path_sep()) {
        Path* path = nullptr;
        if (out) {
            out->path = Path{};
            path = &*out->path;
        }
        if (!parse_path(p, true, path)) return false;
        if (p.punct('!') && p.peek(1) && p.peek(1)->is_group() && !p.group(Delimiter::None, 1)) {
            p.bump();
            p.bump();
            kind = TypeKind::Macro;
            return true;
        }
        kind = TypeKind::Path;
        return consume_more_bounds(p, allow_plus, kind);
    } else {
        return p.fail("expected type");
    }
    return true;
}

bool parse_type_into(Parser& p, bool allow_plus, Type* out) {
    DepthGuard guard(p);
    if (!guard) return false;
    std::uint32_t start = p.pos();
    if (out) *out = Type{};
    TypeKind kind = TypeKind::Path;
    if (!parse_type_kind(p, allow_plus, kind, out)) return false;
    if (out) {
        out->kind = kind;
        if (kind != TypeKind::Path) out->path.reset();
        out->tokens = p.since(start);
    }
    return true;
}

}  // namespace

bool parse_type(Parser& p, bool allow_plus, Type& out) { return parse_type_into(p, allow_plus, &out); }

bool skip_type(Parser& p, bool allow_plus) { return parse_type_into(p, allow_plus, nullptr); }

}  // namespace proselabel::syntax::detail
