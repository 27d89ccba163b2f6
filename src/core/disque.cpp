/*
 * Turns what stands under the list's name into one table: lire_liste looks at the name, opens the
 * file and what a save left, reads whichever holds the list, and lets fusionner_reste bring in a
 * whole leftover. empreinte_seule is the cheaper path, yielding a digest alone. Both take the
 * signature before opening, so a change made during the read does not pass for the state looked
 * at.
 */
#include "disque.h"

#include "erreur_es.h"
#include "lecture.h"
#include "reste.h"

namespace fs = std::filesystem;

namespace qv {

ListeNonLueEnEntier::ListeNonLueEnEntier()
    : std::runtime_error(
          "La liste n'a pas \xE9t\xE9 lue en entier : elle n'a pas \xE9t\xE9 remplac\xE9"
          "e") {}

namespace {

plateforme::Fichier ouvrir_liste(const plateforme::Dossier& d, const fs::path& nom,
                                 const plateforme::Signature& s) {
    if (!s.present) return {};
    if (!s.regulier) throw ErreurES(code_es::acces_refuse);
    int code = 0;
    plateforme::Fichier f = d.ouvrir(nom, code);
    // Looked at again after a failed open: a file gone since `s` was taken counts as absent and
    // gives a closed file; one still there raises.
    if (!f.ouvert() && d.examiner(nom).present) {
        throw ErreurES(code != 0 ? code : code_es::acces_refuse);
    }
    return f;
}

// A whole leftover beside the whole list: merged in unless it is this
// copy's own unfinished save or the list already.
void fusionner_reste(plateforme::Fichier& reste, TableTaches& disque,
                     std::span<const TTache> propre, Lecture& l, const Historique* h) {
    TableTaches autre;
    if (!lire_tout(reste, autre)) throw ListeNonLueEnEntier();
    if (memes_octets(autre.taches(), propre) || memes_octets(autre.taches(), disque.taches())) {
        return;
    }
    l.reste_a_cote = true;
    // A save cut short after its history was written: what it removed
    // stays removed. An older one brings nothing.
    if (h != nullptr) {
        const NomVersion n_reste = nommer(autre.taches());
        const NomVersion n_liste = nommer(disque.taches());
        if (h->est_ancetre(n_liste, n_reste) && !h->sur_boucle(n_reste)) {
            // Counted before adopter replaces the records compared. With list {A, B} and leftover
            // {B, C}, du_reste is 1 and the table ends as {B, C}.
            l.du_reste = nouveaux_de_copie(disque.taches(), autre.taches());
            l.reste_avance = true;
            disque.adopter(autre.prendre_taches());
            return;
        }
        if (h->est_ancetre(n_reste, n_liste) && !h->sur_boucle(n_liste)) return;
    }
    // Union counting repeats: list A, A, B and leftover A, B, B, C give A, A, B, B, C, with
    // du_reste 2.
    VecteurTaches liste = disque.prendre_taches();
    FusionCopies fusion(liste);
    fusion.commencer_copie();
    fusion.ajouter(autre.taches());
    l.du_reste = fusion.ajoutes_copie();
    autre.liberer();
    disque.adopter(std::move(liste));
}

}  // namespace

Lecture lire_liste(const plateforme::Dossier& d, const fs::path& nom, TableTaches& disque,
                   bool reste_sur, std::span<const TTache> propre, const Historique* h) {
    Lecture l;
    l.signature = d.examiner(nom);
    plateforme::Fichier fichier = ouvrir_liste(d, nom, l.signature);
    const EtatListe etat = fichier.ouvert() ? etat_liste(l.signature) : EtatListe::manquante;
    fs::path de;
    plateforme::Fichier reste = etat == EtatListe::entiere ? ouvrir_reste(d, nom, etat)
                                                           : ouvrir_suppleant(d, nom, etat, de);
    // The leftover stands in whatever `reste_sur` says, and the signature stays that of the list's
    // own name.
    if (etat != EtatListe::entiere && reste.ouvert()) {
        if (!lire_tout(reste, disque)) throw ListeNonLueEnEntier();
        l.presente = true;
        l.reste_a_la_place = true;
        return l;
    }
    // Neither list nor leftover: `presente` stays false and the table empty, without an error.
    if (!fichier.ouvert()) return l;
    l.presente = true;
    if (!lire_tout(fichier, disque)) throw ListeNonLueEnEntier();
    if (etat == EtatListe::entiere && reste.ouvert() && reste_sur) {
        fusionner_reste(reste, disque, propre, l, h);
    }
    return l;
}

std::optional<Empreinte> empreinte_seule(const plateforme::Dossier& d, const fs::path& nom,
                                         plateforme::Signature& signature) {
    signature = d.examiner(nom);
    if (!signature.present || !signature.regulier) return std::nullopt;
    if (d.examiner(plateforme::nom_complet(nom)).present) return std::nullopt;
    int code = 0;
    plateforme::Fichier f = d.ouvrir(nom, code);
    if (!f.ouvert()) throw ErreurES(code != 0 ? code : code_es::acces_refuse);
    return lire_empreinte(f);
}

}  // namespace qv
