/// empty
enum Never {}
