#![deny(warnings)]

use proselabel::Display;

// Fragments reach the derive wrapped in invisible groups; the derive must see through them.
macro_rules! declare_struct {
    ($(#[$m:meta])* $name:ident($t:ty)) => {
        #[derive(Display)]
        $(#[$m])*
        struct $name($t);
    };
}

macro_rules! declare_enum {
    ($(#[$m:meta])* $name:ident { $($(#[$vm:meta])* $variant:ident { $field:ident: $t:ty }),* $(,)? }) => {
        #[derive(Display)]
        $(#[$m])*
        enum $name {
            $($(#[$vm])* $variant { $field: $t }),*
        }
    };
}

macro_rules! declare_with_literal {
    ($name:ident, $doc:literal, $t:ty) => {
        #[doc = $doc]
        #[derive(Display)]
        struct $name<T>($t, T);
    };
}

macro_rules! declare_with_expr {
    ($name:ident, $doc:expr) => {
        #[derive(Display)]
        #[proselabel($doc)]
        struct $name;
    };
}

declare_struct! {
    /// wraps {0:?}
    Wrapped(Vec<u8>)
}

declare_struct! {
    #[proselabel("attribute {0}")]
    FromAttribute(&'static str)
}

declare_enum! {
    /// the enum
    #[prefix_enum_doc_attributes]
    Shapes {
        /// width {width}
        Wide { width: u32 },
        /// height {height:>3}
        Tall { height: Option<u8> },
    }
}

declare_with_literal!(FromLiteral, "literal {0} {1}", u8);
declare_with_expr!(FromExpr, "expression");

#[test]
fn types_declared_by_macro_rules() {
    assert_eq!(Wrapped(vec![1, 2]).to_string(), "wraps [1, 2]");
    assert_eq!(FromAttribute("x").to_string(), "attribute x");
    assert_eq!(Shapes::Wide { width: 3 }.to_string(), "the enum: width 3");
    assert_eq!(Shapes::Tall { height: Some(4) }.to_string(), "the enum: height Some(4)");
    assert_eq!(FromLiteral(1, 'z').to_string(), "literal 1 z");
    assert_eq!(FromExpr.to_string(), "expression");
}
