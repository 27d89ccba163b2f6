// The memo table: the records in list order, and whatever mirrors them
// row for row (the list of the main window) told of each change.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fusion.h"
#include "tache.h"

namespace qv {

// Told before and after each change, so a list over the table moves in step.
class ObservateurTable {
  public:
    virtual ~ObservateurTable() = default;
    virtual void avant_insertion(int premier, int dernier) = 0;
    virtual void apres_insertion() = 0;
    virtual void avant_suppression(int indice) = 0;
    virtual void apres_suppression() = 0;
    virtual void ligne_modifiee(int indice) = 0;
    virtual void avant_remise_a_zero() = 0;
    virtual void apres_remise_a_zero() = 0;
};

class TableTaches {
  public:
    int nb_taches() const noexcept { return static_cast<int>(nb_); }
    const TTache& operator[](int i) const { return taches_[static_cast<std::size_t>(i)]; }
    std::span<const TTache> taches() const noexcept { return {taches_.data(), nb_}; }

    void observer(ObservateurTable* observateur) noexcept { observateur_ = observateur; }

    // The table holds changes its file has not: set by each change, cleared
    // once the table holds what the file holds (a load, a complete save, a
    // follow).
    bool modifiee() const noexcept { return modifiee_; }

    // A new zero-filled record at the end with the description cut to 50
    // bytes, created `creation`, expiring `expiration`.
    void ajouter(std::string_view libelle, double expiration, bool verifier, double creation);
    // Description, expiry and check of memo i; its creation date and gaps stay.
    void remplacer(int i, std::string_view libelle, double expiration, bool verifier);
    // Moves every later record down one place.
    void supprimer(int i);
    // Empties the table and gives its memory back.
    void liberer();
    void reserver(std::size_t n) { taches_.reserve(n); }
    // Moves the records to room for n, the pages they move to mapped in one
    // go rather than one fault at a time.
    void grandir(std::size_t n);
    std::size_t octets_reserves() const noexcept { return taches_.capacity() * sizeof(TTache); }
    // The reserved room past the table's records.
    std::span<TTache> reserve_libre() noexcept {
        return {taches_.data() + nb_, taches_.capacity() - nb_};
    }

    // For the load: room for n records past the end, not yet in the table...
    std::span<TTache> preparer_fin(std::size_t n);
    // ...of which the first n are now read and join the table.
    void valider_fin(std::size_t n);
    std::size_t capacite() const noexcept { return taches_.capacity(); }

    // Whether the list file behind the table was read in full (or was not
    // there): a file read only in part is never replaced.
    bool lue_en_entier() const noexcept { return lue_en_entier_; }
    void marquer_lue_en_entier(bool entiere) noexcept { lue_en_entier_ = entiere; }

    // The list as it was last read from or written to its file (the base),
    // and what changed since: another copy's saves are merged with it.
    // The table now holds what the file holds.
    void fixer_base();
    const Empreinte& base() const noexcept { return base_; }
    // Whether the table was ever read from or written to its file: a table
    // made from nothing replaces the file when saved.
    bool base_connue() const noexcept { return base_connue_; }
    // This copy's write in place failed and could not put the old bytes
    // back: the file holds neither list, but what it holds (this digest)
    // is this copy's doing, which its next save writes over; any other
    // content is another copy's, merged as usual. Without the digest (the
    // file could not even be read after the failure) the next save writes
    // over whatever is there.
    void marquer_abimee(const std::optional<Empreinte>& e) {
        abimee_ = true;
        empreinte_abimee_ = e;
    }
    bool abimee() const noexcept { return abimee_; }
    const std::optional<Empreinte>& empreinte_abimee() const noexcept { return empreinte_abimee_; }
    // The base's records removed (a changed memo's old record) and the
    // records added (a changed memo's new one, in table order), net: a
    // record removed and added back as it was is neither.
    void changements(std::vector<TTache>& retires, std::vector<TTache>& ajoutes) const;
    // Every record replaced by what the file holds now, taken as the base
    // (`empreinte` when already known).
    void adopter(VecteurTaches&& taches, const Empreinte* empreinte = nullptr);
    void fixer_base(const Empreinte& empreinte);
    // The records the file now holds after the table's, appended, the
    // whole taken as the base.
    void prolonger(std::span<const TTache> taches, const Empreinte& empreinte) {
        prolonger({}, taches, empreinte);
    }
    // The same after taking out the records at `retraits` (sorted places).
    void prolonger(std::span<const std::size_t> retraits, std::span<const TTache> taches,
                   const Empreinte& empreinte);
    // The base is an older list put back over `sur` (a restore): the next
    // save records it as that one's successor too, so the restore wins
    // wherever that one is met. Any new base forgets it.
    void marquer_restauration(const Empreinte& sur) { restauree_sur_ = sur; }
    const std::optional<Empreinte>& restauree_sur() const noexcept { return restauree_sur_; }
    // Hands the records over, leaving the table empty.
    VecteurTaches prendre_taches();
    // Takes every record and all that is known of them from `autre`,
    // which gets this table's: one list swapped for another at once.
    void echanger(TableTaches& autre);
    // Empty, keeping `memoire`'s room for the next records read.
    void reprendre_memoire(VecteurTaches&& memoire);

  private:
    VecteurTaches taches_;
    std::size_t nb_ = 0;  // records in the table; taches_ may hold more while loading
    ObservateurTable* observateur_ = nullptr;
    bool modifiee_ = false;
    bool lue_en_entier_ = true;
    Empreinte base_ = empreinte({});
    bool base_connue_ = false;
    bool abimee_ = false;
    std::optional<Empreinte> empreinte_abimee_;
    std::optional<Empreinte> restauree_sur_;
    std::vector<TTache> retires_;  // base records removed or changed since the base
    std::vector<bool> ajoutees_;   // rows added or changed since; missing ones are not
    bool ajoutee(std::size_t i) const { return i < ajoutees_.size() && ajoutees_[i]; }
    void marquer_ajoutee(std::size_t i);
};

}  // namespace qv
