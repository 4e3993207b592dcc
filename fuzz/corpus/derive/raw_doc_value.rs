#[doc = r#"raw \n {x} "quoted""#]
struct R { x: u8 }
