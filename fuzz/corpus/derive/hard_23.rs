#[prefix_enum_doc_attributes]
/// outer
pub union U<T: Copy> where T: Clone { a: T, b: u32 }
