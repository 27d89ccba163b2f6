// Windows-1252 to Unicode and back, by the program's own table: Qt's codec
// needs a Qt built with ICU, which its usual Windows builds are not.
#include "texte_1252.h"

#include <QFile>

#include "fichiers.h"
#include "windows_1252.h"

namespace qv::ui {

QString depuis_1252(std::string_view octets) {
    QString texte(static_cast<qsizetype>(octets.size()), Qt::Uninitialized);
    QChar* sortie = texte.data();
    // A long text's memory mapped at once rather than page by page.
    if (octets.size() >= (std::size_t{1} << 20)) {
        plateforme::preparer_memoire(sortie, octets.size() * sizeof(QChar));
    }
    for (const char o : octets) *sortie++ = QChar(caractere_1252(static_cast<unsigned char>(o)));
    return texte;
}

std::string vers_1252(const QString& texte) {
    std::string octets;
    octets.reserve(static_cast<std::size_t>(texte.size()));
    for (qsizetype i = 0; i < texte.size(); ++i) {
        char32_t c = texte[i].unicode();
        if (texte[i].isHighSurrogate() && i + 1 < texte.size() && texte[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(texte[i], texte[i + 1]);
            ++i;
        }
        const int o = octet_1252(c);
        octets += o < 0 ? octet_remplacement_1252 : static_cast<char>(o);
    }
    return octets;
}

bool representable_1252(const QString& texte) {
    // The five C1 controls that stand for the undefined bytes are not
    // Windows-1252 characters: nobody types them.
    for (const QChar c : texte) {
        if (!defini_1252(c.unicode())) return false;
    }
    return true;
}

QString texte_chemin(const std::filesystem::path& chemin) {
#ifdef _WIN32
    return QString::fromStdWString(chemin.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(chemin.native()));
#endif
}

}  // namespace qv::ui
