/// hard {0} {x:?}
enum E {}
