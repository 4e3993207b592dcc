#![deny(warnings)]

use proselabel::Display;
use std::fmt;

fn check(cases: &[(&dyn fmt::Display, &str)]) {
    for (i, (value, expected)) in cases.iter().enumerate() {
        assert_eq!(value.to_string(), *expected, "case {}", i);
    }
}

/// a unit struct
#[derive(Display)]
struct Unit;

/// named {a} and {b}
#[derive(Display)]
struct Named {
    a: u8,
    b: &'static str,
}

/// tuple {0} then {1} then {0}
#[derive(Display)]
struct Tuple(u8, char);

/// empty braces
#[derive(Display)]
struct EmptyBraces {}

/// empty parentheses
#[derive(Display)]
struct EmptyParens();

/// unused fields are bound all the same
#[derive(Display)]
struct Unused(u8, u16);

/// keyword fields stay raw
#[derive(Display)]
struct Keyword {
    r#type: u8,
    r#match: u8,
}

#[test]
fn every_struct_kind() {
    check(&[
        (&Unit, "a unit struct"),
        (&Named { a: 1, b: "two" }, "named 1 and two"),
        (&Tuple(7, 'x'), "tuple 7 then x then 7"),
        (&EmptyBraces {}, "empty braces"),
        (&EmptyParens(), "empty parentheses"),
        (&Unused(1, 2), "unused fields are bound all the same"),
        (
            &Keyword {
                r#type: 1,
                r#match: 2,
            },
            "keyword fields stay raw",
        ),
    ]);
}

/**
 * a block comment
 *
 *   ** keeps  inner  blanks **
 */
#[derive(Display)]
struct Block;

/** one line block */
#[derive(Display)]
struct OneLineBlock;

///    padded line comment   
#[derive(Display)]
struct Padded;

#[doc = "tab\there, \"quoted\", \u{e9}t\u{e9}, back\\slash\r\n  * second line  "]
#[derive(Display)]
struct Escaped;

#[doc = r#"raw "quotes" {0}"#]
#[derive(Display)]
struct RawDoc(u8);

#[doc = "  \n * \n\r\n"]
#[derive(Display)]
struct BlankDoc;

#[doc = "no-break space\u{a0}"]
#[derive(Display)]
struct NoBreakSpace;

#[doc = "\u{3000}ideographic space\u{3000}"]
#[derive(Display)]
struct IdeographicSpace;

// The rewritten literal must spell these so that rustc accepts it.
#[doc = "right\u{202e}to\u{2066}left\u{200b}{0}"]
#[derive(Display)]
struct DirectionControls(u8);

#[test]
fn doc_comments_are_cleaned() {
    check(&[
        (&Block, "a block comment\n\n** keeps  inner  blanks **"),
        (&OneLineBlock, "one line block"),
        (&Padded, "padded line comment"),
        (
            &Escaped,
            "tab\there, \"quoted\", \u{e9}t\u{e9}, back\\slash\nsecond line",
        ),
        (&RawDoc(3), "raw \"quotes\" 3"),
        (&BlankDoc, ""),
        (&NoBreakSpace, "no-break space"),
        (&IdeographicSpace, "ideographic space"),
        (&DirectionControls(1), "right\u{202e}to\u{2066}left\u{200b}1"),
    ]);
}

/// the doc comment loses
#[derive(Display)]
#[proselabel("  the attribute wins  * {0} ")]
struct Override(u8);

/// first line
/// second line
#[derive(Display)]
#[proselabel("several doc lines are fine beside the attribute")]
struct OverrideMultiLine;

#[derive(Display)]
#[proselabel(r"raw {0:?}")]
#[proselabel(not, read)]
struct OverrideRaw(&'static str);

#[derive(Display)]
#[proselabel["brackets {0}"]]
struct OverrideBrackets(u8);

#[derive(Display)]
#[proselabel{"braces {0}"}]
struct OverrideBraces(u8);

/// first line wins
/// second line is ignored
#[derive(Display)]
#[ignore_extra_doc_attributes]
struct IgnoreExtra;

/// prefix has no effect on a struct
#[derive(Display)]
#[prefix_enum_doc_attributes]
struct PrefixOnStruct;

#[test]
fn attributes() {
    check(&[
        (&Override(5), "  the attribute wins  * 5 "),
        (
            &OverrideMultiLine,
            "several doc lines are fine beside the attribute",
        ),
        (&OverrideRaw("r"), "raw \"r\""),
        (&OverrideBrackets(1), "brackets 1"),
        (&OverrideBraces(2), "braces 2"),
        (&IgnoreExtra, "first line wins"),
        (&PrefixOnStruct, "prefix has no effect on a struct"),
    ]);
}

#[derive(Display)]
#[proselabel("{0:?} {1:>8}| {1:<6}| {2:#x} {2:03}")]
struct Specs(&'static str, &'static str, u32);

/// {name:?} {name:>8}| {count:03} {count:#x}
#[derive(Display)]
struct NamedSpecs {
    name: &'static str,
    count: u32,
}

/// {{0}} {{{0}}} {{}} }}{1}{{
#[derive(Display)]
struct Braces(u8, u8);

#[test]
fn field_references() {
    check(&[
        (
            &Specs("a", "b", 10),
            &format!("{:?} {:>8}| {:<6}| {:#x} {:03}", "a", "b", "b", 10, 10),
        ),
        (
            &NamedSpecs {
                name: "ab",
                count: 10,
            },
            &format!("{:?} {:>8}| {:03} {:#x}", "ab", "ab", 10, 10),
        ),
        (&Braces(1, 2), "{0} {1} {} }2{"),
    ]);
}

/// formatter = {formatter}
#[derive(Display)]
struct FieldNamedFormatter {
    formatter: u8,
}

#[test]
fn a_field_named_formatter_prints() {
    check(&[(&FieldNamedFormatter { formatter: 9 }, "formatter = 9")]);
}
