// Programs a test starts (the kit's programs, the tools, the shells and peers) are sanitized too, but
// they skip the leak check at their exit: it scans every library's data and costs a short program
// as much again as its whole run, and the tests start thousands of them. Memory errors in them are
// still caught, and leaks are looked for where the libraries run inside the test programs, which
// keep their own check at exit (it was set up from the options before this runs).
#include <cstdlib>
#include <string>

extern "C" int ovtest_children_skip_leak_check;
int ovtest_children_skip_leak_check = [] {
#ifdef __SANITIZE_ADDRESS__
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string all = options ? options : "";
    if (!all.empty()) all += ':';
    ::setenv("ASAN_OPTIONS", (all + "detect_leaks=0").c_str(), 1);
#endif
    return 1;
}();
