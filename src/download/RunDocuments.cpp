#include "download/RunDocuments.h"

#include "core/FileErrorText.h"
#include "documents/AccessKey.h"
#include "documents/DocumentFields.h"
#include "documents/MonthSummary.h"
#include "documents/PdfCheck.h"
#include "documents/XmlCheck.h"
#include "download/Filing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace velarix::download {

namespace {

// A portal file is a few kilobytes; anything this large is no document and is not read whole.
constexpr qint64 MAX_XML_BYTES = 64LL * 1024 * 1024;

QByteArray leer(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(core::no_se_pudo_leer(path, core::causa_de_archivo(f)).toStdString());
    return f.read(MAX_XML_BYTES + 1);
}

bool tiene_nombre_de_documento(const QString& nombre)
{
    return nombre.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive)
        || nombre.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}

// A file saved under another name is judged by its first bytes: a PDF, or markup (an XML, or an
// HTML page that the kind's own check then names).
bool parece_xml_o_pdf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return true; // the kind's check reads it and reports why it cannot
    QByteArray head = f.read(64);
    if (head.startsWith("\xef\xbb\xbf"))
        head = head.mid(3);
    head = head.trimmed();
    return head.startsWith("%PDF-") || head.startsWith('<');
}

// Why a downloaded PDF is not the row's whole PDF; empty when it is (or cannot be told apart).
QString motivo_pdf(const QString& path, const QString& clave)
{
    const QByteArray bytes = leer(path);
    if (bytes.size() > MAX_XML_BYTES) // too large to read whole: its two ends decide
        return documents::pdf_file_is_complete(path) ? QString() : documents::pdf_incomplete_message();
    if (!documents::pdf_is_complete(bytes))
        return documents::looks_like_html(bytes) ? documents::pdf_html_message() : documents::pdf_incomplete_message();
    const QString otra = documents::pdf_other_document_key(QFileInfo(path).fileName(), bytes, clave);
    return otra.isEmpty() ? QString() : documents::pdf_other_document_message(otra);
}

void anotar(DocumentosDeCorrida& docs, const QString& clave, const documents::FolderDecision& d, bool periodo_visible)
{
    if (d.period_differs && periodo_visible)
        docs.fuera_de_periodo.insert(clave);
    if (d.taxpayer_differs)
        docs.de_otro_contribuyente[d.ruc].insert(clave);
}

// {root}/{ruc} of a month folder {root}/{ruc}/{direction}/{year}/{month}.
QString contribuyente_de(const QString& month_folder)
{
    // Drops the last three parts as text, without touching the disk: BASE/R/recibidos/2024/05
    // becomes BASE/R. A folder of any other depth would give a wrong taxpayer.
    return QDir::cleanPath(month_folder + QStringLiteral("/../../.."));
}

// The received month folders of a taxpayer whose workbook is missing or out of date.
void meses_por_actualizar(const QString& contribuyente, std::set<QString>& out)
{
    // A taxpayer without this folder yields an empty listing, so nothing is added.
    const QDir recibidos(contribuyente + QLatin1Char('/') + documents::direction_folder(documents::Direction::Recibidos));
    for (const QString& year : recibidos.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir y(recibidos.filePath(year));
        for (const QString& month : y.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString folder = QDir::cleanPath(y.filePath(month));
            // Folders without an XML are passed over before the workbook is even looked at.
            if (!QDir(folder).entryList({QStringLiteral("*.xml")}, QDir::Files).isEmpty()
                && documents::MonthSummary::needs_update(folder))
                out.insert(folder);
        }
    }
}

// Removes the folders a moved file left empty, up to the waiting root itself.
void quitar_carpetas_vacias(QString folder, const QString& raiz, const Destino& destino)
{
    const QString base = QDir::cleanPath(destino.raiz());
    while (folder.startsWith(raiz) && folder != base && QDir().rmdir(folder))
        folder = QFileInfo(folder).absolutePath();
}

// The month folder a file lies in: its _revisar/ folder belongs to the month.
QString mes_de(const QString& path)
{
    QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).fileName() == documents::review_folder_name())
        folder = QFileInfo(folder).absolutePath();
    return QDir::cleanPath(folder);
}

QString sin_contador(const QString& base)
{
    static const QRegularExpression contador(QStringLiteral("_\\(\\d+\\)$"));
    return QString(base).remove(contador);
}

// The file in the folder that holds these very bytes under the same name, with or without a
// "_(n)" counter; empty when none.
QString copia_igual(const QString& carpeta, const QString& nombre, const QString& path)
{
    const QFileInfo nuevo(path);
    const QString base = sin_contador(QFileInfo(nombre).completeBaseName());
    const QString ext = QFileInfo(nombre).suffix();
    for (const QFileInfo& fi : QDir(carpeta).entryInfoList(QDir::Files)) {
        if (fi.size() != nuevo.size() || fi.suffix().compare(ext, Qt::CaseInsensitive) != 0
            || sin_contador(fi.completeBaseName()) != base)
            continue;
        if (mismos_bytes_que_archivado(DestinoArchivo{carpeta, fi.fileName()}, path))
            return QDir::cleanPath(fi.filePath());
    }
    return {};
}

// Moves one waiting file to the same place under the taxpayer's folder, never over another
// file; the same bytes already there are not kept twice. Throws when it cannot.
void pasar_archivo(const QString& path, const QString& raiz, const QString& nueva, const Destino& destino)
{
    const QFileInfo fi(path);
    const QString carpeta = con_raiz(fi.absolutePath(), raiz, nueva);
    if (!copia_igual(carpeta, fi.fileName(), path).isEmpty()) {
        if (!QFile::remove(path))
            throw std::runtime_error("no se pudo quitar la copia repetida");
    } else {
        archivar_en_carpeta(path, carpeta, fi.completeBaseName(), fi.suffix());
    }
    quitar_carpetas_vacias(fi.absolutePath(), raiz, destino);
}

bool es_documento(const QFileInfo& fi)
{
    return fi.suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0
        || fi.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

// The taxpayer is known: every file that waited for it goes to the same place under its folder,
// those of earlier runs in the waiting month folders given too (they are this query's months).
// A file that cannot be moved stays where it waits, and is named at the end of the run.
void mover_a_contribuyente(DocumentosDeCorrida& docs, std::set<QString> meses, const Destino& destino)
{
    const QString raiz = destino.raiz_sin_contribuyente();
    const QString nueva = destino.raiz_del_contribuyente(docs.contribuyente);
    std::vector<QString> quedan;
    for (const QString& path : docs.sin_contribuyente) {
        if (!QFileInfo(path).isFile())
            continue;
        meses.insert(mes_de(path));
        try {
            pasar_archivo(path, raiz, nueva, destino);
        } catch (const std::exception&) {
            quedan.push_back(path);
        }
    }
    for (const QString& path : docs.ya_sin_contribuyente)
        meses.insert(mes_de(path));
    // Earlier runs' files: documents only, whatever else a user put there stays.
    for (const QString& mes : meses) {
        if (!bajo(mes, raiz))
            continue;
        for (const QString& carpeta : {mes, mes + QLatin1Char('/') + documents::review_folder_name()})
            for (const QFileInfo& fi : QDir(carpeta).entryInfoList(QDir::Files)) {
                if (!es_documento(fi))
                    continue;
                try {
                    pasar_archivo(fi.absoluteFilePath(), raiz, nueva, destino);
                } catch (const std::exception&) {
                }
            }
    }
    docs.sin_contribuyente = std::move(quedan);
    // What was counted as filed before is counted again where the run now files it.
    for (const QString& path : docs.ya_sin_contribuyente) {
        const QFileInfo fi(con_raiz(path, raiz, nueva));
        if (!fi.isFile() || fi.size() == 0)
            ++(fi.suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0 ? docs.ya_fuera_xml : docs.ya_fuera_pdf);
    }
    docs.ya_sin_contribuyente.clear();
    std::set<QString> carpetas;
    for (const QString& c : docs.carpetas)
        carpetas.insert(con_raiz(c, raiz, nueva));
    docs.carpetas = std::move(carpetas);
    docs.carpeta_xml = con_raiz(docs.carpeta_xml, raiz, nueva);
}

// What a run whose page shows no taxpayer learns from one file: the taxpayer it names, or a file
// that waits for one.
void seguir_contribuyente(const ContextoDePagina& p, const std::optional<CarpetaDeDocumento>& destino,
                          Archivado& a, DocumentosDeCorrida& docs)
{
    if (p.ruc_visible || !docs.contribuyente.isEmpty())
        return;
    const QString ruc = a.ok && destino ? destino->decision.ruc : QString();
    if (!ruc.isEmpty() && ruc != QLatin1String("SIN_RUC")) {
        docs.contribuyente = a.contribuyente_hallado = ruc;
        std::set<QString> meses;
        if (p.periodo_visible)
            meses.insert(p.destino.carpeta_de_consulta(SIN_CONTRIBUYENTE, p.year, p.month, p.tipo_tabla));
        if (destino)
            meses.insert(con_raiz(destino->carpeta, p.destino.raiz_del_contribuyente(ruc), p.destino.raiz_sin_contribuyente()));
        mover_a_contribuyente(docs, std::move(meses), p.destino);
        if (bajo(a.ruta, p.destino.raiz_sin_contribuyente()))
            a.ruta = con_raiz(a.ruta, p.destino.raiz_sin_contribuyente(), p.destino.raiz_del_contribuyente(ruc));
    } else if (bajo(a.ruta, p.destino.raiz_sin_contribuyente())
               && std::find(docs.sin_contribuyente.begin(), docs.sin_contribuyente.end(), a.ruta)
                   == docs.sin_contribuyente.end()) {
        docs.sin_contribuyente.push_back(a.ruta);
    }
}

QString carpeta_a_abrir(const DocumentosDeCorrida& docs, const ContextoDePagina& p)
{
    if (docs.carpetas.size() == 1)
        return *docs.carpetas.begin();
    if (docs.carpetas.size() > 1) {
        std::set<QString> contribuyentes;
        for (const QString& c : docs.carpetas)
            contribuyentes.insert(contribuyente_de(c));
        return contribuyentes.size() == 1 ? *contribuyentes.begin() : p.destino.raiz();
    }
    if (!p.periodo_visible)
        return {};
    const QString consulta = p.destino.carpeta_de_consulta(p.ruc, p.year, p.month, p.tipo_tabla);
    return QFileInfo(consulta).isDir() ? consulta : QString();
}

} // namespace

Archivado archivar_documento(const QString& descargado, bool es_xml, const QString& filebase, const QString& clave,
                             const ContextoDePagina& pagina, DocumentosDeCorrida& docs)
{
    ContextoDePagina p = pagina;
    if (!p.ruc_visible)
        p.ruc = docs.contribuyente.isEmpty() ? SIN_CONTRIBUYENTE : docs.contribuyente;
    const QString ext = es_xml ? QStringLiteral("xml") : QStringLiteral("pdf");
    Archivado a;
    std::optional<CarpetaDeDocumento> destino;
    bool sigue_al_xml = false;
    const bool recibidos = direccion_de_tabla(p.tipo_tabla) == QLatin1String("recibidos");
    // The key the document is named and filed by: the row's, or, when its cell holds no valid
    // key, the one the XML carries.
    QString clave_doc = clave;
    QString base = filebase;
    if (const QString nombre = QFileInfo(descargado).fileName(); !tiene_nombre_de_documento(nombre)
        && !parece_xml_o_pdf(descargado)) {
        a.motivo = QStringLiteral("El archivo descargado no es un XML ni un PDF: %1.").arg(nombre);
    } else if (es_xml) {
        const QByteArray bytes = leer(descargado);
        const documents::XmlCheckResult r = bytes.size() > MAX_XML_BYTES
            ? documents::XmlCheckResult{false, QStringLiteral("el archivo es demasiado grande para ser un comprobante"), {}}
            // A row whose page shows no access key gives nothing to hold the document's own key against.
            : documents::check_xml(bytes, documents::AccessKey::is_valid(clave) ? clave : QString());
        if (!r.ok) {
            a.motivo = r.message();
            // The portal's own answer about this document: asking again gives the same answer.
            a.definitivo = r.estado_declarado
                && (!documents::AccessKey::is_valid(clave) || bytes.contains(clave.toLatin1()));
        } else {
            if (!documents::AccessKey::is_valid(clave)) {
                // check_xml took the inner key only once its check digit held.
                clave_doc = base = a.clave_propia = r.xml->clave_acceso;
            }
            const documents::DocumentFields f = documents::read_fields(*r.xml);
            destino = p.destino.carpeta_de_documento(p.ruc, p.year, p.month, p.tipo_tabla, clave_doc,
                                                     documents::OtherParty{f.contraparte_id, f.contraparte_tipo_id, f.type});
        }
    } else if (const QString motivo = motivo_pdf(descargado, clave); !motivo.isEmpty()) {
        a.motivo = motivo;
    } else if ((recibidos || !p.periodo_visible) && !documents::AccessKey::is_valid(clave)) {
        // No key from the cell nor from an XML: nothing to name the document by.
        a.motivo = QStringLiteral("El PDF no se puede asociar a un comprobante: la fila no tiene una clave de acceso válida.");
        a.definitivo = true;
    } else if (recibidos && !docs.clave_xml.isEmpty()
               && docs.clave_xml == clave) {
        // The row's PDF lies beside its XML, which named the folder.
        destino = CarpetaDeDocumento{docs.carpeta_xml, {}};
        sigue_al_xml = true;
    } else {
        destino = p.destino.carpeta_de_documento(p.ruc, p.year, p.month, p.tipo_tabla, clave);
    }

    if (!destino) {
        // Under the document's own month when its key tells it, else the query's, else none.
        const QString mes = documents::AccessKey::is_valid(clave)
            ? p.destino.carpeta_de_documento(p.ruc, p.year, p.month, p.tipo_tabla, clave).carpeta
            : p.periodo_visible ? p.destino.carpeta_de_consulta(p.ruc, p.year, p.month, p.tipo_tabla)
                                : p.destino.carpeta_sin_periodo(p.ruc, p.tipo_tabla);
        const QString revisar = mes + QLatin1Char('/') + documents::review_folder_name();
        // The same refused bytes are kept once, however often the portal gives them.
        if (const QString igual = copia_igual(revisar, nombre_archivado(filebase, ext), descargado); !igual.isEmpty()) {
            QFile::remove(descargado);
            a.ruta = igual;
            a.ya_estaba = true;
        } else {
            a.ruta = archivar_en_carpeta(descargado, revisar, filebase, ext);
        }
        seguir_contribuyente(p, destino, a, docs);
        return a;
    }
    const DestinoArchivo mismo{destino->carpeta, nombre_archivado(base, ext)};
    if (mismos_bytes_que_archivado(mismo, descargado)) {
        QFile::remove(descargado);
        a.ruta = mismo.ruta();
        a.ya_estaba = true;
    } else {
        a.ruta = archivar_en_carpeta(descargado, destino->carpeta, base, ext);
    }
    a.ok = true;
    docs.carpetas.insert(destino->carpeta);
    if (!sigue_al_xml)
        anotar(docs, clave_doc, destino->decision, p.periodo_visible);
    if (es_xml) {
        docs.clave_xml = clave_doc;
        docs.carpeta_xml = destino->carpeta;
    }
    seguir_contribuyente(p, destino, a, docs);
    return a;
}

CierreDeDocumentos cerrar_documentos(core::LogQueue& q, DocumentosDeCorrida& docs, bool es_emitidos,
                                     const ContextoDePagina& p,
                                     const std::function<void(const CierreDeDocumentos&)>& antes_de_los_resumenes)
{
    CierreDeDocumentos out;
    try {
        if (!p.ruc_visible && !docs.contribuyente.isEmpty()) {
            // Another try for what could not be moved, and the earlier runs' files of the months
            // filed into since the taxpayer became known.
            std::set<QString> meses;
            for (const QString& c : docs.carpetas)
                meses.insert(con_raiz(c, p.destino.raiz_del_contribuyente(docs.contribuyente), p.destino.raiz_sin_contribuyente()));
            mover_a_contribuyente(docs, std::move(meses), p.destino);
            for (const QString& f : docs.sin_contribuyente)
                if (QFileInfo(f).isFile() && !QFileInfo(f).absolutePath().endsWith(QLatin1Char('/') + documents::review_folder_name()))
                    ++(QFileInfo(f).suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0 ? out.ok_fuera_xml
                                                                                                      : out.ok_fuera_pdf);
            out.ya_fuera_xml = docs.ya_fuera_xml;
            out.ya_fuera_pdf = docs.ya_fuera_pdf;
        }
        if (!docs.fuera_de_periodo.empty())
            q.put_line(core::Level::Warning, documents::period_warning(int(docs.fuera_de_periodo.size())));
        for (const auto& [ruc, claves] : docs.de_otro_contribuyente)
            q.put_line(core::Level::Warning, documents::taxpayer_warning(int(claves.size()), ruc));
        const QString raiz = p.destino.raiz_sin_contribuyente();
        const auto quedan = std::count_if(docs.sin_contribuyente.begin(), docs.sin_contribuyente.end(),
                                          [](const QString& f) { return QFileInfo(f).isFile(); });
        if (quedan > 0 && !docs.contribuyente.isEmpty())
            q.put_line(core::Level::Warning,
                       QStringLiteral("No se pudo pasar %1 a la carpeta del contribuyente %2: %3 en %4.")
                           .arg(quedan == 1 ? QStringLiteral("1 archivo") : QStringLiteral("%1 archivos").arg(quedan),
                                docs.contribuyente, quedan == 1 ? QStringLiteral("queda") : QStringLiteral("quedan"),
                                QDir::toNativeSeparators(raiz)));
        else if (quedan > 0)
            q.put_line(core::Level::Warning,
                       quedan == 1 ? QStringLiteral("No se pudo saber el contribuyente de 1 archivo: queda en %1.")
                                         .arg(QDir::toNativeSeparators(raiz))
                                   : QStringLiteral("No se pudo saber el contribuyente de %1 archivos: quedan en %2.")
                                         .arg(QString::number(quedan), QDir::toNativeSeparators(raiz)));
        if (antes_de_los_resumenes)
            antes_de_los_resumenes(out);

        if (!es_emitidos) {
            std::set<QString> meses = docs.carpetas;
            const QString consulta = p.destino.carpeta_de_consulta(p.ruc, p.year, p.month, p.tipo_tabla);
            if (p.periodo_visible && QFileInfo(consulta).isDir())
                meses.insert(consulta); // found already filled, when the run filed nothing new there
            std::set<QString> contribuyentes;
            for (const QString& m : meses)
                contribuyentes.insert(contribuyente_de(m));
            for (const QString& c : contribuyentes)
                meses_por_actualizar(c, meses);
            for (const QString& m : meses) {
                if (!documents::MonthSummary::month_of(m)) {
                    // Documents whose taxpayer or month is unknown: no month to list them in.
                    // (those waiting for their taxpayer are named in the warning above)
                    if (docs.carpetas.count(m) && !bajo(m, raiz))
                        q.put_line(core::Level::Warning,
                                   QStringLiteral("Sin resumen del mes para %1: sus documentos no dicen de qué contribuyente o mes son.")
                                       .arg(QDir::toNativeSeparators(m)));
                    continue;
                }
                const documents::SummaryResult r = documents::MonthSummary::write(m);
                for (const QString& s : r.skipped)
                    q.put_line(core::Level::Warning, QStringLiteral("%1 (se lista en «En revisión» del resumen)").arg(s));
                for (const QString& n : r.notes)
                    q.put_line(core::Level::Warning, n);
                for (const QString& c : r.codes)
                    q.put_line(core::Level::Info, c);
                switch (r.status) {
                case documents::SummaryResult::Status::Written:
                case documents::SummaryResult::Status::Unchanged:
                    out.resumenes << r.path;
                    q.put_line(core::Level::Info, QStringLiteral("Resumen: %1").arg(QDir::toNativeSeparators(r.path)));
                    break;
                case documents::SummaryResult::Status::NoDocuments:
                    break; // nothing filed there
                case documents::SummaryResult::Status::RenameFailed:
                case documents::SummaryResult::Status::Failed:
                    out.no_actualizados.push_back({r.path, r.cause});
                    q.put_line(core::Level::Warning, r.warning);
                    break;
                }
            }
        }
        out.carpeta = carpeta_a_abrir(docs, p);
    } catch (const std::exception& e) {
        q.put_line(core::Level::Warning,
                   QStringLiteral("No se pudo escribir el resumen del mes: %1").arg(QString::fromUtf8(e.what())));
    }
    return out;
}

} // namespace velarix::download
