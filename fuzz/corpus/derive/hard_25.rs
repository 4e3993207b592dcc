#[prefix_enum_doc_attributes]
/// outer
union default { union: u8 }
