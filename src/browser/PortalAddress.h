#pragma once

#include <QString>

namespace velarix::browser {

// The portal's base address: VELARIX_PORTAL_URL for tests and demos, else the SRI's own host.
inline QString portal_base_url()
{
    const QString over = qEnvironmentVariable("VELARIX_PORTAL_URL").trimmed();
    QString base = over.isEmpty() ? QStringLiteral("https://srienlinea.sri.gob.ec") : over;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// The only address the program itself loads in the browser.
inline QString SRI_URL_INICIO()
{
    return portal_base_url() + QStringLiteral("/sri-en-linea/inicio/NAT");
}

} // namespace velarix::browser
