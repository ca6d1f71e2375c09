/*
 * Turns a described behaviour into a startable program: a shell script, or on Windows a prepared
 * executable with instructions appended. Either way the standard output lines come first, then the
 * error lines, then the optional endless run and the exit status.
 */
#include "support/StandIn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velarix::test {

namespace {

#ifndef _WIN32
QByteArray quoted(const QString& text)
{
    QByteArray q = text.toUtf8();
    // A single quote cannot be escaped inside single quotes, so the string is closed, given an
    // escaped quote and reopened: it's becomes 'it'\''s'.
    q.replace('\'', "'\\''");
    return '\'' + q + '\'';
}
#endif

} // namespace

QByteArray stand_in_bytes(const StandIn& b)
{
#ifdef _WIN32
    QFile exe(QStringLiteral(VELARIX_STANDIN_EXE));
    if (!exe.open(QIODevice::ReadOnly))
        return {};
    // This marker must match the one standin.cpp searches for in its own file.
    QByteArray bytes = exe.readAll() + "\n#velarix-stand-in#\n";
    for (const QString& l : b.out)
        bytes += "out " + l.toUtf8() + '\n';
    for (const QString& l : b.err)
        bytes += "err " + l.toUtf8() + '\n';
    if (b.runs_forever)
        bytes += "forever\n";
    bytes += "exit " + QByteArray::number(b.exit_code) + '\n';
    return bytes;
#else
    QByteArray s = "#!/bin/sh\n";
    for (const QString& l : b.out)
        s += "echo " + quoted(l) + '\n';
    for (const QString& l : b.err)
        s += "echo " + quoted(l) + " >&2\n";
    if (b.runs_forever)
        s += "exec sleep 600\n";
    s += "exit " + QByteArray::number(b.exit_code) + '\n';
    return s;
#endif
}

QString program_suffix()
{
#ifdef _WIN32
    return QStringLiteral(".exe");
#else
    return {};
#endif
}

QString write_stand_in_program(const QString& path, const StandIn& behaviour)
{
    const QString full = path + program_suffix();
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(stand_in_bytes(behaviour)) < 0)
        return {};
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                     | QFile::ReadOther | QFile::ExeOther);
    return full;
}

} // namespace velarix::test
