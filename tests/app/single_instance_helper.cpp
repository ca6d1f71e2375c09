// A stand-in program around SingleInstance for the tests: "primera {lock}" when it holds the lock,
// then one "activada" per request to come forward; a later start prints the notice and ends with 3.
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    velarix::app::SingleInstance instance;
    if (!instance.acquire()) {
        out << "segunda: " << velarix::app::SingleInstance::ALREADY_OPEN << Qt::endl;
        return 3;
    }
    out << "primera " << instance.lock_path() << Qt::endl;
    if (!instance.problem().isEmpty())
        out << "problema: " << instance.problem() << Qt::endl;
    QObject::connect(&instance, &velarix::app::SingleInstance::activation_requested, [&out] { out << "activada" << Qt::endl; });
    return app.exec();
}
