/// r {r#type}
struct r#struct { r#type: u8 }
