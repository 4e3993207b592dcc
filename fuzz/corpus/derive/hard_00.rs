/// hard {0} {x:?}
struct Unit;
