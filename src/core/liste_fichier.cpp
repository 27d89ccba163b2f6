#include "liste_fichier.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>

#include "erreur_es.h"
#include "fichiers.h"
#include "fusion.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

// Records per read: large blocks, not one call per record.
constexpr std::size_t bloc = (4u << 20) / sizeof(TTache);
// What the table can count.
constexpr std::uint64_t taches_max = INT_MAX;

// A file that could not be opened leaves nothing to lose when it is not
// there, or is no list at all (a save refuses those anyway).
bool rien_a_perdre(const fs::path& chemin) {
    std::error_code ec;
    const fs::file_status st = fs::status(chemin, ec);
    if (st.type() == fs::file_type::not_found) return true;
    if (ec) return false;  // could not be checked
    return st.type() != fs::file_type::regular;
}

bool introuvable(const fs::path& chemin) {
    std::error_code ec;
    return fs::status(chemin, ec).type() == fs::file_type::not_found;
}

// What an interrupted save left under the complete name, when it holds a
// whole number of records; an empty one only where the list itself is empty
// or missing, never in place of records.
plateforme::Fichier reste_complet(const fs::path& chemin, bool liste_vide) {
    try {
        plateforme::Fichier reste =
            plateforme::Fichier::ouvrir_existant(plateforme::nom_complet(chemin));
        if (!reste.ouvert()) return {};
        const std::uint64_t taille = reste.taille();
        if (taille % sizeof(TTache) != 0 || (taille == 0 && !liste_vide)) return {};
        return reste;
    } catch (const ErreurES&) {
        return {};  // not a leftover that can be trusted
    }
}

// Room for the next n records; `annonces` is what the file claims is left.
// The room the file claims is only reserved, never touched: pages are
// mapped block by block as records are read, so memory follows what is read
// whatever a sparse file claims. Where the system will not reserve that
// much, the table grows with what is read instead.
std::span<TTache> place_pour(TableTaches& table, std::size_t n, std::uint64_t annonces) {
    const std::size_t nb = static_cast<std::size_t>(table.nb_taches());
    const std::size_t voulu = nb + n;
    if (table.capacite() < voulu) {
        // Some room past the end, so the first memos added after the load do
        // not move the whole table.
        const std::uint64_t tout = nb + annonces;
        const std::uint64_t annonce = std::min<std::uint64_t>(tout + tout / 32 + 64, taches_max);
        const std::uint64_t double_ = std::max<std::uint64_t>(2 * table.capacite(), bloc);
        bool fait = false;
        for (const std::uint64_t c : {annonce, std::min(double_, annonce)}) {
            try {
                table.grandir(static_cast<std::size_t>(std::max<std::uint64_t>(voulu, c)));
                fait = true;
                break;
            } catch (const std::bad_alloc&) {
            } catch (const std::length_error&) {
            }
        }
        if (!fait) {
            try {
                table.grandir(voulu);
            } catch (const std::exception&) {
                throw MemoireInsuffisante();
            }
        }
    }
    std::span<TTache> zone = table.preparer_fin(n);
    // A large table is mapped a block at a time, in whole large pages where
    // the system has them, rather than page by page as the reads fill it.
    const std::span<TTache> libre = table.reserve_libre();
    if (table.capacite() * sizeof(TTache) >= (std::size_t{16} << 20)) {
        constexpr std::uintptr_t grande = std::uintptr_t{2} << 20;
        const auto debut = reinterpret_cast<std::uintptr_t>(zone.data()) & ~(grande - 1);
        const auto fin =
            (reinterpret_cast<std::uintptr_t>(zone.data() + zone.size()) + grande - 1) &
            ~(grande - 1);
        const auto a = std::max(debut, reinterpret_cast<std::uintptr_t>(libre.data()));
        const auto b = std::min(fin, reinterpret_cast<std::uintptr_t>(libre.data() + libre.size()));
        plateforme::preparer_memoire(reinterpret_cast<void*>(a), b - a);
    }
    return zone;
}

// Appends the file's records to the table; whether it was read to the end
// its size gives. A read that ends early while the file still claims more
// (a broken chain of clusters) did not read it all.
bool lire_tout(plateforme::Fichier& fichier, TableTaches& table) {
    std::uint64_t lus = 0;  // records read so far
    std::uint64_t connus = fichier.taille() / sizeof(TTache);
    for (;;) {
        if (lus >= connus) {
            // Another program may have appended records meanwhile.
            connus = fichier.taille() / sizeof(TTache);
            if (lus >= connus) break;
        }
        if (static_cast<std::uint64_t>(table.nb_taches()) + (connus - lus) > taches_max) {
            throw MemoireInsuffisante();
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(connus - lus, bloc));
        std::span<TTache> zone = place_pour(table, n, connus - lus);
        auto* octets = reinterpret_cast<char*>(zone.data());
        const std::size_t voulu = n * sizeof(TTache);
        std::size_t recus = 0;
        // After a failed read nothing of it arrived: the block is read again
        // a record at a time, so every record that can be read is kept.
        bool par_enregistrement = false;
        bool fin = false;
        while (recus < voulu) {
            const std::size_t demande =
                par_enregistrement ? sizeof(TTache) - recus % sizeof(TTache) : voulu - recus;
            std::size_t r = 0;
            try {
                r = fichier.lire(octets + recus, demande);
            } catch (const ErreurES&) {
                if (!par_enregistrement) {
                    par_enregistrement = true;
                    continue;
                }
                table.valider_fin(recus / sizeof(TTache));
                throw;
            }
            if (r == 0) {
                fin = true;
                break;
            }
            recus += r;
        }
        table.valider_fin(recus / sizeof(TTache));
        lus += recus / sizeof(TTache);
        // Shortened by someone else: the list ends where the file now does,
        // without the record that was cut.
        if (fin) {
            const bool entier = fichier.taille() / sizeof(TTache) <= lus;
            fichier.fermer();
            return entier;
        }
    }
    fichier.fermer();
    return true;
}

bool memes_octets(std::span<const TTache> a, std::span<const TTache> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// Whether a whole leftover beside a whole list is one: on a medium without
// locks it may be another copy's save under way, whose list is not merged
// before it has had time to end.
bool reste_de_confiance(const fs::path& chemin, const plateforme::Verrou& verrou) {
    if (verrou.tenu()) return true;
    std::error_code ec;
    const auto quand = fs::last_write_time(plateforme::nom_complet(chemin), ec);
    return !ec && fs::file_time_type::clock::now() - quand > std::chrono::seconds(30);
}

// What the medium holds now under the list's name, with the same rules as
// the load: a save cut short is its whole leftover, a leftover beside a
// whole list that differs from it is merged in (nothing whole is lost).
// A leftover that holds `propre` is this copy's own save that did not end:
// its list is the one about to be written, not another's to merge. False
// when there is no list; raises when what is there cannot be read in full.
bool lire_disque(const fs::path& chemin, TableTaches& disque, bool reste_sur,
                 std::span<const TTache> propre, std::size_t* du_reste = nullptr,
                 bool* reste_a_cote = nullptr) {
    int code = 0;
    plateforme::Fichier fichier = plateforme::Fichier::ouvrir_existant(chemin, code);
    if (!fichier.ouvert() && !introuvable(chemin)) {
        throw ErreurES(code != 0 ? code : code_es::acces_refuse);
    }
    const std::uint64_t taille = fichier.ouvert() ? fichier.taille() : 0;
    const bool entiere = fichier.ouvert() && taille != 0 && taille % sizeof(TTache) == 0;
    plateforme::Fichier reste = reste_complet(chemin, !entiere);
    if (!entiere && reste.ouvert()) {
        if (!lire_tout(reste, disque)) throw ListeNonLueEnEntier();
        return true;
    }
    if (!fichier.ouvert()) return false;
    if (!lire_tout(fichier, disque)) throw ListeNonLueEnEntier();
    if (entiere && reste.ouvert() && reste_sur) {
        TableTaches autre;
        if (!lire_tout(reste, autre)) throw ListeNonLueEnEntier();
        if (memes_octets(autre.taches(), propre)) return true;
        if (reste_a_cote) *reste_a_cote = true;
        const std::size_t n = nouveaux_de_copie(disque.taches(), autre.taches());
        if (du_reste) *du_reste = n;
        if (n != 0) {
            disque.remplacer_tout(fusionner_copie(disque.taches(), autre.taches()));
        }
    }
    return true;
}

// The digest of the list the file alone holds, read through a small
// buffer; nothing when the file is missing, has a save's leftover beside it
// or cannot be read in full (the whole read then decides).
std::optional<Empreinte> empreinte_fichier(const fs::path& chemin) {
    std::error_code ec;
    if (fs::exists(plateforme::nom_complet(chemin), ec) || ec) return std::nullopt;
    int code = 0;
    plateforme::Fichier f = plateforme::Fichier::ouvrir_existant(chemin, code);
    if (!f.ouvert()) {
        if (!introuvable(chemin)) throw ErreurES(code != 0 ? code : code_es::acces_refuse);
        return std::nullopt;
    }
    constexpr std::size_t n = (1u << 20) / sizeof(TTache);
    std::vector<TTache> tampon(n);
    CalculEmpreinte calcul;
    std::uint64_t lus = 0;
    std::size_t reste = 0;  // bytes of a record cut by the last read
    for (;;) {
        const std::size_t r =
            f.lire(reinterpret_cast<char*>(tampon.data()) + reste, n * sizeof(TTache) - reste);
        if (r == 0) break;
        const std::size_t octets = reste + r;
        const std::size_t entiers = octets / sizeof(TTache);
        calcul.ajouter(std::span<const TTache>(tampon.data(), entiers));
        lus += entiers;
        reste = octets % sizeof(TTache);
        if (reste != 0) std::memmove(tampon.data(), tampon.data() + entiers, reste);
    }
    // Ended before the size it claims: the whole read says what is wrong.
    if (lus < f.taille() / sizeof(TTache)) return std::nullopt;
    return calcul.resultat();
}

void ecrire(const fs::path& chemin, std::span<const TTache> taches) {
    plateforme::remplacer_contenu(
        chemin, [&](plateforme::Fichier& f) { f.ecrire(taches.data(), taches.size_bytes()); });
}

}  // namespace

bool charger_liste(const fs::path& chemin, TableTaches& table, bool* reprise) {
    if (reprise) *reprise = false;
    table.marquer_lue_en_entier(false);
    plateforme::Fichier fichier = plateforme::Fichier::ouvrir_existant(chemin);
    const bool manquant = !fichier.ouvert() && introuvable(chemin);

    // A save cut short inside its last rename (a pulled key) can leave the
    // file missing, empty or cut, its new content whole under the complete
    // name: that is the last save, and it is put in place.
    if (manquant || fichier.ouvert()) {
        const std::uint64_t taille = fichier.ouvert() ? fichier.taille() : 0;
        if (taille % sizeof(TTache) != 0 || taille == 0) {
            plateforme::Fichier reste = reste_complet(chemin, taille == 0);
            if (reste.ouvert()) {
                fichier = plateforme::Fichier();  // a rename over it needs it closed
                if (!lire_tout(reste, table)) return true;
                plateforme::achever_remplacement(chemin);
                table.marquer_lue_en_entier(true);
                table.fixer_base();
                if (reprise) *reprise = true;
                return true;
            }
        }
    }
    if (!fichier.ouvert()) {
        table.marquer_lue_en_entier(rien_a_perdre(chemin));
        table.fixer_base();
        return false;
    }
    table.marquer_lue_en_entier(lire_tout(fichier, table));
    table.fixer_base();
    return true;
}

ListeNonLueEnEntier::ListeNonLueEnEntier()
    : std::runtime_error(
          "La liste n'a pas \xE9t\xE9 lue en entier : elle n'a pas \xE9t\xE9 remplac\xE9"
          "e") {}

Enregistrement enregistrer_liste(const fs::path& chemin, TableTaches& table) {
    if (!table.lue_en_entier()) throw ListeNonLueEnEntier();
    if (!table.base_connue()) {
        ecrire(chemin, table.taches());
        table.fixer_base();
        return {};
    }
    // From the look at the file to its replacement, no other copy saves.
    const plateforme::Verrou verrou = plateforme::verrouiller(chemin, plateforme::attente_verrou);
    const plateforme::Signature lue = plateforme::signature(chemin);
    const auto ecrire_si_inchange = [&](std::span<const TTache> taches) {
        try {
            plateforme::remplacer_si_inchange(
                chemin,
                [&](plateforme::Fichier& f) { f.ecrire(taches.data(), taches.size_bytes()); }, lue);
        } catch (const EcritureAbimee&) {
            // What the file holds is this save's doing, no other copy's.
            table.oublier_base();
            throw;
        }
    };
    // Most often nobody else saved: the file's digest tells, without
    // holding a second copy of the list.
    const std::optional<Empreinte> seul = empreinte_fichier(chemin);
    if (seul && *seul == table.base()) {
        ecrire_si_inchange(table.taches());
        table.fixer_base();
        return {};
    }
    TableTaches disque;
    bool reste_a_cote = false;
    const bool present = lire_disque(chemin, disque, reste_de_confiance(chemin, verrou),
                                     table.taches(), nullptr, &reste_a_cote);
    // A missing file is no change of anyone's: the table is written.
    const Empreinte sur_disque = seul && !reste_a_cote ? *seul : empreinte(disque.taches());
    if (!present || sur_disque == table.base()) {
        disque.liberer();
        ecrire_si_inchange(table.taches());
        table.fixer_base();
        return {};
    }
    std::vector<TTache> retires;
    std::vector<TTache> ajoutes;
    table.changements(retires, ajoutes);
    VecteurTaches fusion = disque.prendre_taches();
    // Both copies may have made the same changes: nothing new either way.
    if (fusionner_dans(fusion, table.taches(), retires, ajoutes) || reste_a_cote) {
        ecrire_si_inchange(fusion);
    }
    if (memes_octets(fusion, table.taches())) {
        table.fixer_base();
        return {};
    }
    table.remplacer_tout(std::move(fusion));
    return {true};
}

Suivi suivre_liste(const fs::path& chemin, TableTaches& table) {
    if (!table.lue_en_entier()) return Suivi::inchange;
    try {
        // A save under way is waited for a moment, else looked at later.
        const plateforme::Verrou verrou =
            plateforme::verrouiller(chemin, std::chrono::milliseconds(200));
        TableTaches disque;
        // A list that vanished is being replaced: looked at again once back.
        if (!lire_disque(chemin, disque, reste_de_confiance(chemin, verrou), {})) {
            return Suivi::a_revoir;
        }
        const Empreinte e = empreinte(disque.taches());
        if (e == table.base()) return Suivi::inchange;
        table.remplacer_tout(disque.prendre_taches(), &e);
        return Suivi::change;
    } catch (const std::exception&) {
        return Suivi::a_revoir;
    }
}

namespace {

bool chiffres(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contient_sans_casse(std::string_view texte, std::string_view mot) {
    const auto i =
        std::search(texte.begin(), texte.end(), mot.begin(), mot.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return i != texte.end();
}

std::string nom_de(const fs::path& p) {
    const std::u8string u = p.filename().u8string();
    return {u.begin(), u.end()};
}

}  // namespace

bool est_copie_de_conflit(std::string_view liste, std::string_view nom) {
    const std::size_t point = liste.rfind('.');
    if (point == std::string_view::npos) return false;
    const std::string_view radical = liste.substr(0, point);
    const std::string_view extension = liste.substr(point);
    if (nom.size() <= liste.size() || !nom.starts_with(radical) || !nom.ends_with(extension)) {
        return false;
    }
    const std::string_view milieu =
        nom.substr(radical.size(), nom.size() - radical.size() - extension.size());
    // Syncthing: ".sync-conflict-20240102-153045-ABCDEFG".
    if (milieu.starts_with(".sync-conflict-") && milieu.size() == 15 + 8 + 1 + 6 + 1 + 7) {
        const std::string_view d = milieu.substr(15);
        return chiffres(d.substr(0, 8)) && d[8] == '-' && chiffres(d.substr(9, 6)) &&
               d[15] == '-' && std::all_of(d.begin() + 16, d.end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               });
    }
    // Dropbox, Nextcloud: " (conflicted copy 2024-01-02 153045)",
    // " (Jean's conflicted copy 2024-01-02)"; Seafile: " (SFConflict …)".
    if (milieu.starts_with(" (") && milieu.ends_with(")")) {
        return contient_sans_casse(milieu, "conflicted copy") ||
               milieu.starts_with(" (SFConflict ");
    }
    // ownCloud: "_conflict-20240102-153045".
    if (milieu.starts_with("_conflict-") && milieu.size() == 10 + 8 + 1 + 6) {
        const std::string_view d = milieu.substr(10);
        return chiffres(d.substr(0, 8)) && d[8] == '-' && chiffres(d.substr(9));
    }
    return false;
}

std::vector<fs::path> copies_de_conflit(const fs::path& chemin) {
    std::vector<fs::path> copies;
    const std::string liste = nom_de(chemin);
    std::error_code ec;
    for (fs::directory_iterator i(chemin.parent_path(), ec), fin; !ec && i != fin;
         i.increment(ec)) {
        if (est_copie_de_conflit(liste, nom_de(i->path()))) copies.push_back(i->path());
    }
    // The same order on every computer: the merges give the same bytes.
    std::sort(copies.begin(), copies.end(),
              [](const fs::path& a, const fs::path& b) { return nom_de(a) < nom_de(b); });
    return copies;
}

Reprise reprendre_copies(const fs::path& chemin, std::chrono::milliseconds attente,
                         std::span<const TTache> propre) {
    Reprise r;
    const std::vector<fs::path> copies = copies_de_conflit(chemin);
    std::error_code ec;
    const fs::path reste = plateforme::nom_complet(chemin);
    if (copies.empty() && !fs::exists(reste, ec)) return r;

    const plateforme::Verrou verrou = plateforme::verrouiller(chemin, attente);
    TableTaches liste;
    bool reste_a_cote = false;
    if (!lire_disque(chemin, liste, reste_de_confiance(chemin, verrou), propre, &r.d_interruption,
                     &reste_a_cote)) {
        return r;
    }
    // The list as it is, to tell whether anything came back.
    TableTaches avant;
    {
        plateforme::Fichier f = plateforme::Fichier::ouvrir_existant(chemin);
        if (f.ouvert() && !lire_tout(f, avant)) throw ListeNonLueEnEntier();
    }
    std::vector<fs::path> reprises;
    for (const fs::path& copie : copies) {
        TableTaches autre;
        plateforme::Fichier f = plateforme::Fichier::ouvrir_existant(copie);
        bool entiere = false;
        try {
            entiere = f.ouvert() && f.taille() % sizeof(TTache) == 0 && lire_tout(f, autre);
        } catch (const ErreurES&) {
            entiere = false;
        }
        // Never merged in part: left where it is, and said.
        if (!entiere) {
            r.laissees.push_back(copie);
            continue;
        }
        const std::size_t n = nouveaux_de_copie(liste.taches(), autre.taches());
        if (n != 0) {
            liste.remplacer_tout(fusionner_copie(liste.taches(), autre.taches()));
            r.de_copies += n;
        }
        reprises.push_back(copie);
    }
    if (!memes_octets(liste.taches(), avant.taches())) {
        ecrire(chemin, liste.taches());
        // A copy goes only once the list holding its memos is read back whole.
        TableTaches relue;
        plateforme::Fichier f = plateforme::Fichier::ouvrir_existant(chemin);
        if (!f.ouvert() || !lire_tout(f, relue) || !memes_octets(relue.taches(), liste.taches())) {
            throw ListeNonLueEnEntier();
        }
    }
    for (const fs::path& copie : reprises) {
        fs::remove(copie, ec);
        if (ec) r.laissees.push_back(copie);
    }
    // A leftover the list now holds whole is no longer needed.
    if (reste_a_cote) fs::remove(reste, ec);
    return r;
}

}  // namespace qv
