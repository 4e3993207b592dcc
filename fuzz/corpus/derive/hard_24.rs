/// hard {0} {x:?}
struct union { default: u8, auto: u8, raw: u8, safe: u8, macro_rules: u8, r#type: u8, async: u8, dyn: u8, try: u8, gen: u8, await: u8, union: union }
