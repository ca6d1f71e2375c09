#include "app/DesktopCalls.h"

namespace velarix::app {

namespace {
DesktopCalls::Fabrica& fabrica()
{
    static DesktopCalls::Fabrica f;
    return f;
}
} // namespace

std::unique_ptr<DesktopCalls> DesktopCalls::para(QWidget* ventana)
{
    return fabrica() ? fabrica()(ventana) : del_sistema(ventana);
}

void DesktopCalls::usar(Fabrica f)
{
    fabrica() = std::move(f);
}

} // namespace velarix::app
