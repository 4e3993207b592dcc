#[prefix_enum_doc_attributes]
/// outer
pub enum E<'a> { A, B(&'a str,), C { x: u8, y: (u8, u8) }, }
