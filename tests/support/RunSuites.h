#pragma once

#include <QTest>

namespace velarix::test {

// One test class, made just before its run and gone after it.
template <typename Suite>
int run_suite(int argc, char** argv)
{
    Suite suite;
    return QTest::qExec(&suite, argc, argv);
}

// Runs each test class in turn, in the order given; nonzero when any of them failed.
template <typename... Suites>
int run_suites(int argc, char** argv)
{
    int status = 0;
    ((status |= run_suite<Suites>(argc, argv)), ...);
    return status;
}

} // namespace velarix::test
