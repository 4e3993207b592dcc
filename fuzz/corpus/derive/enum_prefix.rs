/// outer {0}
#[prefix_enum_doc_attributes]
pub enum P<T> {
    /// first {0}
    A(T),
    /// second {name:?}
    B { name: T },
    /// third
    C = 3,
}
