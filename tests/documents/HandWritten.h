#pragma once

// Received documents written by hand as the portal serves them, independent of the simulator: each
// test spells out the info element it needs.
#include "documents/AccessKey.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace velarix::test {

struct HandDocument {
    QString root = QStringLiteral("factura"); // factura, notaCredito, notaDebito, comprobanteRetencion, ...
    QString cod_doc = QStringLiteral("01");
    QString version = QStringLiteral("1.1.0");
    QString fecha = QStringLiteral("08/05/2024"); // dd/mm/yyyy, also the key's date
    QString emisor_ruc = QStringLiteral("1790011122001");
    QString emisor_nombre = QStringLiteral("\"EL ÁRBOL\" PÉREZ & HIJOS CÍA. LTDA.");
    QString estab = QStringLiteral("001"), pto = QStringLiteral("001");
    QString secuencial = QStringLiteral("000000321");
    QString info; // the info element's content after fechaEmision
    QString after_info; // elements after the info element (a retención 2.0.0's docsSustento)

    QString info_element() const
    {
        if (root == QLatin1String("factura"))
            return QStringLiteral("infoFactura");
        if (root == QLatin1String("notaCredito"))
            return QStringLiteral("infoNotaCredito");
        if (root == QLatin1String("notaDebito"))
            return QStringLiteral("infoNotaDebito");
        if (root == QLatin1String("liquidacionCompra"))
            return QStringLiteral("infoLiquidacionCompra");
        if (root == QLatin1String("guiaRemision"))
            return QStringLiteral("infoGuiaRemision");
        return QStringLiteral("infoCompRetencion");
    }
    QString key() const
    {
        const QString first48 = QString(fecha).remove(QLatin1Char('/')) + cod_doc + emisor_ruc + QStringLiteral("2") + estab + pto
            + secuencial + QStringLiteral("12345678") + QStringLiteral("1");
        return first48 + QString::number(documents::AccessKey::check_digit(first48));
    }
    QByteArray xml() const
    {
        const QString inner = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><%1 id=\"comprobante\" version=\"%2\">"
                                             "<infoTributaria><ambiente>2</ambiente><tipoEmision>1</tipoEmision>"
                                             "<razonSocial>%3</razonSocial><ruc>%4</ruc><claveAcceso>%5</claveAcceso>"
                                             "<codDoc>%6</codDoc><estab>%7</estab><ptoEmi>%8</ptoEmi><secuencial>%9</secuencial>"
                                             "</infoTributaria>")
                                  .arg(root, version, QString(emisor_nombre).replace(QLatin1Char('&'), QStringLiteral("&amp;")),
                                       emisor_ruc, key(), cod_doc, estab, pto, secuencial)
            + QStringLiteral("<%1>%2%3</%1>%4</%5>")
                  .arg(info_element(),
                       // A guía has no emission date of its own: its key carries it.
                       root == QLatin1String("guiaRemision") ? QStringLiteral("<fechaIniTransporte>%1</fechaIniTransporte>").arg(fecha)
                                                             : QStringLiteral("<fechaEmision>%1</fechaEmision>").arg(fecha),
                       info, after_info, root);
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><autorizacion><estado>AUTORIZADO</estado>"
                              "<numeroAutorizacion>%1</numeroAutorizacion>"
                              "<fechaAutorizacion>2024-05-09T10:22:11-05:00</fechaAutorizacion><ambiente>PRODUCCIÓN</ambiente>"
                              "<comprobante><![CDATA[%2]]></comprobante><mensajes/></autorizacion>")
            .arg(key(), inner)
            .toUtf8();
    }
    // Filed as a run files it: KEY.xml in the folder.
    bool write_to(const QString& folder) const
    {
        QFile f(QDir(folder).filePath(key() + QStringLiteral(".xml")));
        return f.open(QIODevice::WriteOnly) && f.write(xml()) > 0;
    }
};

// A buyer's part of an info element: the month's taxpayer.
inline QString buyer(const QString& ruc = QStringLiteral("1790012345001"))
{
    return QStringLiteral("<tipoIdentificacionComprador>04</tipoIdentificacionComprador>"
                          "<razonSocialComprador>COMERCIAL NÚÑEZ S.A.</razonSocialComprador>"
                          "<identificacionComprador>%1</identificacionComprador>")
        .arg(ruc);
}

// One tax line of totalConImpuestos (or of a nota de débito's impuestos, with the element named).
inline QString tax(int codigo, const QString& porcentaje, const QString& base, const QString& valor,
                   const QString& element = QStringLiteral("totalImpuesto"))
{
    return QStringLiteral("<%1><codigo>%2</codigo><codigoPorcentaje>%3</codigoPorcentaje><baseImponible>%4</baseImponible>"
                          "<valor>%5</valor></%1>")
        .arg(element)
        .arg(codigo)
        .arg(porcentaje, base, valor);
}

} // namespace velarix::test
