#[prefix_enum_doc_attributes]
/// outer
pub struct S { pub a: u8, pub(crate) b: &'static str, }
