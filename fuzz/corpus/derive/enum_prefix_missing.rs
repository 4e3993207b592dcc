#[prefix_enum_doc_attributes]
enum Q { /// a
 A }
