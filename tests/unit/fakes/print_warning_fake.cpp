// Keeps the messages handed to print_warning for the test to read.
#include "tests/unit/fakes/print_warning_fake.h"

std::vector<std::string> &print_warning_fake_messages() {
    static std::vector<std::string> messages;
    return messages;
}

void print_warning_fake_reset() {
    print_warning_fake_messages().clear();
}

extern "C" void print_warning(const char *msg) {
    print_warning_fake_messages().emplace_back(msg);
}
