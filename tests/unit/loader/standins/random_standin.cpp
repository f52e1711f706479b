// Stand-in for mix_random_bits in placement tests: scripted values.
// This definition replaces base/random.cpp's by link order: loader_standins
// comes before loader_host in LOADER_TEST_LIBS (tests/unit/loader/CMakeLists.txt).
#include "base/random.h"
#include "tests/unit/loader/standins/standins.h"

static std::vector<uint64_t> script;
static size_t next_value;
static std::vector<std::string> purposes;

void random_script(std::vector<uint64_t> values) {
    script = std::move(values);
    next_value = 0;
}
std::vector<std::string> &random_purposes() {
    return purposes;
}

extern "C" uint64_t mix_random_bits(const char *purpose) {
    purposes.push_back(purpose);
    if (script.empty())
        return 0;
    uint64_t v = script[next_value < script.size() ? next_value : script.size() - 1];
    next_value++;
    return v;
}
