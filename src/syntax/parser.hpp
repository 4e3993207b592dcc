// The parser's internals, shared by its files. `Parser` walks one run of trees of the
// input buffer (a group's contents get a parser of their own) and carries the failure
// context of the whole parse; copying it is a trial parse. The grammar functions
// declared below are the productions that one file of the parser uses from another.
//
// A failure records the first message, a string constant, so that a trial that fails
// allocates nothing, with its span, and unwinds by returning false. Every list a parse
// builds is pushed into the arena of the context, which the caller of the parser owns. Group nesting is
// checked before anything is parsed; recursion without groups (`&&&&T`,
// `fn() -> fn() -> T`) is bounded by `DepthGuard`, so no input exhausts the stack.
// Helpers that take a node by pointer keep nothing when it is null: nested types,
// bounds and attributes that no caller reads are skipped without building them.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint32_t

#include "syntax/syntax.hpp"
#include "tokens/tokens.hpp"

namespace proselabel::syntax::detail {

struct Context {
    explicit Context(Arena& lists) : arena(&lists) {}

    Arena* arena;
    Str message;  // the first failure; no data while there is none
    Span span = tokens::call_site;
    std::size_t depth = 0;

    bool failed() const { return message.data() != nullptr; }
    // Forgets a failure that only a trial parse saw.
    void forget_failure() { message = Str(); }
    Error error() const { return Error::at(message, span); }
};

class Parser {
public:
    // `end_span` is where a failure about a missing token at the end points.
    Parser(Cursor cursor, Span end_span, Context& ctx) : cursor_(cursor), end_span_(end_span), ctx_(&ctx) {}

    bool at_end() const { return cursor_.at_end(); }
    const Token* peek(std::size_t ahead = 0) const { return ahead ? cursor_.peek(ahead) : cursor_.peek(); }
    void bump() { cursor_.bump(); }
    const Token& next() { return cursor_.next(); }
    Ident next_ident() { return Ident::of(cursor_.stream(), cursor_.next()); }
    Punct next_punct() {
        const Token& t = cursor_.next();
        return Punct{t.ch, t.spacing, t.span};
    }
    // The rest of the run, which the parser then has passed.
    Range take_rest() {
        Range rest = cursor_.rest();
        cursor_ = Cursor(cursor_.stream(), cursor_.end(), cursor_.end());
        return rest;
    }

    std::uint32_t pos() const { return cursor_.pos(); }
    Range since(std::uint32_t start) const { return cursor_.range_from(start); }
    Str text(const Token& t) const { return cursor_.text(t); }
    Span here() const { return at_end() ? end_span_ : cursor_.peek()->span; }
    // A parser over the contents of the current tree, a group; a failure at their end
    // points at the group.
    Parser inside() const { return Parser(cursor_.contents(), cursor_.peek()->span, *ctx_); }
    // Whether the run holds exactly one tree, an invisible group.
    bool only_invisible_group() const {
        return cursor_.group(Delimiter::None) && cursor_.pos() + cursor_.peek()->width() == cursor_.end();
    }

    bool punct(char ch, std::size_t ahead = 0) const { return cursor_.punct(ch, ahead); }
    bool ident(Str text, std::size_t ahead = 0) const { return cursor_.ident(text, ahead); }
    bool any_ident(std::size_t ahead = 0) const { return cursor_.any_ident(ahead); }
    bool group(Delimiter d, std::size_t ahead = 0) const { return cursor_.group(d, ahead); }
    bool literal(std::size_t ahead = 0) const { return cursor_.literal(ahead); }
    bool path_sep(std::size_t ahead = 0) const {
        const Token* t = peek(ahead);
        return t && t->is_punct(':') && t->spacing == tokens::Spacing::Joint && punct(':', ahead + 1);
    }
    // A single colon, not the start of `::`.
    bool colon() const { return punct(':') && !path_sep(); }
    bool arrow(std::size_t ahead = 0) const {
        const Token* t = peek(ahead);
        return t && t->is_punct('-') && t->spacing == tokens::Spacing::Joint && punct('>', ahead + 1);
    }
    // `'a`, or a `$lt:lifetime` fragment, which arrives as an invisible group holding one.
    bool lifetime() const { return plain_lifetime() || lifetime_fragment(); }
    bool plain_lifetime() const { return punct('\'') && any_ident(1); }
    bool lifetime_fragment() const {
        if (!group(Delimiter::None) || cursor_.peek()->size != 2) return false;
        Cursor inner = cursor_.contents();
        return inner.punct('\'') && inner.any_ident(1);
    }
    // At a lifetime: its name.
    Ident lifetime_ident() const {
        Cursor c = plain_lifetime() ? cursor_ : cursor_.contents();
        c.bump();
        return Ident::of(c.stream(), *c.peek());
    }
    void skip_lifetime() {
        if (plain_lifetime()) cursor_.bump();
        cursor_.bump();
    }

    bool fail(Str message) const { return fail_at(message, here()); }
    bool fail_at(Str message, Span span) const {
        if (!ctx_->failed()) {
            ctx_->message = message;
            ctx_->span = span;
        }
        return false;
    }
    Context& context() const { return *ctx_; }
    Arena& arena() const { return *ctx_->arena; }

private:
    Cursor cursor_;
    Span end_span_;
    Context* ctx_;
};

// Bounds the recursion that group nesting does not.
class DepthGuard {
public:
    explicit DepthGuard(const Parser& p) : ctx_(&p.context()) {
        ok_ = ++ctx_->depth <= tokens::max_depth;
        if (!ok_) p.fail("input is nested too deeply");
    }
    ~DepthGuard() { --ctx_->depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    explicit operator bool() const { return ok_; }

private:
    Context* ctx_;
    bool ok_;
};

// types.cpp
bool parse_name(Parser& p, Ident& out);  // an identifier that is no reserved word
bool skip_angle(Parser& p);              // at `<`: up to its `>`
bool parse_path(Parser& p, bool with_arguments, Path* out);
bool consume_binder(Parser& p, Range& out);  // `for<...>`
bool parse_type(Parser& p, bool allow_plus, Type& out);
bool skip_type(Parser& p, bool allow_plus);  // a required type, kept by nobody
bool consume_bounds(Parser& p, bool allow_plus, Bounds* out);
bool parse_bounds(Parser& p, bool allow_plus, Bounds* out);

// generics.cpp
bool consume_generics(Parser& p, Generics& out);
bool consume_where_clause(Parser& p, Generics& out);

// items.cpp
bool consume_attributes(Parser& p, Seq<Attribute>* out);
// One more than the commas among the trees ahead at this level, up to the end or, with
// `stop_at_body`, to the first `where`, `;` or braced group: room enough for the
// comma-separated list that starts here, which then never copies itself as it grows.
std::uint32_t list_room(const Parser& p, bool stop_at_body);
bool parse_expr(Parser& p, Expr& out);

}  // namespace proselabel::syntax::detail
