/*
 * Reads, unites and rewrites the file of versions kept beside a list. A Journal starts unread, is
 * filled either whole or as a summary of where the parts lie, and is then written, a summary by
 * copying its kept parts straight from the old file. Where that cannot be done, the history is
 * read whole and written in rounds, a refused round uniting what was held with what is read anew.
 * The signature taken before a read links the steps: the rewrite is given it to tell whether the
 * file is still the one read. Failures while reading or writing are caught and show as an
 * unwritable history or as false.
 */
#include "journal.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "conflits.h"
#include "erreur_es.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace fs = std::filesystem;

namespace qv {

namespace {

constexpr int tours_max = 8;

// 16 << 10 is 16384 bytes; both the Source and the copying of parts use this size, so a long part
// is copied without being held whole.
constexpr std::size_t taille_tampon = std::size_t{16} << 10;

// A file's bytes in order through a bounded buffer.
class Source {
  public:
    // The file is held by reference and must outlive the Source. Nothing else may read it
    // meanwhile, since the buffer runs ahead of what was handed out.
    explicit Source(plateforme::Fichier& f) : f_(f), tampon_(taille_tampon) {}
    // Refills only once the buffer is empty, so a call may give fewer than n bytes before the end:
    // with 100 left and n = 300 it gives 100, and the next call refills. For n above zero, 0 means
    // the end of the file.
    std::size_t operator()(std::uint8_t* p, std::size_t n) {
        if (debut_ == fin_) {
            debut_ = 0;
            fin_ = f_.lire(tampon_.data(), tampon_.size());
            if (fin_ == 0) return 0;
        }
        const std::size_t k = std::min(n, fin_ - debut_);
        std::memcpy(p, tampon_.data() + debut_, k);
        debut_ += k;
        return k;
    }
    // Nothing past what was taken.
    bool finie() {
        // The probe consumes a byte when there is one, so this is asked once the reading is over;
        // reading on afterwards would miss that byte.
        std::uint8_t encore = 0;
        return debut_ == fin_ && f_.lire(&encore, 1) == 0;
    }

  private:
    plateforme::Fichier& f_;
    std::vector<std::uint8_t> tampon_;
    std::size_t debut_ = 0, fin_ = 0;
};

// A file's parts handed to `prendre` when it is a regular file of one name
// of at most `reste` bytes, read whole as looked at; nothing when it is
// not (what was handed is then not to be kept).
std::optional<ParcoursHistorique> lire_parts(const plateforme::Dossier& d, const fs::path& nom,
                                             const plateforme::Signature& s, std::size_t reste,
                                             const PrendreVersion& prendre, bool taches = true) {
    // Checked before opening, so a link, a file with several names or one over the budget is not
    // read at all.
    if (!s.regulier || s.liens > 1 || s.taille > reste) return std::nullopt;
    int code = 0;
    plateforme::Fichier f = d.ouvrir(nom, code);
    if (!f.ouvert()) return std::nullopt;
    Source source(f);
    // Passed by reference so that the parser advances this very Source; a copy would leave finie()
    // looking at a stale position.
    const ParcoursHistorique p = parcourir_historique(s.taille, std::ref(source), prendre, taches);
    // Bytes past a part that failed its check are left unread.
    const bool tout_lu = p.etat != EtatHistorique::intact || source.finie();
    // Looking at the name again after the read catches a file changed or replaced meanwhile: its
    // signature then differs from s and the parts already handed out are disowned.
    if (!p.lu || !tout_lu || !(d.examiner(nom) == s)) return std::nullopt;
    return p;
}

// The whole history in one file, its parts read one at a time.
std::optional<LectureHistorique> lire_fichier(const plateforme::Dossier& d, const fs::path& nom,
                                              const plateforme::Signature& s, std::size_t reste) {
    LectureHistorique l;
    // Versions gather in l while the file is parsed; if lire_parts refuses it in the end, l is
    // dropped whole.
    const auto p = lire_parts(d, nom, s, reste, [&](Version&& v, const PartHistorique&) {
        l.historique.ajouter(std::move(v));
    });
    if (!p) return std::nullopt;
    l.etat = p->etat;
    l.octets_ecartes = p->octets_ecartes;
    return l;
}

// The names that hold the history's versions besides its file.
std::vector<fs::path> autres_noms(const plateforme::Dossier& d, const fs::path& nom) {
    std::vector<fs::path> r = noms_de_copies(d, nom);
    for (const fs::path& reste : {plateforme::nom_complet(nom), plateforme::nom_ecarte(nom)})
        if (d.examiner(reste).present) r.push_back(reste);
    return r;
}

}  // namespace

// Swaps the last extension, or adds one to a name that has none. Lists that differ only in
// extension therefore share one history name.
fs::path nom_historique(const fs::path& nom_liste) {
    fs::path n = nom_liste;
    return n.replace_extension(".jnl");
}

bool journal_a_unir(const plateforme::Dossier& d, const fs::path& nom_liste) {
    try {
        return !autres_noms(d, nom_historique(nom_liste)).empty();
    } catch (const std::exception&) {
        return false;
    }
}

Journal lire_journal(const plateforme::Dossier& d, const fs::path& nom_liste) {
    Journal j;
    const fs::path nom = nom_historique(nom_liste);
    try {
        j.signature = d.examiner(nom);
        // What copies and leftovers may still bring, all together.
        std::size_t reste = taille_historique_max;
        if (!j.signature.present) {
            j.ecrivable = true;
        } else if (auto l = lire_fichier(d, nom, j.signature, taille_historique_max)) {
            // Parts dropped by a failed check still allow a rewrite. In the two states named here
            // what was read is used, but the file is not to be replaced.
            j.ecrivable =
                l->etat != EtatHistorique::inconnu && l->etat != EtatHistorique::trop_grand;
            j.historique = std::move(l->historique);
        }
        for (const fs::path& autre : autres_noms(d, nom)) {
            const plateforme::Signature s = d.examiner(autre);
            auto l = lire_fichier(d, autre, s, reste);
            if (!l) continue;
            // Cannot wrap: lire_parts refused anything larger than reste. With 100 left and copies
            // of 60, 50 and 30 bytes, the first leaves 40, the second is skipped and the third
            // leaves 10.
            reste -= static_cast<std::size_t>(s.taille);
            // Such a copy has used its share of the budget, but stays out of unis, so it is not
            // removed after a write.
            if (l->etat == EtatHistorique::inconnu || l->etat == EtatHistorique::trop_grand)
                continue;
            j.historique.unir(l->historique);
            j.unis.push_back({autre, s});
        }
    } catch (const std::exception&) {
        // What was united before the failure is kept for merging, but a history perhaps read in
        // part must not replace the file.
        j.ecrivable = false;
    }
    return j;
}

Journal journal_a_lire() {
    Journal j;
    j.tenue = Journal::Tenue::a_lire;
    return j;
}

void lire_en_entier(const plateforme::Dossier& d, const fs::path& nom_liste, Journal& journal) {
    if (journal.tenue != Journal::Tenue::entiere) journal = lire_journal(d, nom_liste);
}

void lire_sommaire(const plateforme::Dossier& d, const fs::path& nom_liste, Journal& journal,
                   std::span<const NomVersion> parents) {
    if (journal.tenue != Journal::Tenue::a_lire) return;
    const fs::path nom = nom_historique(nom_liste);
    try {
        // Built aside and moved into journal on success, so a failed attempt leaves nothing half
        // filled for the full read below.
        Journal j;
        j.signature = d.examiner(nom);
        if (autres_noms(d, nom).empty() && (!j.signature.present || j.signature.regulier)) {
            // Parts in the order the history writes them, each as it keeps
            // it: copied, they are the bytes it would write.
            bool dans_l_ordre = true;
            const auto prendre = [&](Version&& v, const PartHistorique& part) {
                // Strictly ascending by generation, then name, so a repeated version fails too.
                // The copying write merges on this order and needs it.
                dans_l_ordre =
                    dans_l_ordre && rangee(v) &&
                    (j.parts.empty() || std::pair(j.parts.back().generation, j.parts.back().nom) <
                                            std::pair(v.generation, v.nom));
                std::uint64_t verif = 0;
                // The last 8 bytes of a part are its check, kept so that the copying write can
                // tell whether the same part is still there.
                std::memcpy(&verif, part.octets.data() + part.octets.size() - 8, sizeof verif);
                j.parts.push_back(
                    {v.nom, v.generation, v.contenu.nombre, part.debut, part.octets.size(), verif});
                if (std::find(parents.begin(), parents.end(), v.nom) != parents.end()) {
                    v.changements.clear();
                    j.historique.ajouter(std::move(v));
                }
            };
            const auto p =
                !j.signature.present
                    ? std::optional<ParcoursHistorique>(ParcoursHistorique{})
                    : lire_parts(d, nom, j.signature, taille_historique_max, prendre, false);
            // One damaged or misplaced part is enough to give up the summary, since its bytes
            // could not be copied as they are.
            if (p && p->etat == EtatHistorique::intact && dans_l_ordre) {
                j.ecrivable = true;
                j.tenue = Journal::Tenue::sommaire;
                journal = std::move(j);
                return;
            }
        }
    } catch (const std::exception&) {
    }
    journal = lire_journal(d, nom_liste);
}

namespace {

// A copied part whose bytes are not those the summary checked.
class PartChangee : public ErreurES {
  public:
    PartChangee() : ErreurES(code_es::partage) {}
};

// The summary's file with the versions `neuves` (none known to it), pruned
// as Historique::elaguer prunes, its kept parts copied from the file and
// checked on the way. Nothing when the history must be read whole first.
std::optional<bool> ecrire_sommaire(const plateforme::Dossier& d, const plateforme::Verrou& verrou,
                                    const fs::path& nom, Journal& journal,
                                    std::span<const Version> nouvelles) {
    // Must outlive the write: ajoutees points into it, as anciennes points into journal.parts.
    Historique neuves;
    for (const Version& v : nouvelles) neuves.ajouter(v);
    std::vector<MesureVersion> mesures;
    for (const Journal::Part& p : journal.parts)
        mesures.push_back({p.generation, p.longueur, p.nombre});
    for (const auto& [n, v] : neuves.versions()) {
        for (const Journal::Part& p : journal.parts)
            if (p.nom == n) return std::nullopt;
        mesures.push_back({v.generation, taille_part(v), v.contenu.nombre});
    }
    // Old and new parts are measured together, so the threshold is that of the resulting file.
    // Parts at the threshold go too: with 5, generation 5 is dropped and 6 is kept.
    const std::uint64_t seuil = seuil_elagage(mesures);
    std::vector<const Journal::Part*> anciennes;
    for (const Journal::Part& p : journal.parts)
        if (p.generation > seuil) anciennes.push_back(&p);
    std::vector<const Version*> ajoutees;
    for (const auto& [n, v] : neuves.versions())
        if (v.generation > seuil) ajoutees.push_back(&v);
    std::sort(ajoutees.begin(), ajoutees.end(), [](const Version* a, const Version* b) {
        return std::pair(a->generation, a->nom) < std::pair(b->generation, b->nom);
    });
    std::vector<std::uint8_t> tampon(taille_tampon);
    const auto produire = [&](const plateforme::Ecrivain& ecrivain) {
        EcritureHistorique e([&](std::span<const std::uint8_t> b) { ecrivain(std::as_bytes(b)); });
        e.entete(anciennes.size() + ajoutees.size());
        // The file, its Source and lu belong to one call, so producing the content again would
        // start from the beginning of the old file.
        plateforme::Fichier f;
        std::optional<Source> source;
        std::size_t lu = 0;  // the old file's bytes read so far
        // Delivers exactly n bytes in pieces of at most the buffer's size; a file that ends sooner
        // has changed since the summary.
        const auto lire = [&](std::size_t n, const auto& prendre) {
            while (n > 0) {
                const std::size_t r = (*source)(tampon.data(), std::min(n, tampon.size()));
                if (r == 0) throw PartChangee();
                prendre(std::span<const std::uint8_t>(tampon.data(), r));
                n -= r;
                lu += r;
            }
        };
        const auto copier = [&](const Journal::Part& p) {
            if (!source) {
                int code = 0;
                f = d.ouvrir(nom, code);
                if (!f.ouvert()) throw PartChangee();
                source.emplace(f);
            }
            // Reads past pruned parts. After a part at 40 of length 100, lu is 140; if the next
            // kept one starts at 300, 160 bytes are discarded. The subtraction relies on parts
            // being copied in file order.
            lire(p.debut - lu, [](std::span<const std::uint8_t>) {});
            XXH3_state_t xxh;
            XXH3_64bits_reset(&xxh);
            std::size_t dans_la_part = 0;
            std::uint8_t verif[8] = {};
            lire(p.longueur, [&](std::span<const std::uint8_t> b) {
                e.part(b);
                const std::size_t corps = p.longueur - 8;
                // A piece may straddle body and check. For a length of 100 the body is 92: a first
                // piece of 95 hashes 92 bytes and puts 3 in verif, and a second of 5 hashes none
                // and fills verif from index 3.
                if (dans_la_part < corps) {
                    const std::size_t k = std::min(b.size(), corps - dans_la_part);
                    XXH3_64bits_update(&xxh, b.data(), k);
                }
                const std::size_t fin = dans_la_part + b.size();
                if (fin > corps) {
                    const std::size_t de = std::max(dans_la_part, corps);
                    std::memcpy(verif + (de - corps), b.data() + (de - dans_la_part), fin - de);
                }
                dans_la_part = fin;
            });
            std::uint64_t lue = 0;
            std::memcpy(&lue, verif, sizeof lue);
            // The stored check must be the one the summary saw, and the copied body must hash to
            // it. The bytes have already gone to the writer, so only an exception can stop the
            // rewrite here.
            if (lue != p.verification || XXH3_64bits_digest(&xxh) != p.verification)
                throw PartChangee();
        };
        std::size_t i = 0, k = 0;
        while (i < anciennes.size() || k < ajoutees.size()) {
            // Merges two sorted runs: old generations 3 and 7 with a new 5 come out as 3, 5, 7,
            // the order lire_sommaire asks for next time.
            const bool ancienne =
                k == ajoutees.size() ||
                (i < anciennes.size() && std::pair(anciennes[i]->generation, anciennes[i]->nom) <
                                             std::pair(ajoutees[k]->generation, ajoutees[k]->nom));
            if (ancienne) {
                copier(*anciennes[i++]);
            } else {
                e.version(*ajoutees[k++]);
            }
        }
        e.finir();
    };
    try {
        const auto r = plateforme::reecrire(d, verrou, nom, plateforme::Producteur(produire),
                                            &journal.signature);
        if (r != plateforme::Reecriture::fait) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The places noted in parts were those of the replaced file, so the summary cannot serve
    // another write.
    journal = journal_a_lire();
    return true;
}

}  // namespace

bool ecrire_journal(const plateforme::Dossier& d, const plateforme::Verrou& verrou,
                    const fs::path& nom_liste, Journal& journal,
                    std::span<const Version> nouvelles) {
    const fs::path nom = nom_historique(nom_liste);
    try {
        if (journal.tenue == Journal::Tenue::sommaire) {
            if (const std::optional<bool> fait =
                    ecrire_sommaire(d, verrou, nom, journal, nouvelles))
                return *fait;
        }
        lire_en_entier(d, nom_liste, journal);
        // A history that is not writable skips the loop and gives false. The new versions are
        // added again each round because journal may have been replaced by a fresh read.
        for (int tour = 0; tour < tours_max && journal.ecrivable; ++tour) {
            for (const Version& v : nouvelles) journal.historique.ajouter(v);
            journal.historique.elaguer();
            const Historique& h = journal.historique;
            const auto r = plateforme::reecrire(
                d, verrou, nom,
                [&](const plateforme::Ecrivain& e) {
                    ecrire_historique(
                        h, [&](std::span<const std::uint8_t> b) { e(std::as_bytes(b)); });
                },
                &journal.signature);
            if (r == plateforme::Reecriture::fait) {
                journal.signature = d.examiner(nom);
                // Copies go only after the file holding their versions is written, and only if
                // they still look as they did when read; one changed since then stays for a later
                // read.
                for (const Journal::Pris& p : journal.unis)
                    if (d.examiner(p.nom) == p.signature) d.supprimer(p.nom);
                journal.unis.clear();
                return true;
            }
            // Another writer's history came meanwhile: both go together.
            Journal relu = lire_journal(d, nom_liste);
            relu.historique.unir(journal.historique);
            // Copies united in earlier rounds stay listed, since their versions are carried over
            // and they still await removal. The next round compares against the signature of the
            // fresh read.
            relu.unis.insert(relu.unis.end(), journal.unis.begin(), journal.unis.end());
            journal = std::move(relu);
        }
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace qv
