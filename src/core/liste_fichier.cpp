#include "liste_fichier.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "erreur_es.h"
#include "fichiers.h"
#include "fusion.h"
#include "lecture.h"
#include "reste.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

// Rounds of look, merge and write before a list that keeps changing under
// the save is given up.
constexpr int tours_max = 8;

fs::path dossier_de(const fs::path& chemin) {
    return chemin.has_parent_path() ? chemin.parent_path() : fs::path(".");
}

std::span<const std::byte> octets(std::span<const TTache> taches) { return std::as_bytes(taches); }

// A save cut short inside its last rename (a pulled key) can leave the
// file missing, empty or torn, its new content whole under the complete
// name, or, on the FAT family, the old list set aside: that is put in place
// under the lock. False when there is no such leftover, or another copy
// finished it meanwhile.
bool charger_reste(const plateforme::Dossier& d, const fs::path& nom,
                   const plateforme::Signature& vue, TableTaches& table) {
    fs::path de;
    if (!ouvrir_suppleant(d, nom, etat_liste(vue), de).ouvert()) return false;
    const plateforme::Verrou verrou = verrouiller(d, nom, attente_verrou);
    if (!(d.examiner(nom) == vue)) return false;
    plateforme::Fichier reste = ouvrir_suppleant(d, nom, etat_liste(vue), de);
    if (!reste.ouvert()) return false;
    if (!lire_tout(reste, table)) return true;
    plateforme::achever_reecriture(d, verrou, nom, de);
    table.marquer_lue_en_entier(true);
    table.fixer_base();
    return true;
}

Chargement charger(const plateforme::Dossier& d, const fs::path& nom, TableTaches& table) {
    const plateforme::Signature vue = d.examiner(nom);
    // Anything but a regular file is no list, and a save refuses it.
    if (vue.present && !vue.regulier) {
        table.marquer_lue_en_entier(true);
        table.fixer_base();
        return {};
    }
    if (etat_liste(vue) != EtatListe::entiere && charger_reste(d, nom, vue, table)) {
        return {true, table.lue_en_entier()};
    }
    int code = 0;
    plateforme::Fichier fichier = d.ouvrir(nom, code);
    if (!fichier.ouvert()) {
        // Nothing to lose where nothing is there.
        table.marquer_lue_en_entier(!d.examiner(nom).present);
        table.fixer_base();
        return {};
    }
    table.marquer_lue_en_entier(lire_tout(fichier, table));
    table.fixer_base();
    return {true, false};
}

// What this table's save writes over what the file holds now: the table
// itself when the file still holds its base (or this copy's own damage),
// else the file's records merged with the table's changes, against the
// last list both held where the history knows it.
struct Choix {
    std::optional<VecteurTaches> fusion;  // empty: the table is written
    bool ecrire = true;                   // false: the file holds the merge already
    // For the history: the list the merge started from, what it did to it,
    // and whether the table's base is that list's ancestor.
    NomVersion disque;
    Applique applique;
    bool base_ancetre = true;
    std::optional<Restauration> restauration;
    bool reunion = false;    // kept both, without a common list
    bool sans_pont = false;  // the list is none the history knows
};

// What came back and what went when `vers` took the place of `de`.
Restauration compter(const Ecart& e) {
    Restauration r;
    for (const auto& [cle, n] : e) {
        if (n > 0) r.revenus += static_cast<std::size_t>(n);
        if (n < 0) r.partis += static_cast<std::size_t>(-n);
    }
    return r;
}

// Where the file does not descend from the table's base: what the history
// makes of the two.
enum class Suite {
    table,        // the table is written over the file
    fusionnee,    // `r.fusion` is the merge
    changements,  // the table's changes go on the file as they are
};

Suite selon_l_historique(const plateforme::Dossier& d, const fs::path& nom, const Historique& h,
                         const TableTaches& table, std::span<const TTache> retires,
                         std::span<const TTache> ajoutes, Choix& r) {
    const NomVersion base = nom_de(table.base());
    const qv::Decision h_dit =
        h.trouver(base) != nullptr
            ? qv::decider(h, *r.fusion, table.taches(), Provenance::table, base)
            : qv::Decision{};
    // An older list put back is a restore only where no conflict is
    // under way (a copy beside it may hold the newer list) and it holds
    // something: the empty list is every list's first.
    const bool restauration = h_dit.issue == Issue::restauration && !r.fusion->empty() &&
                              copies_de_conflit(d.chemin() / nom).empty();
    if (restauration) {
        // The list put back stays, with this table's own changes on it.
        if (const auto e = h.ecart(base, r.disque)) r.restauration = compter(*e);
    } else if (h_dit.issue == Issue::avance || h_dit.issue == Issue::restauration) {
        // The file went back to a list older than the table's base:
        // stale, the table is written.
        return Suite::table;
    } else if (h_dit.issue == Issue::trois_voies) {
        const Changement c = changement_entre({}, h_dit.base, table.taches());
        fusionner_dans(*r.fusion, table.taches(), c.retires, c.ajoutes, &r.applique);
        return Suite::fusionnee;
    } else {
        // No common list known: nothing either holds is dropped but
        // what this table removed.
        fusionner_dans(*r.fusion, table.taches(), retires, ajoutes, &r.applique);
        const std::size_t avant = r.fusion->size();
        {
            FusionCopies union_(*r.fusion);
            union_.commencer_copie();
            union_.ajouter(table.taches());
        }
        r.applique.ajoutes.insert(r.applique.ajoutes.end(),
                                  r.fusion->begin() + static_cast<std::ptrdiff_t>(avant),
                                  r.fusion->end());
        r.reunion = true;
        return Suite::fusionnee;
    }
    return Suite::changements;
}

Choix choisir(const plateforme::Dossier& d, const fs::path& nom, const TableTaches& table,
              const plateforme::Verrou& verrou, plateforme::Signature& lue,
              std::span<const TTache> retires, std::span<const TTache> ajoutes, Journal* journal) {
    const Historique* h = journal ? &journal->historique : nullptr;
    const auto est_la_notre = [&](const Empreinte& e) {
        return e == table.base() || (table.empreinte_abimee() && e == *table.empreinte_abimee());
    };
    if (!table.base_connue() || (table.abimee() && !table.empreinte_abimee())) {
        lue = d.examiner(nom);
        return {};
    }
    // Most often nobody else saved: the file's digest tells, without
    // holding a second copy of the list.
    if (const auto seul = empreinte_seule(d, nom, lue); seul && est_la_notre(*seul)) return {};
    if (journal != nullptr) lire_en_entier(d, nom, *journal);
    TableTaches disque;
    const Lecture l =
        lire_liste(d, nom, disque, reste_de_confiance(d, nom, verrou), table.taches(), h);
    lue = l.signature;
    // A missing file is no change of anyone's: the table is written.
    if (!l.presente || (!l.reste_a_cote && est_la_notre(empreinte(disque.taches())))) return {};
    Choix r;
    r.fusion = disque.prendre_taches();
    r.disque = nommer(*r.fusion);
    // Another copy writes its history before its list: a list read after
    // the history was may be in it now.
    if (journal != nullptr && h->trouver(r.disque) == nullptr)
        journal->historique.unir(lire_journal(d, nom).historique);
    const NomVersion base = nom_de(table.base());
    r.base_ancetre = h != nullptr && h->est_ancetre(base, r.disque);
    // Where the history is kept and the file does not descend from the
    // table's base, the table's changes alone on it could drop what the
    // base held and the file never had.
    // A list the history does not know (an older program's, one whose
    // history is on its way, a leftover merged in) cannot be placed: the
    // table's changes go on it as without a history, and the version
    // written claims no descent from the table's base, so a copy holding
    // what that base had and the list lacks is still merged as a union.
    if (h != nullptr && h->trouver(r.disque) == nullptr) r.sans_pont = true;
    if (h != nullptr && h->taille() > 0 && !r.base_ancetre && !r.sans_pont) {
        switch (selon_l_historique(d, nom, *h, table, retires, ajoutes, r)) {
            case Suite::table:
                return {};
            case Suite::fusionnee:
                return r;
            case Suite::changements:
                break;
        }
    }
    // Both copies may have made the same changes: nothing new either way.
    const bool change = fusionner_dans(*r.fusion, table.taches(), retires, ajoutes, &r.applique);
    r.ecrire = change || l.reste_a_cote || l.reste_a_la_place || r.restauration;
    return r;
}

// The table's base: its records without those added since, with those
// removed.
VecteurTaches base_de(const TableTaches& table, std::span<const TTache> retires,
                      std::span<const TTache> ajoutes) {
    Ecart en_trop;
    cumuler(en_trop, {}, ajoutes);
    VecteurTaches b;
    b.reserve(static_cast<std::size_t>(table.nb_taches()) + retires.size());
    for (const TTache& t : table.taches()) {
        const auto i = en_trop.find(std::string_view(reinterpret_cast<const char*>(&t), sizeof t));
        if (i != en_trop.end() && i->second > 0) {
            --i->second;
            continue;
        }
        b.push_back(t);
    }
    b.insert(b.end(), retires.begin(), retires.end());
    return b;
}

// The version a save writes, with an edge from every list it descends
// from that this copy can tell the change from.
Version version_ecrite(const Historique& h, const TableTaches& table, Choix& choix,
                       std::span<const TTache> contenu, std::span<const TTache> retires,
                       std::span<const TTache> ajoutes) {
    std::vector<Changement> parents;
    const NomVersion base = nom_de(table.base());
    if (choix.fusion) {
        std::sort(
            choix.applique.retires.begin(), choix.applique.retires.end(),
            [](const TTache& a, const TTache& b) { return std::memcmp(&a, &b, sizeof a) < 0; });
        parents.push_back({choix.disque, choix.applique.retires, choix.applique.ajoutes});
        if (table.base_connue() && !choix.base_ancetre && !choix.sans_pont) {
            if (std::optional<Ecart> e = h.ecart(base, choix.disque)) {
                cumuler(*e, choix.applique.retires, choix.applique.ajoutes);
                parents.push_back(changement_selon(base, std::move(*e), contenu));
            } else {
                // Another program's list in between: the table's base bridges it.
                parents.push_back(
                    changement_entre(base, base_de(table, retires, ajoutes), contenu));
            }
        }
    } else if (table.base_connue()) {
        parents.push_back(changement_suivi(base, retires, ajoutes, contenu));
        if (const auto& sur = table.restauree_sur()) {
            if (std::optional<Ecart> e = h.ecart(nom_de(*sur), base)) {
                cumuler(*e, retires, ajoutes);
                parents.push_back(changement_selon(nom_de(*sur), std::move(*e), contenu));
            }
        }
    }
    return nouvelle_version(h, contenu, std::move(parents));
}

// The digest of what the file holds now; nothing when it cannot be read.
// Returned rather than assigned: mingw-w64's GCC 12 builds `e = f()` into
// e itself and leaves e uninitialised when f throws.
std::optional<Empreinte> empreinte_lisible(const plateforme::Dossier& d, const fs::path& nom) {
    try {
        plateforme::Signature s;
        return empreinte_seule(d, nom, s);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes `contenu` unless the file changed since `lue`. A write in place
// that could not put the old bytes back leaves this copy's own damage,
// whose digest the save hands back.
plateforme::Reecriture ecrire(const plateforme::Dossier& d, const plateforme::Verrou& verrou,
                              const fs::path& nom, std::span<const TTache> contenu,
                              const plateforme::Signature& lue, Sauvegarde& fait) {
    try {
        return plateforme::reecrire(d, verrou, nom, octets(contenu), &lue);
    } catch (const EcritureAbimee&) {
        fait.abimee = empreinte_lisible(d, nom);
        throw;
    }
}

}  // namespace

Chargement charger_liste(const fs::path& chemin, TableTaches& table) {
    table.marquer_lue_en_entier(false);
    std::optional<plateforme::Dossier> d;
    try {
        d.emplace(dossier_de(chemin));
        return charger(*d, chemin.filename(), table);
    } catch (const ErreurES& e) {
        // A folder that is not there holds nothing to lose.
        if (!d) {
            const bool absent =
                e.code() == code_es::fichier_introuvable || e.code() == code_es::chemin_introuvable;
            table.marquer_lue_en_entier(absent);
            table.fixer_base();
            return {};
        }
        throw;
    }
}

void sauvegarder(const fs::path& chemin, const TableTaches& table, Sauvegarde& fait,
                 std::chrono::milliseconds attente, Histoire histoire) {
    if (!table.lue_en_entier()) throw ListeNonLueEnEntier();
    const plateforme::Dossier d(dossier_de(chemin));
    const fs::path nom = chemin.filename();
    // From the look at the file to its replacement, no other copy saves.
    const plateforme::Verrou verrou = verrouiller(d, nom, attente);
    // Read once the list is looked at: most saves need only its summary.
    std::optional<Journal> journal;
    if (histoire == Histoire::tenue) journal = journal_a_lire();
    const Historique* h = journal ? &journal->historique : nullptr;
    std::vector<TTache> retires;
    std::vector<TTache> ajoutes;
    table.changements(retires, ajoutes);
    for (int tour = 0; tour < tours_max; ++tour) {
        plateforme::Signature lue;
        Choix choix =
            choisir(d, nom, table, verrou, lue, retires, ajoutes, journal ? &*journal : nullptr);
        const std::span<const TTache> contenu = choix.fusion ? *choix.fusion : table.taches();
        std::optional<NomVersion> ecrite;
        if (choix.ecrire) {
            // The history first: a list it does not know would be merged
            // as a union.
            if (journal) {
                if (choix.fusion || table.restauree_sur()) {
                    lire_en_entier(d, nom, *journal);
                } else {
                    const NomVersion base = nom_de(table.base());
                    lire_sommaire(d, nom, *journal, {&base, table.base_connue() ? 1u : 0u});
                }
                Version v = version_ecrite(*h, table, choix, contenu, retires, ajoutes);
                ecrite = v.nom;
                std::vector<Version> nouvelles = racines_inconnues(*h, v);
                nouvelles.push_back(std::move(v));
                fait.historique = ecrire_journal(d, verrou, nom, *journal, nouvelles);
            }
            if (ecrire(d, verrou, nom, contenu, lue, fait) != plateforme::Reecriture::fait)
                continue;  // it changed meanwhile: read and merged again
        }
        // Still under the lock: what is there now is this save's file.
        fait.ecrite = plateforme::signature(chemin);
        if (choix.fusion && !memes_octets(*choix.fusion, table.taches())) {
            fait.fusion = std::move(choix.fusion);
        }
        const std::span<const TTache> liste =
            fait.fusion ? std::span<const TTache>(*fait.fusion) : table.taches();
        if (!ecrite) ecrite = nommer(liste);
        fait.base = {ecrite->haut, ecrite->bas, liste.size()};
        fait.restauration = choix.restauration;
        fait.reunion = choix.reunion;
        fait.faite = true;
        return;
    }
    // Without locks another writer kept replacing the list.
    throw ListeOccupee();
}

Enregistrement appliquer(TableTaches& table, Sauvegarde&& fait) {
    if (fait.abimee) table.marquer_abimee(*fait.abimee);
    if (!fait.faite) return {};
    if (!fait.fusion) {
        table.fixer_base(fait.base);
        return {false, fait.restauration, fait.historique, fait.reunion};
    }
    table.adopter(std::move(*fait.fusion), &fait.base);
    return {true, fait.restauration, fait.historique, fait.reunion};
}

Enregistrement enregistrer_liste(const fs::path& chemin, TableTaches& table,
                                 std::chrono::milliseconds attente, Histoire histoire) {
    Sauvegarde fait;
    try {
        sauvegarder(chemin, table, fait, attente, histoire);
    } catch (...) {
        appliquer(table, std::move(fait));
        throw;
    }
    return appliquer(table, std::move(fait));
}

std::optional<Restauration> constater_restauration(const fs::path& chemin, const Empreinte& base,
                                                   const Empreinte& lue, bool* perimee) {
    if (perimee != nullptr) *perimee = false;
    try {
        const plateforme::Dossier d(dossier_de(chemin));
        const Journal j = lire_journal(d, chemin.filename());
        const Historique& h = j.historique;
        const NomVersion b = nom_de(base), l = nom_de(lue);
        if (b == l || h.trouver(b) == nullptr || h.trouver(l) == nullptr || h.sur_boucle(l) ||
            h.sur_boucle(b))
            return std::nullopt;
        // A list that went apart from the table's: merged, never followed
        // away.
        if (!h.est_ancetre(l, b)) {
            if (perimee != nullptr && !h.est_ancetre(b, l)) *perimee = true;
            return std::nullopt;
        }
        // A conflict under way (a copy beside the list may hold the newer
        // one) or the empty list, every list's first, is no restore: an
        // older list then, not followed, as a save over it would not.
        if (lue.n == 0 || !copies_de_conflit(chemin).empty() || h.tetes().size() != 1) {
            if (perimee != nullptr) *perimee = true;
            return std::nullopt;
        }
        if (const auto e = h.ecart(b, l)) return compter(*e);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

Suivi relire_liste(const fs::path& chemin, const Empreinte& base, TableTaches& disque,
                   Empreinte& lue) {
    try {
        const plateforme::Dossier d(dossier_de(chemin));
        const fs::path nom = chemin.filename();
        // A save under way is waited for a moment, else looked at later.
        const plateforme::Verrou verrou = verrouiller(d, nom, std::chrono::milliseconds(200));
        const Lecture l = lire_liste(d, nom, disque, reste_de_confiance(d, nom, verrou), {});
        // A list that vanished is being replaced: looked at again once back.
        if (!l.presente) return Suivi::a_revoir;
        lue = empreinte(disque.taches());
        return lue == base ? Suivi::inchange : Suivi::change;
    } catch (const std::exception&) {
        return Suivi::a_revoir;
    }
}

Suivi suivre_liste(const fs::path& chemin, TableTaches& table) {
    if (!table.lue_en_entier()) return Suivi::inchange;
    TableTaches disque;
    Empreinte e = empreinte({});
    const Suivi s = relire_liste(chemin, table.base(), disque, e);
    if (s != Suivi::change) return s;
    const Empreinte avant = table.base();
    bool perimee = false;
    const std::optional<Restauration> r = constater_restauration(chemin, avant, e, &perimee);
    if (perimee) {
        // An older list with several newer ones about: the table's is put
        // back, not followed away.
        enregistrer_liste(chemin, table);
        return Suivi::inchange;
    }
    table.adopter(disque.prendre_taches(), &e);
    if (r) table.marquer_restauration(avant);
    return s;
}

}  // namespace qv
