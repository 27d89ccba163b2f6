// Merging lists that changed apart: another copy of the program saved the
// list while this one had changes of its own, or a sync engine kept two
// versions of it. Records are compared whole, all 80 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "nom_version.h"
#include "tache.h"

namespace qv {

// A list's digest: its name (nom_version.h) and its number of records.
struct Empreinte {
    std::uint64_t a = 0;  // the name's high half
    std::uint64_t b = 0;  // its low half
    std::uint64_t n = 0;  // records
    friend bool operator==(const Empreinte&, const Empreinte&) = default;
};

inline NomVersion nom_de(const Empreinte& e) noexcept { return {e.a, e.b}; }

// Built a block of records at a time, as a file is read.
class CalculEmpreinte {
  public:
    void ajouter(std::span<const TTache> taches) noexcept {
        nom_.ajouter(taches);
        n_ += taches.size();
    }
    Empreinte resultat() const noexcept {
        const NomVersion v = nom_.resultat();
        return {v.haut, v.bas, n_};
    }

  private:
    CalculNom nom_;
    std::uint64_t n_ = 0;
};

Empreinte empreinte(std::span<const TTache> taches) noexcept;

// What one copy changed since the list it last read or wrote (its base):
// `retires`, the records it removed (one occurrence each; a changed memo's
// old record), and `ajoutes`, the records it added, in its order (a changed
// memo's new one); `liste` is that copy's list now. The result is the list
// as it is on the medium now, without those removed (a record already gone
// is simply not there), then those added. A change both copies made alike
// (the same bytes removed, or added) counts once.
VecteurTaches fusionner(std::span<const TTache> disque, std::span<const TTache> liste,
                        std::span<const TTache> retires, std::span<const TTache> ajoutes);

// What a merge did to the list on the medium: the records it took out, in
// the list's order, and those it appended, in theirs.
struct Applique {
    VecteurTaches retires;
    VecteurTaches ajoutes;
};

// The same, in place: `disque` becomes the merge. False when it is
// unchanged.
bool fusionner_dans(VecteurTaches& disque, std::span<const TTache> liste,
                    std::span<const TTache> retires, std::span<const TTache> ajoutes,
                    Applique* fait = nullptr);

// The same when the other side's change since the base is known record by
// record rather than through this side's list: `autre` says, for a record's
// 80 bytes, how many more of it the medium holds than the base. The
// medium's list is `base` without its places in `retraits` (sorted), then
// `disque`: `base` stays as it is, its records taken out join `retraits`,
// so a list the caller holds anyway is not copied for the merge.
bool fusionner_ecarts(std::span<const TTache> base, std::vector<std::size_t>& retraits,
                      VecteurTaches& disque, std::span<const TTache> retires,
                      std::span<const TTache> ajoutes,
                      const std::function<std::ptrdiff_t(std::string_view)>& autre,
                      Applique* fait = nullptr);

// Two versions of the list without a common base (a sync engine's conflict
// copy): the list, then every record of the copy that the list does not
// hold, counting repeats, in the copy's order. The same two files give the
// same bytes, whichever side merges them.
VecteurTaches fusionner_copie(std::span<const TTache> liste, std::span<const TTache> copie);

// How many records fusionner_copie would add.
std::size_t nouveaux_de_copie(std::span<const TTache> liste, std::span<const TTache> copie);

// Conflict copies merged into a list one after another, each in one pass
// as it is read, by the rule of fusionner_copie: what a copy holds more
// than the list, counting repeats, goes at the list's end in the copy's
// order, and the next copy sees it as the list's own. The list is hashed
// once, whatever the number of copies.
//
// The list stays the caller's vector; while this object lives it changes
// only through it. When it is full it grows by a sixteenth, never by twice:
// its old and new storage then live side by side for a moment, about twice
// the list and no more. A caller that knows better reserves beforehand.
// The merge's own memory: 11 to 24 bytes a distinct record for the hash
// table, 4 bytes a record for their states.
class FusionCopies {
  public:
    // Hashes the list once; its first copy starts here. Up to 2^31 - 1
    // records (std::length_error past them).
    explicit FusionCopies(VecteurTaches& liste);
    // The same for the list `base` followed by `ajouts` (empty): `base`
    // stays as it is, and only what the copies add goes to `ajouts`, so a
    // list the caller holds anyway is not copied for the merge.
    FusionCopies(std::span<const TTache> base, VecteurTaches& ajouts);

    // A new copy: every record of the list counts again, the ones the
    // earlier copies added among them.
    void commencer_copie() noexcept;
    // The next records of the current copy, in blocks of any size; a block
    // never lies in the list itself (appending may move it).
    void ajouter(std::span<const TTache> bloc);
    // The current copy could not be read whole: what it added leaves the
    // list and the counts, as if it had never come, and a new copy starts.
    void annuler_copie();
    // Added to the list by the current copy so far.
    std::size_t ajoutes_copie() const noexcept { return taille() - debut_copie_; }

    // The most bytes held at once by the merge's own tables, and by them
    // and the list's storage together, growths of either included.
    std::size_t octets_table_max() const noexcept { return pointe_table_; }
    std::size_t octets_max() const noexcept { return pointe_; }

  private:
    // A record held more than once: how many times in the list, and how
    // many of those the current copy (generation `generation`) matched.
    struct Multiple {
        std::uint32_t nombre;
        std::uint32_t generation;
        std::uint32_t pris;
    };

    // The list's record at `i`, in the base or after it.
    const TTache& a(std::size_t i) const noexcept {
        return i < base_.size() ? base_[i] : liste_[i - base_.size()];
    }
    std::size_t taille() const noexcept { return base_.size() + liste_.size(); }
    void indexer();
    template <bool precharger_liste, class Traiter>
    void parcourir(std::span<const TTache> bloc, Traiter traiter);
    bool a_la_suite(const TTache& t) noexcept;
    void ajouter_un(const TTache& t, std::uint64_t h);
    std::size_t chercher(const TTache& t, std::uint64_t h) const noexcept;
    void retirer(std::size_t place) noexcept;
    // Room for one more record in the list and its state; raises, nothing
    // changed, when memory runs out.
    void faire_place();
    void pousser(const TTache& t, std::uint32_t etat) noexcept;  // in the room made
    void nouveau_multiple(std::size_t position, const Multiple& m);
    void agrandir_table();
    void noter_memoire(std::size_t en_transit_table, std::size_t en_transit_liste) noexcept;

    std::span<const TTache> base_;
    VecteurTaches& liste_;  // after the base
    // Open addressing, linear probing, at most 70 % full: with the tags
    // a search seldom leaves its first cache line. A slot is 0 when
    // empty, else the top 32 bits of the record's hash (its home slot and
    // a tag that spares most fetches of the record) over the position + 1
    // of its first place in the list.
    std::unique_ptr<std::uint64_t[]> cases_;
    std::size_t nb_cases_ = 0;
    unsigned decalage_ = 32;  // a hash shifted right by it: its home slot
    std::size_t distincts_ = 0;
    // Per place in the list. At a record's first place: the generation of
    // the copy that matched it last, or, top bit set, the index of its
    // Multiple. At its later places: `repetition`.
    std::vector<std::uint32_t> etats_;
    std::vector<Multiple> multiples_;
    std::uint32_t generation_ = 0;
    std::size_t debut_copie_ = 0;
    std::size_t multiples_avant_copie_ = 0;
    // The place after the last one matched: a copy in the list's order
    // matches there, with neither hash nor search.
    std::size_t curseur_ = 0;
    // More than one in sixteen of the last run's records were not at the
    // cursor: the next run hashes all of its records ahead.
    bool hors_ordre_ = false;
    std::size_t pointe_table_ = 0;
    std::size_t pointe_ = 0;
};

}  // namespace qv
