#include "core/SupportLog.h"

#include "core/FileErrorText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace velarix::core {

QString SupportLog::default_folder()
{
    // GenericDataLocation is %LOCALAPPDATA% on Windows and ~/.local/share elsewhere.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Velarix/registros");
}

SupportLog& SupportLog::instance()
{
    static SupportLog log;
    return log;
}

void SupportLog::open(const QString& folder, Clock now)
{
    QString problem;
    {
        std::lock_guard lock(m_mutex);
        m_folder = folder;
        m_pending.clear();
        m_now = now ? std::move(now) : Clock([] { return QDateTime::currentDateTime(); });
        m_warned = false;
        const QString made = crear_carpeta(folder);
        if (made.isEmpty())
            remove_old(m_now().date());
        else
            problem = made;
    }
    if (!problem.isEmpty())
        append({}, problem); // says where and why, once
    else
        diagnostic(session_header());
}

QString SupportLog::session_header()
{
    return QStringLiteral("Velarix %1 · %2 · %3 %4 · %5")
        .arg(QStringLiteral(VELARIX_VERSION), QSysInfo::prettyProductName(), QSysInfo::kernelType(),
             QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
}

namespace {

QtMessageHandler g_previous_handler = nullptr;

void to_support_log(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    SupportLog& log = SupportLog::instance();
    if (type == QtFatalMsg || log.folder().isEmpty()) {
        if (g_previous_handler) {
            g_previous_handler(type, context, message);
        } else {
            std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
            if (type == QtFatalMsg)
                std::abort();
        }
        return;
    }
    log.diagnostic(message);
}

} // namespace

void SupportLog::take_qt_messages()
{
    const QtMessageHandler previous = qInstallMessageHandler(to_support_log);
    if (previous != to_support_log)
        g_previous_handler = previous;
}

void SupportLog::close()
{
    std::lock_guard lock(m_mutex);
    m_folder.clear();
}

void SupportLog::set_warn(Warn warn)
{
    QString pending;
    {
        std::lock_guard lock(m_mutex);
        m_warn = warn;
        if (warn)
            pending = std::exchange(m_pending, QString());
    }
    if (!pending.isEmpty())
        warn(pending);
}

QString SupportLog::folder() const
{
    std::lock_guard lock(m_mutex);
    return m_folder;
}

QString SupportLog::file_for(const QDate& day) const
{
    std::lock_guard lock(m_mutex);
    return m_folder + QStringLiteral("/velarix-") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

void SupportLog::write(Level level, const QString& text)
{
    append(level_name(level), text);
}

void SupportLog::diagnostic(const QString& text)
{
    append(QStringLiteral("diagnóstico"), text);
}

// An empty tag carries the cause of a failed open: only the warning is given.
void SupportLog::append(const QString& tag, const QString& text)
{
    Warn warn;
    QString warning;
    {
        std::lock_guard lock(m_mutex);
        if (m_folder.isEmpty() || m_warned)
            return;
        const QDateTime at = m_now();
        const QString path = m_folder + QStringLiteral("/velarix-") + at.date().toString(QStringLiteral("yyyy-MM-dd"))
            + QStringLiteral(".log");
        QString cause = tag.isEmpty() ? text : QString();
        if (cause.isEmpty()) {
            // Continuation lines are indented, so each record starts with its date.
            QString body = text;
            body.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
            const QByteArray line = (at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" [") + tag
                                     + QStringLiteral("] ") + body + QLatin1Char('\n'))
                                        .toUtf8();
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(line) != line.size() || !f.flush())
                cause = causa_de_archivo(f);
        }
        if (cause.isEmpty())
            return;
        m_warned = true;
        warn = m_warn;
        warning = QStringLiteral("No se pudo escribir el registro en %1: %2.").arg(QDir::toNativeSeparators(path), cause);
    }
    // Outside the lock: the warning goes to the log, which writes here again (and is dropped).
    if (warn) {
        warn(warning);
    } else {
        std::lock_guard lock(m_mutex);
        m_pending = warning;
    }
}

void SupportLog::remove_old(const QDate& today)
{
    static const QRegularExpression name(QStringLiteral("^velarix-(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    const QDate oldest = today.addDays(-KEEP_DAYS);
    const QDir dir(m_folder);
    for (const QString& f : dir.entryList({QStringLiteral("velarix-*.log")}, QDir::Files)) {
        const auto m = name.match(f);
        if (!m.hasMatch())
            continue;
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        if (day.isValid() && day < oldest)
            QFile::remove(dir.filePath(f));
    }
}

} // namespace velarix::core
