#[ignore_extra_doc_attributes]
/// one
/// two
enum X { /// a
 /// b
 V, #[proselabel("p {0}")] W(u8) }
