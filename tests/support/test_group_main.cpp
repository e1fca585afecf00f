// SPDX-License-Identifier: MIT
// The `main` of an executable that holds several test programs (test_main.hpp): runs the
// test whose source file the first argument names, with the remaining arguments.
#include "test_main.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace marovin::test_support {
namespace {

// Registered during static initialisation, hence a function's static (its order among
// the files is unspecified).
std::map<std::string, test_main>& registered()
{
    static std::map<std::string, test_main> tests;
    return tests;
}

bool ends_with_path(const std::string& file, const std::string& tail)
{
    return file.size() > tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0 &&
           file[file.size() - tail.size() - 1] == '/';
}

} // namespace

bool register_test(const char* source_file, test_main main)
{
    if (!registered().emplace(source_file, main).second) {
        std::fprintf(stderr, "two tests are registered for %s\n", source_file);
        std::exit(2);
    }
    return true;
}

} // namespace marovin::test_support

int main(int argc, char* argv[])
{
    using namespace marovin::test_support;
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s TEST_SOURCE [QtTest options]\ntests in this program:\n",
                     argv[0]);
        for (const auto& [file, main] : registered())
            std::fprintf(stderr, "  %s\n", file.c_str());
        return 2;
    }
    const std::string wanted = argv[1];
    const test_main* found = nullptr;
    for (const auto& [file, main] : registered())
        if (file == wanted || ends_with_path(file, wanted)) {
            if (found) {
                std::fprintf(stderr, "%s names more than one test\n", argv[1]);
                return 2;
            }
            found = &main;
        }
    if (!found) {
        std::fprintf(stderr, "no test %s in %s\n", argv[1], argv[0]);
        return 2;
    }
    // The test sees its own name as the program and the options after it.
    argv[1] = argv[0];
    return (*found)(argc - 1, argv + 1);
}
