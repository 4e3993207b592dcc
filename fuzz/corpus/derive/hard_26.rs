/// hard {0} {x:?}
enum try<async, dyn> { await(async), gen { r#struct: dyn }, r#fn }
