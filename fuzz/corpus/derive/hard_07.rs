#[prefix_enum_doc_attributes]
/// outer
struct S<T: Into<Vec<u8>>, U = Box<dyn Fn() -> u8>>(T, U);
