#pragma once

// A dbus-daemon of the test's own, with the stand-in for logind (logind_standin) on it unless
// asked otherwise: the program's sleep inhibitor speaks real D-Bus, and the stand-in tells what
// it was asked and when the descriptor it gave was closed. Linux only.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace velarix::test {

class PrivateBus {
public:
    struct Opciones {
        bool logind = true;
        int retraso_ms = 0; // how long logind takes to answer
    };
    PrivateBus(const QString& folder, Opciones o);
    explicit PrivateBus(const QString& folder) : PrivateBus(folder, Opciones{}) {}
    ~PrivateBus();

    // Empty when the bus (and logind, when asked for) are up; else what went wrong.
    const QString& problem() const { return m_problem; }
    const QString& address() const { return m_address; }
    // The stand-in's lines so far about inhibitors of `who` ("Velarix"; Chromium takes its own).
    QStringList events(const QString& who = QStringLiteral("Velarix"));
    // Waits (events running) until the stand-in has said `n` such lines.
    bool wait_events(int n, int ms = 5000);
    // Inhibitors of "Velarix" given and not yet released.
    int held();

private:
    QString m_problem;
    QString m_address;
    std::unique_ptr<QProcess> m_daemon;
    std::unique_ptr<QProcess> m_logind;
    QStringList m_events;
};

} // namespace velarix::test
