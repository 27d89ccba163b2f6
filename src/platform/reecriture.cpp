// The replacement of a file's content, the same on every system: a
// temporary, flushed, renamed to the complete name, then over the file,
// with the checks that keep another writer's file from being lost.
#include <cctype>
#include <string>
#include <string_view>

#include "erreur_es.h"
#include "fichiers.h"
#include "primitives.h"

namespace fs = std::filesystem;

namespace qv::plateforme {

namespace {

using namespace systeme;

bool refus_de_droits(int code) {
    return code == code_es::acces_refuse || code == code_es::support_protege;
}

// Whether the same file is still under its name as it was (or still none).
bool toujours_la(const Dossier& d, const fs::path& nom, const Signature& avant) {
    try {
        const Signature s = d.examiner(nom);
        if (!avant.present) return !s.present;
        return s.present && s.identite == avant.identite && s.volume == avant.volume &&
               s.taille == avant.taille;
    } catch (const ErreurES&) {
        return false;
    }
}

// What is left of a file from its current position: the old content a
// write in place may have to put back.
std::string lire_reste(Fichier& fichier) {
    std::string octets(static_cast<std::size_t>(fichier.taille()), '\0');
    std::size_t lus = 0;
    while (lus < octets.size()) {
        const std::size_t r = fichier.lire(octets.data() + lus, octets.size() - lus);
        if (r == 0) break;
        lus += r;
    }
    octets.resize(lus);
    return octets;
}

void ecrire_morceaux(Fichier& f, const Producteur& contenu) {
    contenu([&](std::span<const std::byte> m) { f.ecrire(m.data(), m.size()); });
}

void ecrire_morceaux_dans(std::string& o, const Producteur& contenu) {
    contenu([&](std::span<const std::byte> m) {
        o.append(reinterpret_cast<const char*>(m.data()), m.size());
    });
}

// The whole file is `contenu`, flushed.
void poser(Fichier& f, const Producteur& contenu) {
    f.au_debut();
    ecrire_morceaux(f, contenu);
    f.couper_ici();
    f.synchroniser();
}

// Puts the old bytes back, trying again, as a passing fault may hit this
// too; a file open anew when `f` is gone.
bool remettre(const Dossier& d, const fs::path& nom, Fichier& f, const std::string& ancien) {
    for (int essai = 0; essai < 3; ++essai) {
        try {
            if (!f.ouvert()) {
                bool lisible = false;
                f = ouvrir_pour_ecrire(d, nom, lisible);
            }
            poser(f, [&](const Ecrivain& e) { e(std::as_bytes(std::span(ancien))); });
            return true;
        } catch (const ErreurES&) {
        }
    }
    return false;
}

[[noreturn]] void lever_abime(const std::exception& e) {
    const auto* es = dynamic_cast<const ErreurES*>(&e);
    throw EcritureAbimee(es ? es->code() : code_es::hors_table, e.what());
}

// A file a save left under the complete name or set aside goes; where it
// will not, it is emptied (an empty leftover never stands for records).
// The error code when it stays whole, else 0: beside the new list an old
// one is merged or removed later, never lost.
int retirer_reste(const Dossier& d, const fs::path& reste) noexcept {
    try {
        if (d.supprimer(reste)) return 0;
        bool lisible = false;
        Fichier f = ouvrir_pour_ecrire(d, reste, lisible);
        f.couper_ici();
        f.synchroniser();
        f.fermer();
        return 0;
    } catch (const ErreurES& e) {
        return e.code();
    }
}

// The folder refuses new files: the file is rewritten where it is, its old
// bytes kept in memory and written back if anything fails (a crash in the
// middle leaves a mix of both).
Reecriture en_place(const Dossier& d, Fichier& f, const fs::path& nom, const Producteur& contenu,
                    const Signature* lue, bool fait_de_pieces) {
    // A leftover under the complete name would pass for a save made after
    // the one written in place: one that stays stops the save.
    if (const int code = retirer_reste(d, nom_complet(nom))) throw ErreurES(code);
    if (lue && !(d.examiner(nom) == *lue)) return Reecriture::change;
    const std::string ancien = lire_reste(f);
    // Content made as it is written is made whole before the old bytes are
    // written over: it may be made from them.
    std::string neuf;
    if (!fait_de_pieces) ecrire_morceaux_dans(neuf, contenu);
    try {
        if (fait_de_pieces) {
            poser(f, contenu);
        } else {
            poser(f, [&](const Ecrivain& e) { e(std::as_bytes(std::span(neuf))); });
        }
        f.fermer();
    } catch (const std::exception& e) {
        // The first error is the one to report.
        if (!remettre(d, nom, f, ancien)) lever_abime(e);
        try {
            f.fermer();
        } catch (const ErreurES&) {
        }
        throw;
    }
    return Reecriture::fait;
}

void remplir(Temporaire& t, const Producteur& contenu) {
    ecrire_morceaux(t.fichier, contenu);
    t.fichier.synchroniser();
}

// A passing fault is met again after the swap rather than leave the old
// list beside the new one.
Signature examiner_encore(const Dossier& d, const fs::path& nom) {
    for (int essai = 0;; ++essai) {
        try {
            return d.examiner(nom);
        } catch (const ErreurES&) {
            if (essai == 2) throw;
        }
    }
}

// Puts the list set aside back under its name, where nothing took it.
bool remettre_ecarte(const Dossier& d, const fs::path& ecarte, const fs::path& nom) noexcept {
    try {
        if (d.examiner(nom).present || !d.examiner(ecarte).present) return false;
        renommer(d, ecarte, nom);
        return true;
    } catch (const ErreurES&) {
        return false;
    }
}

// Where a rename over a file is no single step (the FAT family: its drivers
// remove the old name's entries, then the renamed file's, then write the
// new ones), the old list first moves to a name of its own, the new one
// then goes where nothing is, and the old one goes last. A pull at any
// moment leaves one whole list under a name the load knows: the old one
// under its name or set aside, or the new one under the complete name
// (flushed there before the old one moves) or its own.
Reecriture poser_a_cote(const Dossier& d, const fs::path& fini, const fs::path& nom,
                        const Signature& lue) {
    const fs::path ecarte = nom_ecarte(nom);
    synchroniser(d);
    // Beside the list that was read, what is set aside is older still.
    if (const int code = retirer_reste(d, ecarte)) throw ErreurES(code);
    bool le_lu = false;
    try {
        le_lu = ecarter(d, nom, ecarte, lue);
    } catch (const ErreurES&) {
        remettre_ecarte(d, ecarte, nom);
        throw;
    }
    if (!le_lu) {
        // Another writer's list came in since the look: it goes back, and
        // the save reads again.
        if (remettre_ecarte(d, ecarte, nom)) retirer_reste(d, fini);
        return Reecriture::change;
    }
    try {
        renommer(d, fini, nom);
    } catch (const ErreurES&) {
        if (remettre_ecarte(d, ecarte, nom)) retirer_reste(d, fini);
        throw;
    }
    // The new name on the medium before the old list goes (a passing fault
    // is met again); when that cannot be made sure of, the old list stays
    // set aside, and the load removes it.
    for (int essai = 0; essai < 3; ++essai) {
        try {
            synchroniser(d);
            retirer_reste(d, ecarte);
            break;
        } catch (const ErreurES&) {
        }
    }
    return Reecriture::fait;
}

// The complete new file takes the file's place. Where the system swaps two
// names in one step, what it took the place of is checked: a file another
// writer put there after the last look (a sync engine takes no lock) goes
// back, and the save reads again. Once swapped, the new list is in place:
// what fails after that leaves the other file under the complete name,
// where the next look merges it.
Reecriture poser_complet(const Dossier& d, const Temporaire& t, const fs::path& fini,
                         const fs::path& nom, const Signature* lue, bool d_un_coup) {
    if (lue && lue->present && !d_un_coup) return poser_a_cote(d, fini, nom, *lue);
    if (!lue || !lue->present || !echanger(d, fini, nom)) {
        renommer(d, fini, nom);
        return Reecriture::fait;
    }
    try {
        const Signature pris = examiner_encore(d, fini);
        if (pris.identite == lue->identite && pris.volume == lue->volume) {
            retirer_reste(d, fini);
            return Reecriture::fait;
        }
        echanger(d, fini, nom);
        if (!est_le_fichier(d, t, fini)) {
            echanger(d, fini, nom);  // newer still: that one stays
            return Reecriture::fait;
        }
    } catch (const ErreurES&) {
        return Reecriture::fait;
    }
    retirer_reste(d, fini);
    return Reecriture::change;
}

// `fait_de_pieces`: the content lies in memory already, apart from the file.
Reecriture remplacer(const Dossier& d, const Verrou& verrou, const fs::path& nom,
                     const Producteur& contenu, const Signature* lue, bool fait_de_pieces) {
    if (!verrou.permet_d_ecrire()) throw ErreurES(code_es::partage);
    const Signature avant = d.examiner(nom);
    // Only a regular file is replaced: a device or a folder is no list, nor
    // is a link; a link where no list was read is replaced by the rename.
    if (avant.present && !avant.regulier && (lue || !avant.lien)) {
        throw ErreurES(code_es::acces_refuse);
    }
    if (lue && !(avant == *lue)) return Reecriture::change;
    const bool d_un_coup = !(lue && lue->present) || renomme_d_un_coup(d);
    // A file that cannot be written is refused, as a plain rewrite would be:
    // a rename would replace it all the same.
    Fichier ancien;
    bool lisible = false;
    if (avant.regulier) ancien = ouvrir_pour_ecrire(d, nom, lisible);
    const bool seul = verrou.etat() == Verrou::Etat::tenu;
    if (seul) retirer_abandonnes(d, nom);
    Temporaire t;
    try {
        t = creer_temporaire(d, nom, seul);
    } catch (const ErreurES& e) {
        // Without its old bytes a failure in place could not be undone.
        if (!avant.regulier || !lisible || !refus_de_droits(e.code()) || !refuse_nouveaux(d)) {
            throw;
        }
        return en_place(d, ancien, nom, contenu, lue, fait_de_pieces);
    }
    ancien = Fichier();  // a rename over it needs it closed
    const fs::path fini = nom_complet(nom);
    bool sous_fini = false;
    Reecriture r = Reecriture::fait;
    try {
        remplir(t, contenu);
        garder_droits(d, t, nom);
        nommer(d, t, fini);
        sous_fini = true;
        // Without locks another copy may have saved since this one read the
        // file, or taken the complete name at the same moment.
        if (lue && !(d.examiner(nom) == *lue)) {
            d.supprimer(fini);
            return Reecriture::change;
        }
        // Ours alone: a file with another name elsewhere shares its bytes.
        if (!est_le_fichier(d, t, fini) || d.examiner(fini).liens > 1) {
            return Reecriture::pas_le_notre;
        }
        r = poser_complet(d, t, fini, nom, lue, d_un_coup);
    } catch (const ErreurES& e) {
        abandonner(d, t);
        // Another copy's save took the complete name to the list at the same
        // moment (no locks): whether it is this one's the list tells.
        if (sous_fini && e.code() == code_es::fichier_introuvable) {
            return est_le_fichier(d, t, nom) ? Reecriture::fait : Reecriture::pas_le_notre;
        }
        // The complete new list goes only while the old file is still in
        // place as it was: a rename cut short may have taken it away.
        if (sous_fini && toujours_la(d, nom, avant)) d.supprimer(fini);
        throw;
    }
    if (r != Reecriture::fait) return r;
    // The new list is in place: nothing after this undoes it, nor makes the
    // save a failure.
    try {
        if (!est_le_fichier(d, t, nom)) return Reecriture::pas_le_notre;
    } catch (const ErreurES&) {
    }
    try {
        synchroniser(d);
    } catch (const ErreurES&) {
    }
    return Reecriture::fait;
}

}  // namespace

Reecriture reecrire(const Dossier& d, const Verrou& verrou, const fs::path& nom,
                    std::span<const std::byte> contenu, const Signature* lue) {
    const std::span<const std::byte> un[] = {contenu};
    return reecrire(d, verrou, nom, Morceaux(un), lue);
}

Reecriture reecrire(const Dossier& d, const Verrou& verrou, const fs::path& nom, Morceaux contenu,
                    const Signature* lue) {
    return remplacer(
        d, verrou, nom,
        [&](const Ecrivain& e) {
            for (const std::span<const std::byte> m : contenu) e(m);
        },
        lue, true);
}

Reecriture reecrire(const Dossier& d, const Verrou& verrou, const fs::path& nom,
                    const Producteur& contenu, const Signature* lue) {
    return remplacer(d, verrou, nom, contenu, lue, false);
}

bool renomme_d_un_coup(const Dossier& d) { return !famille_fat(type_de_systeme(d)); }

bool famille_fat(std::string_view type) {
    std::string t;
    for (const char c : type) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view fuse : {"fuseblk.", "fuse."}) {
        if (t.starts_with(fuse)) t.erase(0, fuse.size());
    }
    for (const std::string_view fat : {"vfat", "msdos", "fat", "fat12", "fat16", "fat32", "exfat",
                                       "fusefat", "exfat-fuse", "umsdos"}) {
        if (t == fat) return true;
    }
    return false;
}

void achever_reecriture(const Dossier& d, const Verrou& verrou, const fs::path& nom,
                        const fs::path& de) {
    if (!verrou.permet_d_ecrire()) throw ErreurES(code_es::partage);
    const Signature s = d.examiner(de);
    if (!s.regulier) throw ErreurES(code_es::acces_refuse);
    // An empty or torn list goes first where a rename over it is no single
    // step: meanwhile the whole list is under the complete name.
    if (d.examiner(nom).present && !renomme_d_un_coup(d)) {
        if (!d.supprimer(nom)) throw ErreurES(code_es::acces_refuse);
        synchroniser(d);
    }
    renommer(d, de, nom);
    try {
        synchroniser(d);
    } catch (const ErreurES&) {
        return;
    }
    // What a save set aside is older than the list now in place.
    if (const fs::path ecarte = nom_ecarte(nom); de != ecarte) retirer_reste(d, ecarte);
}

}  // namespace qv::plateforme
