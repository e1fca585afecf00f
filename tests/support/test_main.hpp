// SPDX-License-Identifier: MIT
// Several test programs in one executable. Each test file still ends with Qt's
// QTEST_MAIN, QTEST_GUILESS_MAIN or QTEST_APPLESS_MAIN; this header (part of the tests'
// precompiled headers, so every test file has it before its own lines) turns the `main`
// that those macros define into a function registered under the file's name. The
// executable's `main` (test_group_main.cpp) runs the one test its first argument names:
//     marovin_tests_gui batch/test_batch.cpp [QtTest's options...]
// CTest calls it that way under the test's own name, so each test is still a process of
// its own, with its own application object, exactly as a program of its own would be.
#pragma once

#include <QTest>

namespace marovin::test_support {

using test_main = int (*)(int argc, char* argv[]);

// Registers a test's main under its source file (the __FILE__ of the test). Returns true;
// the executable ends with a message when two tests register the same file.
bool register_test(const char* source_file, test_main main);

} // namespace marovin::test_support

// Qt's own body of `main` (qtest.h, Qt 6), in a function of the file's own instead.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                 \
    static int marovin_test_main(int argc, char* argv[])                                    \
    {                                                                                       \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                             \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                  \
        __VA_ARGS__                                                                         \
        TestObject tc;                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&tc, argc, argv);                                               \
    }                                                                                       \
    [[maybe_unused]] static const bool marovin_test_registered =                            \
        marovin::test_support::register_test(__FILE__, marovin_test_main);
