// The smallest translated program: start-up, one statement, the end. With the argument BARE it
// returns at once, before any run-time work: what loading its libraries alone costs.
#include <cstring>

#include "basic/tests/kit/kit.h"

namespace {

void vMAIN() {
    KIT_PROC("MAIN");
    STEP(10, nullptr, 1);
    KIT_RETURN();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "BARE") == 0) return 0;
    static const kit::Program program{.source = "minimal.b", .mainProc = vMAIN};
    return kit::Main(argc, argv, program);
}
