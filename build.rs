// Compiles the C++ core into a static archive that the proc-macro links. Compiler, flags,
// archiver and C++ runtime are chosen the way Rust build scripts for C and C++ usually
// choose them, so the settings a user already has for `-sys` crates apply here too. The
// core's units and a tiny probe program compile side by side, at most NUM_JOBS at once;
// the probe is linked against the C++ runtime and run while the units still compile, so a
// compiler without C++17, or a runtime that does not match it, is reported as such
// instead of as a wall of source errors or a proc-macro that fails to load.
//
// rustc compiles this file on every cold build, and what it costs is mostly the number of
// std modules whose generic or inline code the file instantiates: under incremental
// compilation (a path dependency) each such module is a codegen unit of its own, about
// 10 ms of CPU. So it keeps to plain loops over strings and vectors, with no threads,
// closures, sorting, slicing of vectors or iterator adaptors, and writes no files but
// the objects.

use std::env;
use std::fs;
use std::process::{self, Child, Command, Stdio};

// The translation units of the crate (src/build/*.cpp), each a bundle of the core's
// sources: every unit costs a fixed start-up, and the core is compiled on every cold
// build, so a few units of even size that run in parallel build fastest. CMake builds
// the same units. The slowest first, so that with fewer jobs than units the last to start
// is the quickest.
const UNITS: &[&str] = &[
    "src/build/syntax.cpp",
    "src/build/tokens.cpp",
    "src/build/macro.cpp",
];

// Compiled beside the units, then linked against the C++ runtime and run: a compiler
// without C++17, or a runtime that does not match the compiler's headers, fails there.
const PROBE: &str = "src/build/probe.cpp";

// A program named by an environment variable: the first word is the program, the rest
// are arguments that go before the project's own (`ccache g++`, `g++ -m64`).
struct Tool {
    program: String,
    args: Vec<String>,
    // The variable that named it, for error messages; empty for the default.
    var: String,
}

impl Tool {
    fn command(&self) -> Command {
        let mut command = Command::new(&self.program);
        for arg in &self.args {
            command.arg(arg);
        }
        command
    }

    fn describe(&self) -> String {
        let mut text = String::from("`");
        text += &self.program;
        for arg in &self.args {
            text = text + " " + arg;
        }
        text += "`";
        if !self.var.is_empty() {
            text = text + " (from " + &self.var + ")";
        }
        text
    }
}

fn main() {
    // Paths are kept as text: they go into the compilers' arguments and cargo's output
    // as text anyway.
    let manifest_dir = var_or_fail("CARGO_MANIFEST_DIR");
    let out_dir = var_or_fail("OUT_DIR");
    // A proc-macro runs inside the compiler, so everything is built for the host, whatever
    // the crate that uses the derive is built for.
    let host = var_or_fail("HOST");

    emit("cargo:rerun-if-changed=build.rs");
    let src_dir = manifest_dir.clone() + "/src";
    // The units include the sources, so every C++ file under src/ counts.
    rerun_if_cxx_changed(&src_dir);

    let cxx = tool(&host, "CXX", "c++");
    let ar = tool(&host, "AR", "ar");
    let mut value = String::new();
    host_var(&host, "CXXFLAGS", &mut value);
    let user_flags = split_words(&value);

    // The runtime to link (empty: none), and what chose it. CXXSTDLIB first; else a
    // `-stdlib=` among the compiler's own arguments or the flags, the last one winning as
    // it does for the compiler; else the platform's usual runtime.
    let mut runtime;
    let runtime_source;
    let stdlib_var = host_var(&host, "CXXSTDLIB", &mut value);
    if !stdlib_var.is_empty() {
        // Blanks around the name are dropped; a library name has none inside.
        runtime = String::new();
        for word in &split_words(&value) {
            runtime += word;
        }
        runtime_source = "set by ".to_string() + &stdlib_var;
    } else {
        runtime = String::new();
        for flag in &cxx.args {
            stdlib_flag(flag, &mut runtime);
        }
        for flag in &user_flags {
            stdlib_flag(flag, &mut runtime);
        }
        if !runtime.is_empty() {
            runtime_source = "from -stdlib=".to_string() + &runtime + " in the compiler flags";
            if runtime.starts_with("lib") {
                runtime = runtime[3..].to_string();
            }
        } else {
            let os = var_or_empty("CARGO_CFG_TARGET_OS");
            runtime = match os.as_str() {
                "macos" | "ios" | "freebsd" | "openbsd" | "netbsd" | "dragonfly" => "c++",
                _ => "stdc++",
            }
            .to_string();
            runtime_source = "the default for ".to_string() + &host;
        }
    }

    let mut flags = Vec::new();
    flags.push("-std=c++17".to_string());
    flags.push("-fPIC".to_string());
    flags.push(opt_flag(&var_or_empty("OPT_LEVEL")).to_string());
    if debug_info() {
        // Line tables only: enough for a backtrace through the core, and nearly free,
        // where full debug info doubles the compile of the parser.
        flags.push("-g1".to_string());
    }
    flags.push("-I".to_string() + &src_dir);
    // The user's flags come last so that they can override the choices above.
    flags.extend(user_flags);

    // The probe first: it is short, and its link then runs while the units compile.
    let mut sources = Vec::new();
    let mut objects = Vec::new();
    sources.push(manifest_dir.clone() + "/" + PROBE);
    objects.push(out_dir.clone() + "/probe.o");
    for unit in UNITS {
        sources.push(manifest_dir.clone() + "/" + unit);
        let name = &unit["src/build/".len()..unit.len() - ".cpp".len()];
        objects.push(out_dir.clone() + "/" + name + ".o");
    }

    // Compilers are started in order, at most NUM_JOBS at once, and waited for in the
    // same order, each finished one making room for the next, so that the errors read in
    // unit order. No threads: their code costs this file's compile more than the waits
    // cost the build.
    let limit = job_limit();
    let mut running: Vec<Child> = Vec::new();
    let mut started = 0;
    let mut finished = 0;
    let mut errors = String::new();
    let mut runtime_error = String::new();
    while finished < sources.len() {
        if started < sources.len() && running.len() < limit {
            let mut command = cxx.command();
            for flag in &flags {
                command.arg(flag);
            }
            command
                .arg("-c")
                .arg(&sources[started])
                .arg("-o")
                .arg(&objects[started]);
            command
                .stdin(Stdio::null())
                .stdout(Stdio::piped())
                .stderr(Stdio::piped());
            match command.spawn() {
                Ok(child) => running.push(child),
                Err(e) => {
                    stop(running);
                    fail(
                        &("cannot run the C++ compiler ".to_string()
                            + &cxx.describe()
                            + " ("
                            + &e.to_string()
                            + "); install one or set CXX to a C++17 compiler"),
                    );
                }
            }
            started += 1;
            continue;
        }
        let child = running.remove(0);
        let index = finished;
        finished += 1;
        let output = match child.wait_with_output() {
            Ok(output) => output,
            Err(e) => {
                stop(running);
                fail(&("cannot wait for the C++ compiler: ".to_string() + &e.to_string()));
            }
        };
        if output.status.success() {
            if index == 0 && !runtime.is_empty() {
                runtime_error =
                    check_runtime(&cxx, &runtime, &runtime_source, &objects[0], &out_dir);
            }
            continue;
        }
        let text = cxx.describe()
            + " failed to compile "
            + &sources[index]
            + ":\n"
            + &String::from_utf8_lossy(&output.stdout)
            + &String::from_utf8_lossy(&output.stderr);
        if index == 0 {
            // The probe needs nothing but C++17, so this compiler cannot serve at all, and
            // the units' errors would only hide that.
            stop(running);
            fail(
                &("the C++ compiler ".to_string()
                    + &cxx.describe()
                    + " cannot compile C++17; set CXX to a C++17 compiler (g++ 8+, clang 7+)\n"
                    + &text),
            );
        }
        errors = errors + &text + "\n";
    }
    // A runtime that does not link is reported after the units' errors.
    errors += &runtime_error;
    if !errors.is_empty() {
        let mut end = errors.len();
        while end > 0 && errors.as_bytes()[end - 1] == b'\n' {
            end -= 1;
        }
        fail(&errors[..end]);
    }

    let archive = out_dir.clone() + "/libproselabel_core.a";
    // A stale archive could keep members of sources that no longer exist.
    let _ = fs::remove_file(&archive);
    let mut command = ar.command();
    command.arg("crs").arg(&archive);
    // The units' objects, after the probe's.
    let mut i = 1;
    while i < objects.len() {
        command.arg(&objects[i]);
        i += 1;
    }
    let problem = match command.status() {
        Ok(status) if status.success() => String::new(),
        Ok(status) => {
            "the archiver ".to_string() + &ar.describe() + " failed (" + &status.to_string() + ")"
        }
        Err(e) => {
            "cannot run the archiver ".to_string() + &ar.describe() + " (" + &e.to_string() + ")"
        }
    };
    if !problem.is_empty() {
        fail(&(problem + "; set AR to a working archiver"));
    }

    emit(&("cargo:rustc-link-search=native=".to_string() + &out_dir));
    emit("cargo:rustc-link-lib=static=proselabel_core");
    if !runtime.is_empty() {
        emit(&("cargo:rustc-link-lib=dylib=".to_string() + &runtime));
    }
}

fn emit(line: &str) {
    println!("{}", line);
}

// `-stdlib=NAME` sets `runtime` to NAME.
fn stdlib_flag(flag: &str, runtime: &mut String) {
    if let Some(name) = flag.strip_prefix("-stdlib=") {
        *runtime = name.to_string();
    }
}

// A variable's value; None when it is unset or not UTF-8.
fn var(name: &str) -> Option<String> {
    match env::var_os(name) {
        Some(value) => value.into_string().ok(),
        None => None,
    }
}

fn var_or_empty(name: &str) -> String {
    var(name).unwrap_or_default()
}

fn var_or_fail(name: &str) -> String {
    match var(name) {
        Some(value) => value,
        None => fail(&(name.to_string() + " is not set, or not valid UTF-8")),
    }
}

// Looks `NAME` up for the host: `NAME_<triple>`, `NAME_<triple with underscores>`,
// `HOST_NAME`, then `NAME`. The first one set wins, even if empty; each one looked at is
// one cargo must rerun the script for. Returns the variable that was set, and stores its
// value; an empty name when none is.
fn host_var(host: &str, name: &str, value: &mut String) -> String {
    let mut underscored = String::new();
    let bytes = host.as_bytes();
    let mut start = 0;
    let mut i = 0;
    while i < bytes.len() {
        if bytes[i] == b'-' {
            underscored = underscored + &host[start..i] + "_";
            start = i + 1;
        }
        i += 1;
    }
    underscored += &host[start..];
    let candidates = [
        name.to_string() + "_" + host,
        name.to_string() + "_" + &underscored,
        "HOST_".to_string() + name,
        name.to_string(),
    ];
    let mut i = 0;
    while i < candidates.len() {
        let var = &candidates[i];
        i += 1;
        // A triple without dashes names the same variable twice.
        if i == 2 && underscored == host {
            continue;
        }
        emit(&("cargo:rerun-if-env-changed=".to_string() + var));
        if let Some(os_value) = env::var_os(var) {
            match os_value.into_string() {
                Ok(text) => *value = text,
                Err(_) => fail(&(var.to_string() + " is not valid UTF-8")),
            }
            return var.to_string();
        }
    }
    value.clear();
    String::new()
}

// Splits on ASCII whitespace, as the shell would without quotes.
fn split_words(value: &str) -> Vec<String> {
    let mut words = Vec::new();
    let bytes = value.as_bytes();
    let mut start = 0;
    let mut i = 0;
    while i <= bytes.len() {
        if i == bytes.len() || bytes[i].is_ascii_whitespace() {
            if i > start {
                words.push(value[start..i].to_string());
            }
            start = i + 1;
        }
        i += 1;
    }
    words
}

// A variable that is set but blank means the default, as an unset one does.
fn tool(host: &str, name: &str, default: &str) -> Tool {
    let mut value = String::new();
    let var = host_var(host, name, &mut value);
    let mut args = split_words(&value);
    if args.is_empty() {
        return Tool {
            program: default.to_string(),
            args,
            var: String::new(),
        };
    }
    let program = args.remove(0);
    Tool { program, args, var }
}

fn rerun_if_cxx_changed(dir: &str) {
    let entries = match fs::read_dir(dir) {
        Ok(entries) => entries,
        Err(_) => return,
    };
    for entry in entries {
        let entry = match entry {
            Ok(entry) => entry,
            Err(_) => continue,
        };
        let name = match entry.file_name().into_string() {
            Ok(name) => name,
            Err(_) => continue,
        };
        let path = dir.to_string() + "/" + &name;
        let is_dir = match entry.file_type() {
            Ok(kind) => kind.is_dir(),
            Err(_) => false,
        };
        if is_dir {
            rerun_if_cxx_changed(&path);
        } else if name.ends_with(".cpp") || name.ends_with(".hpp") {
            emit(&("cargo:rerun-if-changed=".to_string() + &path));
        }
    }
}

// The one place where the C++ optimisation level is chosen. cargo builds proc-macros
// with OPT_LEVEL 0 unless a profile's build-override says otherwise, and every use of the
// derive runs the core, so even then it is optimised, at `-Og`: against `-O1` it halves
// the compile of the core (1.2 s of CPU instead of 1.9 s, 0.4 s instead of 0.6 s on the
// slowest unit) and runs the core about 1.5 times as long, a few microseconds per
// derive, which only a crate with hundreds of thousands of derives would notice; `-O0`
// saves a fifth of the compile (0.27 s of CPU) and runs the core six times as long. A
// build-override that asks for speed gets it.
fn opt_flag(opt_level: &str) -> &'static str {
    match opt_level {
        "2" => "-O1",
        "3" => "-O2",
        "s" | "z" => "-Os",
        _ => "-Og",
    }
}

fn debug_info() -> bool {
    match var("DEBUG") {
        Some(v) => !matches!(v.as_str(), "" | "false" | "0" | "none"),
        None => false,
    }
}

// Links the compiled probe the way rustc will link the proc-macro (with its linker,
// which adds no C++ runtime of its own) and runs it, so that a runtime that does not
// match the compiler fails here, with its name, and not when rustc loads the derive.
// Returns the problem, or an empty string.
fn check_runtime(cxx: &Tool, name: &str, source: &str, object: &str, out_dir: &str) -> String {
    // cargo names the linker it gives rustc for this build, if one is configured.
    let linker = match var("RUSTC_LINKER") {
        Some(linker) => linker,
        None => "cc".to_string(),
    };
    let program = out_dir.to_string() + "/probe" + env::consts::EXE_SUFFIX;
    let runtime = "the C++ runtime `".to_string() + name + "` (" + source + ")";
    let advice = "; set CXXSTDLIB to the runtime of that compiler (`stdc++` for libstdc++, `c++` \
                  for libc++), or to an empty value to link none";
    let mut command = Command::new(&linker);
    command
        .arg(object)
        .arg("-l".to_string() + name)
        .arg("-o")
        .arg(&program);
    match command.output() {
        Ok(o) if o.status.success() => {}
        Ok(o) => {
            return runtime
                + " does not link with code from the C++ compiler "
                + &cxx.describe()
                + advice
                + "\n"
                + &String::from_utf8_lossy(&o.stderr)
        }
        Err(e) => {
            return "cannot run the linker `".to_string()
                + &linker
                + "` ("
                + &e.to_string()
                + ") to check the C++ runtime `"
                + name
                + "`"
        }
    }
    match Command::new(&program).output() {
        Ok(o) if o.status.success() => String::new(),
        Ok(o) => {
            "a program linked with ".to_string()
                + &runtime[4..]
                + " does not run ("
                + &o.status.to_string()
                + ")"
                + advice
                + "\n"
                + &String::from_utf8_lossy(&o.stderr)
        }
        Err(e) => {
            "cannot run ".to_string()
                + &program
                + ", linked with "
                + &runtime[4..]
                + ": "
                + &e.to_string()
                + advice
        }
    }
}

// cargo passes its `-j` as NUM_JOBS; without it, one compiler per core.
fn job_limit() -> usize {
    if let Some(value) = var("NUM_JOBS") {
        if let Ok(n) = value.parse::<usize>() {
            if n > 0 {
                return n;
            }
        }
    }
    match std::thread::available_parallelism() {
        Ok(n) => n.get(),
        Err(_) => 4,
    }
}

// Ends the compilers still running, so that none outlives a failed build.
fn stop(running: Vec<Child>) {
    for mut child in running {
        let _ = child.kill();
        let _ = child.wait();
    }
}

fn fail(message: &str) -> ! {
    eprintln!("error: proselabel: {}", message);
    process::exit(1);
}
