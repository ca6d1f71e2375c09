#pragma once

#include "core/Event.h"
#include "browser/ProfileFolder.h"
#include "core/LogCallback.h"
#include "webdriver/Chrome.h"
#include "webdriver/Session.h"

#include <QString>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace velarix::browser {

// Failures of build_driver itself; what() is the Spanish text shown to the user. Errors raised
// by the automation client in the last attempt are rethrown as they were (std::exception too).
class BuildDriverError : public std::runtime_error {
public:
    explicit BuildDriverError(const QString& text);
    QString text() const { return QString::fromUtf8(what()); }
};

inline constexpr int max_intentos = 3;
inline constexpr double FIRST_ATTEMPT_TIMEOUT_S = 45.0;
inline constexpr double RETRY_TIMEOUT_S = 30.0;

QString cancel_text();                      // "Proceso cancelado por el usuario"
QString user_agent();                       // the fixed Chrome 119 user agent

webdriver::ChromeOptions _create_chrome_options(const QString& download_dir, const QString& temp_profile,
                                                const QString& user_agent);

// True when the profile looks locked (a lock marker, or the folder cannot be written).
bool _verificar_perfil_bloqueado(const QString& temp_profile, const core::LogCallback& log_callback);

// Terminates the program's own leftover Chrome and ChromeDriver processes; returns how many
// termination calls ran to their end (the ChromeDriver ones count once together).
int _limpiar_procesos_previos(const QString& temp_profile, const core::LogCallback& log_callback);

// Builds the automated Chrome on the private profile, with downloads going to download_dir.
// log_callback may be empty, cancel_event null. Blocks; returns a live session the caller owns
// and must quit, or throws (BuildDriverError or the client's error).
std::shared_ptr<webdriver::Session> build_driver(const QString& download_dir, const core::LogCallback& log_callback,
                                                 const std::shared_ptr<core::Event>& cancel_event);

// The steps of build_driver that its tests reach one by one.
namespace detail {

// The Spanish line for a ChromeDriver whose major version differs from Chrome's, or empty.
QString comprobar_versiones();

// The lines that explain the third failed attempt, chosen by what its failure means.
void registrar_diagnostico(const std::exception_ptr& error, const core::LogCallback& log_callback);

// One start attempt's outcome, shared by the attempt and its construction worker: whichever lets
// go last frees it. `completed` is set under the mutex after `driver` or `error`.
struct ConstructionResult {
    std::mutex mutex;
    std::condition_variable cond;
    std::shared_ptr<webdriver::Session> driver;
    std::exception_ptr error;
    bool completed = false;
    // Set by an attempt that stopped waiting; a driver that arrives afterwards is quit at once so
    // that no Chrome window is left behind without an owner.
    bool abandoned = false;
};

// Body of the construction worker.
void crear_driver(webdriver::ChromeOptions options, std::shared_ptr<ConstructionResult> result);

} // namespace detail

} // namespace velarix::browser
