#include "webdriver/Process.h"

#include "webdriver/Errors.h"
#include "win/WinProcess.h"

#include <QDir>

namespace velarix::webdriver {

// The calls themselves live in win/WinProcess (Qt-free, tested under Wine); this is the Qt face.
struct Process::Impl {
    win::Spawned spawned;
};

std::unique_ptr<Process> Process::start(const QString& program, const QStringList& arguments, Options options)
{
    win::SpawnRequest request;
    request.program = QDir::toNativeSeparators(program).toStdWString();
    for (const QString& a : arguments)
        request.arguments.push_back(a.toStdWString());
    request.hide_console = options.hide_console;
    for (const auto& [name, value] : options.environment)
        request.environment.emplace_back(name.toStdWString(), value.toStdWString());

    auto impl = std::make_unique<Impl>();
    std::wstring why;
    if (!win::spawn(request, impl->spawned, &why))
        throw LaunchError(LAUNCH_ERROR,
                          QStringLiteral("No se pudo iniciar %1: %2").arg(program, QString::fromStdWString(why)));
    return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Process::Process(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Uses the default grace, so destroying a Process may wait for its tree to end.
Process::~Process()
{
    terminate_tree();
}

qint64 Process::pid() const
{
    return m_impl->spawned.pid();
}

bool Process::running()
{
    return m_impl->spawned.running();
}

void Process::terminate_tree(std::chrono::milliseconds grace)
{
    // Passes plain milliseconds, 5000 for the default. The target type is unsigned, so grace must
    // not be negative.
    m_impl->spawned.terminate_tree(static_cast<unsigned long>(grace.count()));
}

} // namespace velarix::webdriver
