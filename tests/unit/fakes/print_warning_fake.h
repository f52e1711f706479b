// Records the messages that image code hands to print_warning, for host tests
// of code that warns without linking the early console.
#pragma once

#include <string>
#include <vector>

extern "C" void print_warning(const char *msg);

std::vector<std::string> &print_warning_fake_messages();
void print_warning_fake_reset();
