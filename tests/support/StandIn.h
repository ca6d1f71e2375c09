#pragma once

// Programs that stand in for Chrome or ChromeDriver: a /bin/sh script on Debian, a copy of the
// stand-in .exe (standin.cpp) carrying the same behaviour on Windows, which cannot start scripts.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velarix::test {

struct StandIn {
    QStringList out; // lines on standard output
    QStringList err; // lines on standard error
    int exit_code = 0;
    bool runs_forever = false; // runs until it is ended
};

// The program's bytes, e.g. to pack into a ZIP.
QByteArray stand_in_bytes(const StandIn& behaviour);

// "" on Debian, ".exe" on Windows: what a program's file name ends with.
QString program_suffix();

// Writes the program as `path` plus the suffix, executable, and returns its full path.
QString write_stand_in_program(const QString& path, const StandIn& behaviour);

} // namespace velarix::test
